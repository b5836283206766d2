#include "store/ChannelRecords.h"

#include <cctype>

#include "store/RecordCoding.h"

namespace quillmoor {

namespace {

using record_coding::RawValueTable;

constexpr RawValueTable<ChannelType, 3> kChannelTypes{{
    {ChannelType::video, "video"},
    {ChannelType::music, "music"},
    {ChannelType::photo, "photo"},
}};

constexpr RawValueTable<ChannelSortOrder, 3> kSortOrders{{
    {ChannelSortOrder::random, "Random"},
    {ChannelSortOrder::alphabetical, "Alphabetical"},
    {ChannelSortOrder::playlistOrder, "Playlist Order"},
}};

constexpr RawValueTable<ChannelMediaId::MediaType, 3> kMediaTypes{{
    {ChannelMediaId::MediaType::movie, "movie"},
    {ChannelMediaId::MediaType::episode, "episode"},
    {ChannelMediaId::MediaType::song, "song"},
}};

}  // namespace

std::string_view rawValue(ChannelType type) { return record_coding::rawValueIn(kChannelTypes, type); }

std::optional<ChannelType> channelTypeFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kChannelTypes, raw);
}

std::string_view rawValue(ChannelSortOrder order) { return record_coding::rawValueIn(kSortOrders, order); }

std::optional<ChannelSortOrder> channelSortOrderFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kSortOrders, raw);
}

std::string_view rawValue(ChannelMediaId::MediaType type) { return record_coding::rawValueIn(kMediaTypes, type); }

std::optional<ChannelMediaId::MediaType> channelMediaTypeFromRawValue(std::string_view raw) {
    return record_coding::caseFor(kMediaTypes, raw);
}

std::optional<std::string> canonicalUUIDString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const bool hyphenPosition = i == 8 || i == 13 || i == 18 || i == 23;
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (hyphenPosition) {
            if (c != '-') return std::nullopt;
        } else {
            if (!std::isxdigit(c)) return std::nullopt;
            out[i] = static_cast<char>(std::toupper(c));
        }
    }
    return out;
}

}  // namespace quillmoor
