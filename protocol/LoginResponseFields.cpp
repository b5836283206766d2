#include "protocol/LoginResponseFields.h"

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

#include <string>

namespace quillmoor {

std::string_view LoginResponseFields::roleForDevice(bool isAdministrator)
{
    return isAdministrator ? adminRole : userRole;
}

void LoginResponseFields::setCapabilities(pb::LoginResponse& response, bool serverStatusConfigured,
                                          bool deviceInviteEnabled, bool nativePlaybackRunning)
{
    response.clear_capabilities();
    if (serverStatusConfigured) response.add_capabilities(std::string(serverStatusCapability));
    if (deviceInviteEnabled) response.add_capabilities(std::string(deviceInviteCapability));
    if (nativePlaybackRunning) response.add_capabilities(std::string(nativePlaybackCapability));
}

void LoginResponseFields::setWelcomeMessage(pb::LoginResponse& response, std::string_view text, int64_t savedAtUnixMs)
{
    response.clear_welcome_message_text();
    response.clear_welcome_message_timestamp_ms();
    const std::string trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty() || savedAtUnixMs <= 0) return;
    response.set_welcome_message_text(text::prefixGraphemes(trimmed, welcomeMessageMaxCharacters));
    response.set_welcome_message_timestamp_ms(savedAtUnixMs);
}

}  // namespace quillmoor
