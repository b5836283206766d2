#pragma once

#include "login.pb.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmoor {

// The derived fields of LoginResponse: the role word, the capability words and the welcome message.
class LoginResponseFields {
public:
    static constexpr std::string_view adminRole = "admin";
    static constexpr std::string_view userRole = "user";

    static constexpr std::string_view serverStatusCapability = "admin_server_status";
    static constexpr std::string_view deviceInviteCapability = "admin_device_invite";
    static constexpr std::string_view nativePlaybackCapability = "native_playback_v1";

    static constexpr std::size_t welcomeMessageMaxCharacters = 1000;

    // "admin" for a device whose known-device record carries the administrator flag, else "user".
    static std::string_view roleForDevice(bool isAdministrator);

    // Replaces `capabilities` with the words of the features on offer, each at most once and in
    // the fixed order server status, device invite, native playback.
    static void setCapabilities(pb::LoginResponse& response, bool serverStatusConfigured, bool deviceInviteEnabled,
                                bool nativePlaybackRunning);

    // Fills fields 15 and 16 together: the text without surrounding white space, cut to its first
    // 1000 characters, and the time it was saved; both stay empty when the trimmed text is empty or
    // the time is not above 0.
    static void setWelcomeMessage(pb::LoginResponse& response, std::string_view text, int64_t savedAtUnixMs);
};

}  // namespace quillmoor
