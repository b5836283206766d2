#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// What the movie rules read out of a folder or file name.
struct ParsedMovieName {
    // Candidate search titles in order of preference; never empty; the first is the primary title.
    std::vector<std::string> titles;
    std::optional<int> year;
    // An IMDb identifier ("tt" and digits) found in a sidecar .nfo file.
    std::optional<std::string> imdbId;

    bool operator==(const ParsedMovieName&) const = default;
};

struct ParsedShowName {
    std::string name;
    std::optional<int> year;
    bool operator==(const ParsedShowName&) const = default;
};

struct ParsedTrackName {
    std::optional<int> trackNumber;
    std::string title;
    bool operator==(const ParsedTrackName&) const = default;
};

struct ParsedSeasonEpisode {
    std::optional<int> season;
    std::optional<int> episode;
    bool operator==(const ParsedSeasonEpisode&) const = default;
};

// Where a media file sits, for the movie-info rule.
struct MovieInfoScope {
    // The root folder of the file's location (for remote storage "/", since the file path handed
    // to the parser is the path below the root). Folders at or above it are never parsed: a file
    // directly in the root is recognised from its own name.
    std::string locationRoot = "/";
    // Sidecar .nfo files are read only for files on this server's own disk.
    bool readSidecars = true;
};

// The rules by which the scanner reads titles, years, IMDb ids, show names, seasons, episodes and
// track numbers out of file and folder names. Stateless; safe from any thread. The patterns are
// compiled once per process.
namespace DirectoryParser {

// Titles and year from the folders of a media file (its parent, else its grandparent), and an
// IMDb id from the .nfo files beside them. Never throws.
ParsedMovieName parseMovieInfo(std::string_view filePath, const MovieInfoScope& scope = {});
// One folder or file name; imdbId stays absent.
ParsedMovieName parseMovieName(std::string_view name);
std::vector<std::string> titleVariants(std::string_view primary,
                                       std::optional<std::string_view> secondary = {},
                                       std::optional<std::string_view> tertiary = {});
// The first "tt<digits>" in the directory's .nfo files (hidden files skipped, listing order).
std::optional<std::string> findIMDbId(std::string_view directoryPath);
ParsedShowName parseShowName(std::string_view name);
// From an audio file name (last path component).
ParsedTrackName parseTrackNumber(std::string_view fileName);

std::optional<int> parseSeasonNumber(std::string_view folderName);
ParsedSeasonEpisode parseSeasonEpisode(std::string_view fileName);
std::optional<int> parseEpisodeNumber(std::string_view fileName, int season);
std::optional<int> parsePartNumber(std::string_view name);

// Helpers shared by the rules and their callers.
// A capture read as a decimal integer: optional sign, ASCII digits only, no overflow.
std::optional<int> numberOf(std::string_view capture);
// Without space separators and tabs at either end (line breaks stay).
std::string trimHorizontal(std::string_view text);
// The text before the last "." (the whole name when it has none).
std::string nameWithoutExtension(std::string_view name);

}  // namespace DirectoryParser
}  // namespace quillmoor
