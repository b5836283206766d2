#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {

class Regex;

// Reading of the names that video downloaders give their files: an upload date, the bracketed
// 11-character video id and the title that remains.

struct YouTubeDateParseResult {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    bool operator==(const YouTubeDateParseResult&) const = default;
};

struct YouTubeFilenameParseResult {
    std::optional<YouTubeDateParseResult> date;
    std::optional<std::string> videoId;
    std::string title;
    bool operator==(const YouTubeFilenameParseResult&) const = default;
};

// How three captured numbers are read; monthDayYear falls back to dayMonthYear when the month-first
// reading is no valid date.
enum class DateFieldOrder { yearMonthDay, monthDayYear, dayMonthYear };

// The YouTube rules of the scanner's name parser.
namespace DirectoryParser {

// The date patterns the file-name rule tries, in its order.
const Regex& youtubeCompactDatePattern();    // 20240305
const Regex& youtubeYearFirstDatePattern();  // 2024-03-05, 2024.3.5
const Regex& youtubeYearLastDatePattern();   // 03-05-2024, 3/5/2024

// Splits a file name (last path component, extension included) into date, video id and title.
YouTubeFilenameParseResult parseYouTubeFilename(std::string_view fileName);

// The date that the first match of `pattern` (three captures) gives in `order`; none when there is
// no match or no valid date.
std::optional<YouTubeDateParseResult> parseDate(std::string_view text, const Regex& pattern,
                                                DateFieldOrder order);

// A calendar date between the years 1900 and 2100, both included (Gregorian leap years).
bool isValidDate(int64_t year, int64_t month, int64_t day);

}  // namespace DirectoryParser

}  // namespace quillmoor
