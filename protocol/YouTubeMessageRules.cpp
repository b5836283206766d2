#include "protocol/YouTubeMessageRules.h"

#include "foundation/WhitespaceTrimming.h"
#include "protocol/Int32Clamping.h"

namespace quillmoor {

namespace {

std::string asciiLowercase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::optional<YouTubeMessageRules::Kind> YouTubeMessageRules::kindHint(std::string_view hint)
{
    const std::string word = asciiLowercase(trimmingWhitespaceAndNewlines(hint));
    if (word == "channel") return Kind::channel;
    if (word == "playlist") return Kind::playlist;
    return std::nullopt;
}

std::string YouTubeMessageRules::thumbnailPath(int64_t subscriptionId, std::string_view posterDigest)
{
    std::string path = std::string(thumbnailPrefix) + std::to_string(subscriptionId);
    if (!posterDigest.empty()) {
        path += '#';
        path += posterDigest;
    }
    return path;
}

int32_t YouTubeMessageRules::videoCount(int64_t storedCount)
{
    return clampToInt32(storedCount);
}

std::variant<YouTubeMessageRules::CollectionUpdate, std::string_view> YouTubeMessageRules::collectionUpdate(
    const pb::UpdateYouTubeCollectionRequest& request)
{
    if (!request.ordered_inputs().empty() && !request.replace_items()) return orderedInputsNeedReplacementMessage;

    CollectionUpdate update;
    update.replaceItems = request.replace_items();
    if (request.has_display_name()) {
        std::string name = trimmingWhitespaceAndNewlines(request.display_name());
        if (name.empty()) return collectionNameRequiredMessage;
        update.newName = std::move(name);
    }
    if (!request.ordered_inputs().empty()) {
        for (const auto& input : request.ordered_inputs()) update.entries.push_back({input, false});
        return update;
    }
    if (request.replace_items()) {
        for (const auto& id : request.ordered_video_ids()) update.entries.push_back({id, true});
    }
    for (const auto& input : request.add_inputs()) update.entries.push_back({input, false});
    return update;
}

}  // namespace quillmoor
