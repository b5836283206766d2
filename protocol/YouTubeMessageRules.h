#pragma once

#include "youtube.pb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmoor {

// Defaults, checks and derived values of the YouTube subscription and collection messages.
class YouTubeMessageRules {
public:
    static constexpr std::string_view thumbnailPrefix = "youtube-subscription-poster:";
    static constexpr std::string_view inputRequiredMessage = "Subscription input is required";
    static constexpr std::string_view collectionNameRequiredMessage = "Collection name is required";
    static constexpr std::string_view orderedInputsNeedReplacementMessage =
        "An ordered input list requires replacement mode";
    static constexpr std::string_view refreshLeftNoMetadataWarning = "Video metadata could not be refreshed";
    static constexpr int32_t collectionBackfillDepth = 500;

    enum class Kind { channel, playlist };

    // "channel" or "playlist", ignoring surrounding white space and letter case; any other hint
    // ("", "collection", ...) leaves the kind to the input.
    static std::optional<Kind> kindHint(std::string_view hint);

    // "youtube-subscription-poster:" followed by the record's id in decimal, then "#" and the
    // poster digest when one is given.
    static std::string thumbnailPath(int64_t subscriptionId, std::string_view posterDigest = {});

    // A stored video count as an int32 field: counts above the int32 range report its maximum.
    static int32_t videoCount(int64_t storedCount);

    // One entry of a collection update, in request order.
    struct CollectionEntry {
        std::string text;       // exactly as sent
        bool fromOrderedIds;    // from ordered_video_ids: must be a bare video identifier
    };
    struct CollectionUpdate {
        std::optional<std::string> newName;  // trimmed; none keeps the name
        bool replaceItems = false;
        std::vector<CollectionEntry> entries;
    };
    // Reads an UpdateYouTubeCollectionRequest up to the video lookups: the refusals of ordered
    // inputs without replacement and of a present name that is empty after trimming (the text
    // to answer with), then the entries to read as videos.
    static std::variant<CollectionUpdate, std::string_view> collectionUpdate(
        const pb::UpdateYouTubeCollectionRequest& request);
};

}  // namespace quillmoor
