#pragma once

#include "watchparty.pb.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

// The party states as they travel, the defaults of a create request, party identifiers and
// the texts of the party notifications.
class WatchPartyMessageRules {
public:
    static constexpr std::string_view scheduled = "scheduled";
    static constexpr std::string_view lobby = "lobby";
    static constexpr std::string_view live = "live";
    static constexpr std::string_view ended = "ended";
    static constexpr std::string_view cancelled = "cancelled";
    static constexpr std::string_view deleted = "deleted";

    static constexpr std::string_view defaultName = "Watch Party";
    static constexpr std::size_t maxNameCharacters = 200;
    static constexpr std::size_t maxTextCharacters = 2000;
    static constexpr double defaultStartDelaySeconds = 300;
    static constexpr std::string_view invalidIdMessage = "Invalid watch party ID";

    // "scheduled", "lobby" and "live" parties are active (listed, joinable).
    static bool isActive(std::string_view status);
    // "scheduled" and "lobby" parties have not started: they can be started and take a new
    // start time.
    static bool awaitingStart(std::string_view status);

    // The name of a create request: trimmed, cut to 200 characters, "Watch Party" when empty.
    static std::string partyName(std::string_view requested);
    // A pre- or post-party text cut to 2000 characters.
    static std::string partyText(std::string_view requested);
    // The requested start, or 300 seconds after `receivedAt` when it is 0 or negative.
    static double scheduledStartTime(double requested, double receivedAt);

    // The identifier in the server's form (upper-case UUID text), or none when the text is not
    // a UUID in its 36-character form.
    static std::optional<std::string> partyId(std::string_view text);

    static pb::WatchPartyStatusNotification startedNotification(std::string_view partyId, std::string_view name);
    static pb::WatchPartyStatusNotification cancelledNotification(std::string_view partyId, std::string_view name);
    static pb::WatchPartyStatusNotification endedNotification(std::string_view partyId, std::string_view name);
    static pb::WatchPartyStatusNotification updatedNotification(std::string_view partyId, std::string_view status,
                                                                std::string_view name);
    static pb::WatchPartyStatusNotification removedNotification(std::string_view partyId);
};

}  // namespace quillmoor
