#include "protocol/PlayHistoryMessageRules.h"

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::optional<std::string_view> PlayHistoryMessageRules::storedMediaType(pb::PlayHistoryMediaType type)
{
    switch (type) {
    case pb::PLAY_HISTORY_MEDIA_TYPE_MOVIE:
        return "movie";
    case pb::PLAY_HISTORY_MEDIA_TYPE_SHOW:
        return "show";
    case pb::PLAY_HISTORY_MEDIA_TYPE_MUSIC:
        return "music";
    default:
        return std::nullopt;
    }
}

pb::PlayHistoryMediaType PlayHistoryMessageRules::mediaType(std::string_view storedText)
{
    if (storedText == "movie") return pb::PLAY_HISTORY_MEDIA_TYPE_MOVIE;
    if (storedText == "show") return pb::PLAY_HISTORY_MEDIA_TYPE_SHOW;
    if (storedText == "music") return pb::PLAY_HISTORY_MEDIA_TYPE_MUSIC;
    return pb::PLAY_HISTORY_MEDIA_TYPE_UNSPECIFIED;
}

std::optional<int64_t> PlayHistoryMessageRules::catalogueId(int64_t requested)
{
    if (requested <= 0) return std::nullopt;
    return requested;
}

bool PlayHistoryMessageRules::blankPath(std::string_view filePath)
{
    return trimmingWhitespaceAndNewlines(filePath).empty();
}

}  // namespace quillmoor
