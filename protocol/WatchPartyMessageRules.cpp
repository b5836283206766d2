#include "protocol/WatchPartyMessageRules.h"

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

pb::WatchPartyStatusNotification notification(std::string_view partyId, std::string_view status,
                                              std::string message)
{
    pb::WatchPartyStatusNotification notice;
    notice.set_watch_party_id(std::string(partyId));
    notice.set_status(std::string(status));
    notice.set_message(std::move(message));
    return notice;
}

std::string aboutParty(std::string_view name, std::string_view ending)
{
    return "Watch party '" + std::string(name) + "' " + std::string(ending);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool WatchPartyMessageRules::isActive(std::string_view status)
{
    return status == scheduled || status == lobby || status == live;
}

bool WatchPartyMessageRules::awaitingStart(std::string_view status)
{
    return status == scheduled || status == lobby;
}

std::string WatchPartyMessageRules::partyName(std::string_view requested)
{
    std::string name = text::prefixGraphemes(trimmingWhitespaceAndNewlines(requested), maxNameCharacters);
    return name.empty() ? std::string(defaultName) : name;
}

std::string WatchPartyMessageRules::partyText(std::string_view requested)
{
    return text::prefixGraphemes(requested, maxTextCharacters);
}

double WatchPartyMessageRules::scheduledStartTime(double requested, double receivedAt)
{
    return requested > 0 ? requested : receivedAt + defaultStartDelaySeconds;
}

std::optional<std::string> WatchPartyMessageRules::partyId(std::string_view text)
{
    if (text.size() != 36) return std::nullopt;
    std::string canonical;
    canonical.reserve(36);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!isHexDigit(c)) {
            return std::nullopt;
        }
        canonical += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return canonical;
}

pb::WatchPartyStatusNotification WatchPartyMessageRules::startedNotification(std::string_view partyId,
                                                                             std::string_view name)
{
    return notification(partyId, live, aboutParty(name, "has started!"));
}

pb::WatchPartyStatusNotification WatchPartyMessageRules::cancelledNotification(std::string_view partyId,
                                                                               std::string_view name)
{
    return notification(partyId, cancelled, aboutParty(name, "was cancelled by the host"));
}

pb::WatchPartyStatusNotification WatchPartyMessageRules::endedNotification(std::string_view partyId,
                                                                           std::string_view name)
{
    return notification(partyId, ended, aboutParty(name, "has ended"));
}

pb::WatchPartyStatusNotification WatchPartyMessageRules::updatedNotification(std::string_view partyId,
                                                                             std::string_view status,
                                                                             std::string_view name)
{
    return notification(partyId, status, aboutParty(name, "details were updated"));
}

pb::WatchPartyStatusNotification WatchPartyMessageRules::removedNotification(std::string_view partyId)
{
    return notification(partyId, deleted, "Watch party was removed");
}

}  // namespace quillmoor
