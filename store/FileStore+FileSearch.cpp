#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr std::array<std::string_view, 32> kTokenKeyNames = {
    "name",       "path",     "ext",     "size", "mtime",      "duration", "codec",      "acodec",
    "resolution", "width",    "height",  "fps",  "bitrate",    "abitrate", "samplerate", "channels",
    "container",  "subs",     "lang",    "hdr",  "colorspace", "transfer", "camera",     "lens",
    "geo",        "location", "country", "city", "place",      "lat",      "lon",        "near",
};

struct Unit {
    std::string_view name;
    double factor;
};

constexpr Unit kSizeUnits[] = {{"kb", 1000.0},          {"mb", 1000000.0},        {"gb", 1000000000.0},
                               {"tb", 1000000000000.0}, {"kib", 1024.0},          {"mib", 1048576.0},
                               {"gib", 1073741824.0},   {"tib", 1099511627776.0}, {"b", 1.0}};
constexpr Unit kBitrateUnits[] = {
    {"kbps", 1000.0}, {"mbps", 1000000.0}, {"k", 1000.0}, {"m", 1000000.0}, {"bps", 1.0}};
constexpr Unit kSampleRateUnits[] = {{"khz", 1000.0}, {"hz", 1.0}};
constexpr Unit kDurationUnits[] = {{"ms", 0.001}, {"s", 1.0},    {"sec", 1.0},  {"m", 60.0},
                                   {"min", 60.0}, {"h", 3600.0}, {"hr", 3600.0}};

struct StandardRate {
    double rate;
    const char* label;
};
constexpr StandardRate kStandardRates[] = {{23.976, "23.976"}, {24, "24"}, {25, "25"},       {29.97, "29.97"},
                                           {30, "30"},         {50, "50"}, {59.94, "59.94"}, {60, "60"}};
constexpr double kFrameRateTolerance = 0.02;

const char* const kResolution4K =
    "((fm.video_width > 0 AND fm.video_height > 0) AND (fm.video_width >= 3840 OR fm.video_height >= 2160))";
const char* const kResolution1080 =
    "((fm.video_width > 0 AND fm.video_height > 0) AND NOT (fm.video_width >= 3840 OR fm.video_height >= "
    "2160) AND "
    "(fm.video_height = 1080 OR fm.video_width = 1920))";
const char* const kResolution720 =
    "((fm.video_width > 0 AND fm.video_height > 0) AND NOT (fm.video_width >= 3840 OR fm.video_height >= "
    "2160) AND "
    "NOT (fm.video_height = 1080 OR fm.video_width = 1920) AND (fm.video_height = 720 OR fm.video_width = "
    "1280))";
const char* const kResolutionSD =
    "((fm.video_width > 0 AND fm.video_height > 0) AND NOT (fm.video_width >= 3840 OR fm.video_height >= "
    "2160) AND "
    "NOT (fm.video_height = 1080 OR fm.video_width = 1920) AND NOT (fm.video_height = 720 OR fm.video_width "
    "= 1280) "
    "AND (fm.video_height < 720 AND fm.video_width < 1280))";
const char* const kResolutionCustom =
    "((fm.video_width > 0 AND fm.video_height > 0) AND NOT (fm.video_width >= 3840 OR fm.video_height >= "
    "2160) AND "
    "NOT (fm.video_height = 1080 OR fm.video_width = 1920) AND NOT (fm.video_height = 720 OR fm.video_width "
    "= 1280) "
    "AND NOT (fm.video_height < 720 AND fm.video_width < 1280))";

const char* const kExtraJSON =
    "CASE WHEN json_valid(fm.extra_metadata_json) THEN fm.extra_metadata_json ELSE '{}' END";

std::string lowered(std::string_view value) {
    return text::lowercase(value);
}

std::string trimmed(std::string_view value) {
    return text::trimWhitespaceAndLineBreaks(value);
}

std::string containsPattern(std::string_view value) {
    return "%" + escapeLikePattern(lowered(value)) + "%";
}

const char* comparison(FileSearchOperator op) {
    switch (op) {
        case FileSearchOperator::equals:
            return "=";
        case FileSearchOperator::greaterThan:
            return ">";
        case FileSearchOperator::greaterThanOrEqual:
            return ">=";
        case FileSearchOperator::lessThan:
            return "<";
        case FileSearchOperator::lessThanOrEqual:
            return "<=";
    }
    return "=";
}

// A whole decimal floating-point number: sign, digits, fraction, exponent; nothing else.
std::optional<double> decimalNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    return sqliteDouble(std::string(text));
}

std::optional<double> plainNumber(std::string_view value) {
    return decimalNumber(trimmed(value));
}

template <size_t N>
std::optional<double> numberWithUnit(std::string_view value, const Unit (&units)[N]) {
    std::string text = lowered(trimmed(value));
    size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    auto number = decimalNumber(std::string_view(text).substr(0, end));
    if (!number) return std::nullopt;
    std::string unit = trimmed(std::string_view(text).substr(end));
    if (unit.empty()) return number;
    for (const auto& candidate : units) {
        if (candidate.name == unit) return *number * candidate.factor;
    }
    return std::nullopt;
}

std::optional<double> durationSeconds(std::string_view value) {
    std::string text = lowered(trimmed(value));
    if (text.find(':') == std::string::npos) return numberWithUnit(text, kDurationUnits);
    std::vector<double> numbers;
    size_t start = 0;
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) colon = text.size();
        std::string piece = text.substr(start, colon - start);
        if (!piece.empty()) {
            if (auto number = sqliteDouble(piece)) numbers.push_back(*number);
        }
        start = colon + 1;
    }
    if (numbers.size() == 2) return numbers[0] * 60 + numbers[1];
    if (numbers.size() == 3) return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
    return std::nullopt;
}

bool readDigits(std::string_view text, size_t& i, size_t count, int& out) {
    if (i + count > text.size()) return false;
    out = 0;
    for (size_t k = 0; k < count; ++k) {
        char c = text[i + k];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    i += count;
    return true;
}

std::optional<double> utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    time_t seconds = timegm(&parts);
    struct tm check {};
    gmtime_r(&seconds, &check);
    if (check.tm_mday != day || check.tm_mon != month - 1) return std::nullopt;  // no 31 February
    return static_cast<double>(seconds);
}

// "yyyy-MM-dd'T'HH:mm:ss" followed by "Z" or an offset "+HH:MM" / "+HHMM".
std::optional<double> internetDateTime(std::string_view text) {
    size_t i = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, i, 4, year) || i >= text.size() || text[i++] != '-') return std::nullopt;
    if (!readDigits(text, i, 2, month) || i >= text.size() || text[i++] != '-') return std::nullopt;
    if (!readDigits(text, i, 2, day) || i >= text.size() || text[i++] != 'T') return std::nullopt;
    if (!readDigits(text, i, 2, hour) || i >= text.size() || text[i++] != ':') return std::nullopt;
    if (!readDigits(text, i, 2, minute) || i >= text.size() || text[i++] != ':') return std::nullopt;
    if (!readDigits(text, i, 2, second) || i >= text.size()) return std::nullopt;
    int offset = 0;
    if (text[i] == 'Z') {
        ++i;
    } else if (text[i] == '+' || text[i] == '-') {
        int sign = text[i++] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        if (!readDigits(text, i, 2, offsetHours)) return std::nullopt;
        if (i < text.size() && text[i] == ':') ++i;
        if (!readDigits(text, i, 2, offsetMinutes)) return std::nullopt;
        offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    auto seconds = utcSeconds(year, month, day, hour, minute, second);
    if (!seconds) return std::nullopt;
    return *seconds - offset;
}

std::optional<double> calendarDate(std::string_view text) {
    size_t i = 0;
    int year, month, day;
    if (!readDigits(text, i, 4, year) || i >= text.size() || text[i++] != '-') return std::nullopt;
    if (!readDigits(text, i, 2, month) || i >= text.size() || text[i++] != '-') return std::nullopt;
    if (!readDigits(text, i, 2, day) || i != text.size()) return std::nullopt;
    return utcSeconds(year, month, day, 0, 0, 0);
}

std::optional<double> dateSeconds(std::string_view value) {
    if (auto number = decimalNumber(value)) return number;
    if (auto date = internetDateTime(value)) return date;
    return calendarDate(value);
}

std::optional<bool> truthWord(std::string_view value, std::initializer_list<std::string_view> trueWords,
                              std::initializer_list<std::string_view> falseWords) {
    std::string word = lowered(trimmed(value));
    for (auto candidate : trueWords) {
        if (word == candidate) return true;
    }
    for (auto candidate : falseWords) {
        if (word == candidate) return false;
    }
    return std::nullopt;
}

bool isDecimalInteger(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

SQLCondition textCondition(const char* expression, std::string_view value) {
    return {std::string(expression) + " LIKE ? ESCAPE '\\'", {containsPattern(value)}};
}

SQLCondition repeatedPattern(std::string text, std::string_view value, size_t count) {
    SQLCondition condition{std::move(text), {}};
    for (size_t i = 0; i < count; ++i) condition.bindings.push_back(containsPattern(value));
    return condition;
}

SQLCondition numericCondition(const char* column, FileSearchOperator op, std::optional<double> value) {
    if (!value) return {};
    return {std::string(column) + " " + comparison(op) + " ?", {*value}};
}

SQLCondition resolutionCondition(FileSearchOperator op, std::string_view value) {
    std::string text = lowered(trimmed(value));
    if (op == FileSearchOperator::equals) {
        if (text == "4k" || text == "uhd") return {kResolution4K, {}};
        if (text == "1080p" || text == "fhd") return {kResolution1080, {}};
        if (text == "720p" || text == "hd") return {kResolution720, {}};
        if (text == "sd") return {kResolutionSD, {}};
        if (text == "custom") return {kResolutionCustom, {}};
    }
    std::string replaced;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xC3\x97") == 0) {  // U+00D7 MULTIPLICATION SIGN
            replaced += 'x';
            ++i;
        } else {
            replaced += text[i];
        }
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= replaced.size()) {
        size_t x = replaced.find('x', start);
        if (x == std::string::npos) x = replaced.size();
        if (x > start) pieces.push_back(replaced.substr(start, x - start));
        start = x + 1;
    }
    if (pieces.size() == 2 && isDecimalInteger(pieces[0]) && isDecimalInteger(pieces[1])) {
        auto width = sqliteInt64(pieces[0]);
        auto height = sqliteInt64(pieces[1]);
        if (width && height) {
            if (op == FileSearchOperator::equals) {
                return {"fm.video_width = ? AND fm.video_height = ?", {*width, *height}};
            }
            std::string c = comparison(op);
            return {"(fm.video_width " + c + " ? OR fm.video_height " + c + " ?)", {*width, *height}};
        }
    }
    if (auto number = decimalNumber(text)) {
        std::string c = comparison(op);
        return {"(fm.video_width " + c + " ? OR fm.video_height " + c + " ?)", {*number, *number}};
    }
    return {};
}

SQLCondition frameRateCondition(FileSearchOperator op, std::string_view value) {
    auto rate = plainNumber(value);
    if (!rate) return {};
    const std::string e = "fm.video_frame_rate";
    if (op != FileSearchOperator::equals) return {e + " " + comparison(op) + " ?", {*rate}};
    std::string label = frameRateLabel(*rate);
    for (size_t i = 0; i < std::size(kStandardRates); ++i) {
        if (label != kStandardRates[i].label) continue;
        SQLCondition condition;
        condition.text = "(ABS(" + e + " - ?) < ?";
        condition.bindings = {kStandardRates[i].rate, kFrameRateTolerance};
        for (size_t k = 0; k < i; ++k) {
            condition.text += " AND ABS(" + e + " - ?) >= ?";
            condition.bindings.push_back(kStandardRates[k].rate);
            condition.bindings.push_back(kFrameRateTolerance);
        }
        condition.text += ")";
        return condition;
    }
    return {"(" + e + " >= ? AND " + e + " <= ?)", {*rate - 0.0005, *rate + 0.0005}};
}

SQLCondition nearCondition(std::string_view value) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t comma = value.find(',', start);
        pieces.push_back(trimmed(
            value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() != 2 && pieces.size() != 3) return {};
    auto latitude = decimalNumber(pieces[0]);
    auto longitude = decimalNumber(pieces[1]);
    if (!latitude || !std::isfinite(*latitude) || *latitude < -90 || *latitude > 90) return {};
    if (!longitude || !std::isfinite(*longitude) || *longitude < -180 || *longitude > 180) return {};
    double radius = 25;
    if (pieces.size() == 3) {
        std::string text = lowered(pieces[2]);
        std::optional<double> number;
        auto endsWith = [&](std::string_view suffix) {
            return text.size() >= suffix.size() &&
                   text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        if (endsWith("mi")) {
            number = decimalNumber(trimmed(std::string_view(text).substr(0, text.size() - 2)));
            if (number) *number *= 1.609344;
        } else if (endsWith("km")) {
            number = decimalNumber(trimmed(std::string_view(text).substr(0, text.size() - 2)));
        } else if (endsWith("m")) {
            number = decimalNumber(trimmed(std::string_view(text).substr(0, text.size() - 1)));
            if (number) *number /= 1000;
        } else {
            number = decimalNumber(text);
        }
        if (!number || !std::isfinite(*number) || !(*number > 0)) return {};
        radius = std::min(*number, 20000.0);
    }
    double d = radius / 111.32;
    std::vector<std::string> parts{"fm.location_latitude IS NOT NULL", "fm.location_longitude IS NOT NULL",
                                   "fm.location_latitude >= ?", "fm.location_latitude <= ?"};
    SQLCondition condition;
    condition.bindings = {std::max(*latitude - d, -90.0), std::min(*latitude + d, 90.0)};
    double c = std::fabs(std::cos(*latitude * M_PI / 180));
    if (c > 0.000001 && *latitude - d > -90 && *latitude + d < 90) {
        double e = radius / (c * 111.32);
        if (e < 180) {
            auto wrap = [](double v) {
                while (v < -180) v += 360;
                while (v > 180) v -= 360;
                return v;
            };
            double minimum = wrap(*longitude - e);
            double maximum = wrap(*longitude + e);
            if (maximum >= minimum) {
                parts.push_back("fm.location_longitude >= ?");
                parts.push_back("fm.location_longitude <= ?");
            } else {
                parts.push_back("(fm.location_longitude >= ? OR fm.location_longitude <= ?)");
            }
            condition.bindings.push_back(minimum);
            condition.bindings.push_back(maximum);
        }
    }
    parts.push_back("geo_distance_km(fm.location_latitude, fm.location_longitude, ?, ?) <= ?");
    condition.bindings.push_back(*latitude);
    condition.bindings.push_back(*longitude);
    condition.bindings.push_back(radius);
    condition.text = "(";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) condition.text += " AND ";
        condition.text += parts[i];
    }
    condition.text += ")";
    return condition;
}

}  // namespace

std::string_view rawValue(FileSearchTokenKey key) {
    return kTokenKeyNames[static_cast<size_t>(key)];
}

std::optional<FileSearchTokenKey> fileSearchTokenKeyFromRawValue(std::string_view raw) {
    for (size_t i = 0; i < kTokenKeyNames.size(); ++i) {
        if (kTokenKeyNames[i] == raw) return static_cast<FileSearchTokenKey>(i);
    }
    return std::nullopt;
}

std::string frameRateLabel(double frameRate) {
    for (const auto& standard : kStandardRates) {
        if (std::fabs(standard.rate - frameRate) < kFrameRateTolerance) return standard.label;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", frameRate);
    std::string label = buffer;
    if (label.find('.') != std::string::npos) {
        while (!label.empty() && label.back() == '0') label.pop_back();
        if (!label.empty() && label.back() == '.') label.pop_back();
    }
    return label;
}

SQLCondition fileFilterCondition(const FileSearchFilter& filter) {
    const std::string& value = filter.value;
    bool equals = filter.op == FileSearchOperator::equals;
    switch (filter.key) {
        case FileSearchTokenKey::name:
        case FileSearchTokenKey::path:
            return equals ? textCondition("lower(f.path)", value) : SQLCondition{};
        case FileSearchTokenKey::codec:
            return equals ? textCondition("lower(fm.video_codec)", value) : SQLCondition{};
        case FileSearchTokenKey::acodec:
            return equals ? textCondition("lower(fm.audio_codec)", value) : SQLCondition{};
        case FileSearchTokenKey::container:
            return equals ? textCondition("lower(fm.container)", value) : SQLCondition{};
        case FileSearchTokenKey::subs:
        case FileSearchTokenKey::lang:
            return equals ? textCondition("lower(COALESCE(fm.subtitle_languages, ''))", value)
                          : SQLCondition{};
        case FileSearchTokenKey::transfer:
            return equals ? textCondition("lower(fm.transfer_characteristics)", value) : SQLCondition{};
        case FileSearchTokenKey::country:
            return equals ? textCondition("lower(fm.location_country)", value) : SQLCondition{};
        case FileSearchTokenKey::city:
            return equals ? textCondition("lower(fm.location_city)", value) : SQLCondition{};
        case FileSearchTokenKey::colorspace:
            return repeatedPattern(
                "(lower(COALESCE(fm.color_primaries, '')) LIKE ? ESCAPE '\\' OR "
                "lower(COALESCE(fm.matrix_coefficients, '')) LIKE ? ESCAPE '\\')",
                value, 2);
        case FileSearchTokenKey::location:
            return repeatedPattern(
                "(lower(COALESCE(fm.location_name, '')) LIKE ? ESCAPE '\\' OR "
                "lower(COALESCE(fm.location_country, '')) LIKE ? ESCAPE '\\' OR "
                "lower(COALESCE(fm.location_city, '')) LIKE ? ESCAPE '\\' OR "
                "lower(COALESCE(fm.location_sublocation, '')) LIKE ? ESCAPE '\\')",
                value, 4);
        case FileSearchTokenKey::place:
            return repeatedPattern(
                "(lower(COALESCE(fm.location_name, '')) LIKE ? ESCAPE '\\' OR "
                "lower(COALESCE(fm.location_sublocation, '')) LIKE ? ESCAPE '\\')",
                value, 2);
        case FileSearchTokenKey::camera:
            return repeatedPattern(
                std::string("(lower(COALESCE(json_extract(") + kExtraJSON +
                    ", '$.camera_make'), '')) LIKE ? ESCAPE '\\' OR lower(COALESCE(json_extract(" +
                    kExtraJSON + ", '$.camera_model'), '')) LIKE ? ESCAPE '\\')",
                value, 2);
        case FileSearchTokenKey::lens:
            return repeatedPattern(std::string("lower(COALESCE(json_extract(") + kExtraJSON +
                                       ", '$.lens'), '')) LIKE ? ESCAPE '\\'",
                                   value, 1);
        case FileSearchTokenKey::ext: {
            size_t begin = value.find_first_not_of('.');
            size_t end = value.find_last_not_of('.');
            std::string extension = begin == std::string::npos ? "" : value.substr(begin, end - begin + 1);
            return {"lower(f.path) LIKE ? ESCAPE '\\'", {"%." + escapeLikePattern(lowered(extension))}};
        }
        case FileSearchTokenKey::size:
            return numericCondition("f.file_size_bytes", filter.op, numberWithUnit(value, kSizeUnits));
        case FileSearchTokenKey::mtime:
            return numericCondition("f.file_modification_date", filter.op, dateSeconds(value));
        case FileSearchTokenKey::duration:
            return numericCondition("f.duration_seconds", filter.op, durationSeconds(value));
        case FileSearchTokenKey::width:
            return numericCondition("fm.video_width", filter.op, plainNumber(value));
        case FileSearchTokenKey::height:
            return numericCondition("fm.video_height", filter.op, plainNumber(value));
        case FileSearchTokenKey::bitrate:
            return numericCondition("fm.video_bitrate", filter.op, numberWithUnit(value, kBitrateUnits));
        case FileSearchTokenKey::abitrate:
            return numericCondition("fm.audio_bitrate", filter.op, numberWithUnit(value, kBitrateUnits));
        case FileSearchTokenKey::samplerate:
            return numericCondition("fm.audio_sample_rate", filter.op,
                                    numberWithUnit(value, kSampleRateUnits));
        case FileSearchTokenKey::channels:
            return numericCondition("fm.audio_channel_count", filter.op, plainNumber(value));
        case FileSearchTokenKey::lat: {
            auto number = plainNumber(value);
            if (!number || !std::isfinite(*number) || *number < -90 || *number > 90) return {};
            return numericCondition("fm.location_latitude", filter.op, number);
        }
        case FileSearchTokenKey::lon: {
            auto number = plainNumber(value);
            if (!number || !std::isfinite(*number) || *number < -180 || *number > 180) return {};
            return numericCondition("fm.location_longitude", filter.op, number);
        }
        case FileSearchTokenKey::hdr: {
            auto truth = truthWord(value, {"true", "yes", "1", "hdr"}, {"false", "no", "0", "sdr"});
            if (!truth) return {};
            if (*truth) return {"fm.is_hdr = ?", {int64_t{1}}};
            return {"COALESCE(fm.is_hdr, 0) = ?", {int64_t{0}}};
        }
        case FileSearchTokenKey::geo: {
            if (!equals) return {};
            auto truth = truthWord(value, {"true", "yes", "1", "gps", "any"}, {"false", "no", "0", "none"});
            if (!truth) return {};
            if (*truth) return {"fm.location_latitude IS NOT NULL AND fm.location_longitude IS NOT NULL", {}};
            return {"(fm.location_latitude IS NULL OR fm.location_longitude IS NULL)", {}};
        }
        case FileSearchTokenKey::resolution:
            return resolutionCondition(filter.op, value);
        case FileSearchTokenKey::fps:
            return frameRateCondition(filter.op, value);
        case FileSearchTokenKey::near:
            return equals ? nearCondition(value) : SQLCondition{};
    }
    return {};
}

SQLCondition fileSearchWhereClause(const FileSearchQuery& query) {
    std::vector<std::string> parts;
    SQLCondition result;
    for (const auto& term : query.bareTerms) {
        parts.push_back("(lower(f.path) LIKE ? ESCAPE '\\')");
        result.bindings.push_back(containsPattern(term));
    }
    for (const auto& filter : query.filters) {
        SQLCondition condition = fileFilterCondition(filter);
        if (condition.text.empty()) continue;
        parts.push_back(std::move(condition.text));
        for (auto& binding : condition.bindings) result.bindings.push_back(std::move(binding));
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result.text += " AND ";
        result.text += parts[i];
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Technical file search.

namespace {

// A long query would otherwise build a condition deeper than SQLite's expression limit.
constexpr size_t kMaximumFileSearchTerms = 64;

const char* sortExpression(FileSearchSortKey key) {
    switch (key) {
        case FileSearchSortKey::name:
            return "lower(f.path)";
        case FileSearchSortKey::size:
            return "COALESCE(f.file_size_bytes, -1)";
        case FileSearchSortKey::mtime:
            return "COALESCE(f.file_modification_date, -1)";
        case FileSearchSortKey::duration:
            return "COALESCE(f.duration_seconds, -1)";
    }
    return "lower(f.path)";
}

[[noreturn]] void malformedCursor() {
    throw FileSearchRequestError::badRequest("Malformed file search cursor");
}

std::optional<double> realReading(const SQLValue& value) {
    if (auto d = readDouble(value)) return d;
    if (auto i = readInt64(value)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<int32_t> int32Reading(const SQLValue& value) {
    auto i = readInt64(value);
    if (!i) return std::nullopt;
    // Stored values outside 32 bits are clamped.
    return static_cast<int32_t>(std::clamp<int64_t>(*i, INT32_MIN, INT32_MAX));
}

std::optional<nlohmann::json> jsonArray(const SQLValue& value) {
    auto text = readText(value);
    if (!text) return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    return parsed;
}

int64_t jsonInteger(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return 0;
    if (found->is_number_float()) {
        double d = found->get<double>();
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
        return static_cast<int64_t>(d);
    }
    if (found->is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(found->get<uint64_t>(), INT64_MAX));
    return found->get<int64_t>();
}

int32_t jsonInt32(const nlohmann::json& object, const char* key) {
    return static_cast<int32_t>(std::clamp<int64_t>(jsonInteger(object, key), INT32_MIN, INT32_MAX));
}

double jsonReal(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return 0;
    return found->get<double>();
}

bool jsonBool(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    return false;
}

std::string jsonText(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// Decodes a JSON array of objects into track messages; anything else gives an empty list.
template <class Message, class Fill>
std::vector<Message> tracks(const SQLValue& value, Fill&& fill) {
    auto array = jsonArray(value);
    if (!array) return {};
    for (const auto& element : *array) {
        if (!element.is_object()) return {};
    }
    std::vector<Message> out;
    for (const auto& element : *array) {
        Message message;
        fill(element, message);
        out.push_back(std::move(message));
    }
    return out;
}

pb::FileLocationInfo fileLocationInfo(const SQLRow& row, size_t from) {
    pb::FileLocationInfo info;
    auto latitude = realReading(row.at(from));
    auto longitude = realReading(row.at(from + 1));
    if (latitude && longitude) {
        info.set_latitude(*latitude);
        info.set_longitude(*longitude);
        info.set_has_coordinates(true);
    }
    if (auto v = realReading(row.at(from + 2))) {
        info.set_elevation_meters(*v);
        info.set_has_elevation(true);
    }
    if (auto v = realReading(row.at(from + 3))) {
        info.set_horizontal_error_meters(*v);
        info.set_has_horizontal_error(true);
    }
    info.set_name(readText(row.at(from + 4)).value_or(""));
    info.set_country(readText(row.at(from + 5)).value_or(""));
    info.set_city(readText(row.at(from + 6)).value_or(""));
    info.set_sublocation(readText(row.at(from + 7)).value_or(""));
    if (auto v = realReading(row.at(from + 8))) {
        info.set_movement_speed_meters_per_second(*v);
        info.set_has_movement_speed(true);
    }
    if (auto v = realReading(row.at(from + 9))) {
        info.set_movement_direction_degrees(*v);
        info.set_has_movement_direction(true);
    }
    if (auto v = realReading(row.at(from + 10))) {
        info.set_capture_direction_degrees(*v);
        info.set_has_capture_direction(true);
    }
    return info;
}

FileSearchResult fileSearchResult(const SQLRow& row) {
    auto fileID = readInt64(row.at(0));
    auto location = readText(row.at(1));
    auto path = readText(row.at(2));
    if (!fileID || !location || !path) throw DataStoreError::invalidData("Invalid file search row");
    FileSearchResult result;
    result.fileID = *fileID;
    result.fileKey.locationId = *location;
    result.fileKey.path = *path;
    size_t slash = path->rfind('/');
    result.fileName = slash == std::string::npos ? *path : path->substr(slash + 1);
    result.fileSize = readInt64(row.at(3));
    result.modificationDate = realReading(row.at(4));
    result.durationSeconds = realReading(row.at(5));
    result.videoCodec = readText(row.at(6));
    result.width = int32Reading(row.at(7));
    result.height = int32Reading(row.at(8));
    result.frameRate = realReading(row.at(9));
    if (auto hdr = readInt64(row.at(10))) result.isHDR = *hdr != 0;
    result.colorPrimaries = readText(row.at(11));
    result.transferCharacteristics = readText(row.at(12));
    result.matrixCoefficients = readText(row.at(13));
    result.colorRange = readText(row.at(14));
    result.audioCodec = readText(row.at(15));
    result.audioChannels = int32Reading(row.at(16));
    result.audioSampleRate = int32Reading(row.at(17));
    result.container = readText(row.at(18));
    if (auto languages = jsonArray(row.at(19))) {
        std::vector<std::string> list;
        bool allText = true;
        for (const auto& element : *languages) {
            if (!element.is_string()) {
                allText = false;
                break;
            }
            list.push_back(element.get<std::string>());
        }
        if (allText) result.subtitleLanguages = std::move(list);
    }
    result.probeStatus = readText(row.at(20));
    result.extraMetadataJSON = readText(row.at(21));
    result.videoTracks =
        tracks<pb::VideoTrackInfo>(row.at(22), [](const nlohmann::json& o, pb::VideoTrackInfo& t) {
            t.set_index(jsonInt32(o, "index"));
            t.set_width(jsonInt32(o, "width"));
            t.set_height(jsonInt32(o, "height"));
            t.set_codec(jsonText(o, "codec"));
            t.set_bitrate(jsonInteger(o, "bitrate"));
            t.set_frame_rate(jsonReal(o, "frame_rate"));
            t.set_color_primaries(jsonText(o, "color_primaries"));
            t.set_transfer_characteristics(jsonText(o, "transfer_characteristics"));
            t.set_matrix_coefficients(jsonText(o, "matrix_coefficients"));
            t.set_color_range(jsonText(o, "color_range"));
            t.set_is_hdr(jsonBool(o, "is_hdr"));
            t.set_hevc_sample_entry(jsonText(o, "hevc_sample_entry"));
            t.set_dolby_vision_profile(jsonInt32(o, "dolby_vision_profile"));
            t.set_dolby_vision_level(jsonInt32(o, "dolby_vision_level"));
            t.set_dolby_vision_compatibility_id(jsonInt32(o, "dolby_vision_compatibility_id"));
            t.set_dolby_vision_has_rpu(jsonBool(o, "dolby_vision_has_rpu"));
            t.set_hdr_transfer_characteristics(jsonText(o, "hdr_transfer_characteristics"));
            t.set_hdr_color_primaries(jsonText(o, "hdr_color_primaries"));
            t.set_hdr_matrix_coefficients(jsonText(o, "hdr_matrix_coefficients"));
            t.set_hdr_color_range(jsonText(o, "hdr_color_range"));
            t.set_mastering_display_metadata(jsonText(o, "mastering_display_metadata"));
            t.set_max_cll(jsonInt32(o, "max_cll"));
            t.set_max_fall(jsonInt32(o, "max_fall"));
        });
    result.audioTracks =
        tracks<pb::AudioTrackInfo>(row.at(23), [](const nlohmann::json& o, pb::AudioTrackInfo& t) {
            t.set_index(jsonInt32(o, "index"));
            t.set_language(jsonText(o, "language"));
            t.set_codec(jsonText(o, "codec"));
            t.set_channel_count(jsonInt32(o, "channel_count"));
            t.set_bitrate(jsonInteger(o, "bitrate"));
            t.set_sample_rate(jsonInt32(o, "sample_rate"));
            t.set_channel_layout(jsonText(o, "channel_layout"));
        });
    result.subtitleTracks =
        tracks<pb::SubtitleTrackInfo>(row.at(24), [](const nlohmann::json& o, pb::SubtitleTrackInfo& t) {
            t.set_index(jsonInt32(o, "index"));
            t.set_language(jsonText(o, "language"));
            t.set_format(jsonText(o, "format"));
            t.set_is_text_format(jsonBool(o, "is_text_format"));
            t.set_is_forced(jsonBool(o, "is_forced"));
            t.set_is_default(jsonBool(o, "is_default"));
            t.set_is_bitmap_format(jsonBool(o, "is_bitmap_format"));
        });
    result.location = fileLocationInfo(row, 25);
    return result;
}

}  // namespace

FileSearchPage FileStore::searchFiles(const FileSearchRequest& request) {
    if (request.query.bareTerms.size() + request.query.filters.size() > kMaximumFileSearchTerms) {
        throw FileSearchRequestError::badRequest("File search query has too many terms (at most " +
                                                 std::to_string(kMaximumFileSearchTerms) + ")");
    }
    const std::string expression = sortExpression(request.sortKey);
    const bool textSort = request.sortKey == FileSearchSortKey::name;
    std::optional<FileSearchCursor> cursor;
    if (request.cursor && !request.cursor->empty()) cursor = FileSearchCursor::decode(*request.cursor);

    std::vector<std::string> conditions;
    std::vector<SQLValue> bindings;
    SQLCondition where = fileSearchWhereClause(request.query);
    if (!where.text.empty()) {
        conditions.push_back(where.text);
        bindings = std::move(where.bindings);
    }
    if (cursor) {
        const char* op = request.sortDescending ? "<" : ">";
        conditions.push_back("((" + expression + " " + op + " ?) OR (" + expression + " = ? AND f.id " + op +
                             " ?))");
        SQLValue sortValue;
        if (const auto* text = std::get_if<std::string>(&cursor->sortValue)) {
            if (!textSort) malformedCursor();
            sortValue = *text;
        } else {
            if (textSort) malformedCursor();
            sortValue = std::get<double>(cursor->sortValue);
        }
        bindings.push_back(sortValue);
        bindings.push_back(sortValue);
        bindings.push_back(cursor->fileID);
    }
    int64_t size = request.pageSize < 1 ? 200 : std::min<int64_t>(request.pageSize, 500);
    bindings.push_back(size + 1);

    std::string sql =
        "SELECT f.id, f.location_id, f.path, f.file_size_bytes, f.file_modification_date, "
        "f.duration_seconds, "
        "fm.video_codec, fm.video_width, fm.video_height, fm.video_frame_rate, fm.is_hdr, "
        "fm.color_primaries, "
        "fm.transfer_characteristics, fm.matrix_coefficients, fm.color_range, fm.audio_codec, "
        "fm.audio_channel_count, fm.audio_sample_rate, fm.container, fm.subtitle_languages, "
        "fm.metadata_probe_status, fm.extra_metadata_json, fm.video_tracks_json, fm.audio_tracks_json, "
        "fm.subtitle_tracks_json, fm.location_latitude, fm.location_longitude, fm.location_elevation_meters, "
        "fm.location_horizontal_error_meters, fm.location_name, fm.location_country, fm.location_city, "
        "fm.location_sublocation, fm.location_movement_speed_mps, fm.location_movement_direction_degrees, "
        "fm.location_capture_direction_degrees, " +
        expression + " AS sort_value FROM files f LEFT JOIN file_metadata fm ON fm.file_id = f.id";
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    const char* direction = request.sortDescending ? "DESC" : "ASC";
    sql += std::string(" ORDER BY ") + expression + " " + direction + ", f.id " + direction + " LIMIT ?";

    return performRead("Failed file search: ", [&] {
        auto rows = query(sql, bindings);
        FileSearchPage page;
        std::optional<FileSearchCursor> last;
        for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(size); ++i) {
            page.hits.push_back(fileSearchResult(rows[i]));
            FileSearchCursor position;
            position.fileID = page.hits.back().fileID;
            if (textSort) {
                position.sortValue = readText(rows[i].at(36)).value_or("");
            } else {
                position.sortValue = realReading(rows[i].at(36)).value_or(-1.0);
            }
            last = position;
        }
        if (rows.size() > static_cast<size_t>(size) && last) {
            page.hasMore = true;
            page.nextCursor = last->encoded();
        }
        return page;
    });
}

}  // namespace quillmoor
