#include "protocol/LibraryRequestLimits.h"

#include <algorithm>

namespace quillmoor {

int32_t LibraryRequestLimits::libraryListPageSize(int32_t requested)
{
    if (requested == 0) return defaultLibraryListPageSize;
    return std::clamp<int32_t>(requested, 1, maxPageSize);
}

int32_t LibraryRequestLimits::recentlyAddedPageSize(int32_t requested)
{
    return std::clamp<int32_t>(requested, 1, maxPageSize);
}

uint32_t LibraryRequestLimits::searchFields(uint32_t requested)
{
    return requested == 0 ? allSearchFields : requested;
}

LibraryRequestLimits::GenreLists LibraryRequestLimits::genreLists(pb::GenreMediaType mediaType)
{
    switch (mediaType) {
    case pb::MOVIES:
        return {.movies = true};
    case pb::SHOWS:
        return {.shows = true};
    case pb::MUSIC:
        return {.music = true};
    default:
        return {.movies = true, .shows = true};
    }
}

}  // namespace quillmoor
