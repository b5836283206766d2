#pragma once

#include "library.pb.h"

#include <cstdint>
#include <string_view>

namespace quillmoor {

// How the library catalogue requests' sizes, match kinds and genre filters are read.
class LibraryRequestLimits {
public:
    static constexpr int32_t defaultLibraryListPageSize = 80;
    static constexpr int32_t maxPageSize = 200;
    static constexpr uint32_t allSearchFields = 31;
    static constexpr std::string_view invalidCursorMessage = "Invalid pagination cursor";

    // Which lists of a GetGenreMediaResponse a genre request fills.
    struct GenreLists {
        bool movies = false;
        bool shows = false;
        bool music = false;  // artists, albums and songs
    };

    // GetLibraryListRequest.page_size: 0 lets the server choose 80; kept within 1 to 200.
    static int32_t libraryListPageSize(int32_t requested);
    // GetRecentlyAddedRequest.page_size: 0 and negative sizes count as 1, above 200 as 200.
    static int32_t recentlyAddedPageSize(int32_t requested);
    // LibrarySearchRequest.search_fields: 0 asks for every kind of match (31).
    static uint32_t searchFields(uint32_t requested);
    // MOVIES fills movies, SHOWS shows, MUSIC artists, albums and songs; ALL and any undeclared
    // number fill movies and shows.
    static GenreLists genreLists(pb::GenreMediaType mediaType);
};

}  // namespace quillmoor
