#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// What the metadata cache clearing reads from folder names: the movie title candidates with the
// year a name carries, and the season number of a season folder or episode file.
struct MovieDirectoryName {
    std::vector<std::string> titles;
    std::optional<int64_t> year;
};

// "Heat (1995)" gives the title Heat and the year 1995; "The.Matrix.1999.1080p" gives the
// titles "The Matrix" and "The.Matrix" and the year 1999; a name without a year gives its whole
// text (trimmed) as the one title.
MovieDirectoryName parseMovieDirectoryName(std::string_view name);

// The lower-cased name's first "s" followed by one or two digits, else "season", optional white
// space and one or two digits; none when neither is found.
std::optional<int64_t> parseSeasonNumber(std::string_view name);

}  // namespace quillmoor
