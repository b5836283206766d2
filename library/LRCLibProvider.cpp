#include "library/LRCLibProvider.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "library/MetadataRecords.h"
#include "library/MetadataServiceRequest.h"

namespace quillmoor {
namespace {

struct LRCLibReply {
    std::optional<std::string> syncedLyrics;
    std::optional<std::string> plainLyrics;
};

LRCLibReply decodeReply(const nlohmann::json& json) {
    for (const char* name : {"trackName", "artistName", "albumName"}) optionalField<std::string>(json, name);
    optionalField<double>(json, "duration");
    return {optionalField<std::string>(json, "syncedLyrics"),
            optionalField<std::string>(json, "plainLyrics")};
}

LyricsResult resultOf(const LRCLibReply& reply) {
    return {reply.syncedLyrics, reply.plainLyrics, "lrclib"};
}

// Length of a line-ending character at the start of `text`: LF, VT, FF, CR, U+0085, U+2028, U+2029.
std::size_t newlineAt(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text[0] == '\n' || text[0] == '\v' || text[0] == '\f' || text[0] == '\r') return 1;
    if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) == 0x85) return 2;
    if (text.size() >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9))
        return 3;
    return 0;
}

// Tab and Unicode space separators at either end removed.
std::string_view trimBlanks(std::string_view text) {
    const auto blankLength = [](std::string_view t, bool atEnd) -> std::size_t {
        static const std::vector<std::string_view> blanks{" ",
                                                          "\t",
                                                          "\xC2\xA0",
                                                          "\xE1\x9A\x80",
                                                          "\xE2\x80\x80",
                                                          "\xE2\x80\x81",
                                                          "\xE2\x80\x82",
                                                          "\xE2\x80\x83",
                                                          "\xE2\x80\x84",
                                                          "\xE2\x80\x85",
                                                          "\xE2\x80\x86",
                                                          "\xE2\x80\x87",
                                                          "\xE2\x80\x88",
                                                          "\xE2\x80\x89",
                                                          "\xE2\x80\x8A",
                                                          "\xE2\x80\xAF",
                                                          "\xE2\x81\x9F",
                                                          "\xE3\x80\x80"};
        for (auto blank : blanks) {
            if (atEnd ? t.ends_with(blank) : t.starts_with(blank)) return blank.size();
        }
        return 0;
    };
    while (std::size_t n = blankLength(text, false)) text.remove_prefix(n);
    while (std::size_t n = blankLength(text, true)) text.remove_suffix(n);
    return text;
}

}  // namespace

void to_json(nlohmann::json& json, const LyricsResult& value) {
    json = nlohmann::json::object();
    if (value.syncedLyrics) json["syncedLyrics"] = *value.syncedLyrics;
    if (value.plainLyrics) json["plainLyrics"] = *value.plainLyrics;
    json["source"] = value.source;
}

void from_json(const nlohmann::json& json, LyricsResult& value) {
    value.syncedLyrics = optionalField<std::string>(json, "syncedLyrics");
    value.plainLyrics = optionalField<std::string>(json, "plainLyrics");
    value.source = requiredField<std::string>(json, "source");
}

LRCLibProvider::LRCLibProvider(std::shared_ptr<const HttpClient> urlSession, std::string userAgent)
    : userAgent_(std::move(userAgent)), urlSession_(std::move(urlSession)) {}

HttpResponse LRCLibProvider::send(const std::string& path, const std::vector<QueryItem>& query) const {
    return sendServiceGET(*urlSession_, serviceURL(kBaseURL, path, query),
                          {{"User-Agent", userAgent_}, {"Accept", "application/json"}});
}

std::optional<LyricsResult> LRCLibProvider::searchExact(const std::string& title,
                                                        const std::string& artistName,
                                                        const std::optional<std::string>& albumName,
                                                        std::optional<double> durationSeconds) const {
    std::vector<QueryItem> query{{"artist_name", artistName}, {"track_name", title}};
    if (albumName && !albumName->empty()) query.emplace_back("album_name", *albumName);
    if (durationSeconds && std::isfinite(*durationSeconds) && *durationSeconds > 0 &&
        *durationSeconds < 9.2e18) {
        const auto whole = static_cast<int64_t>(std::trunc(*durationSeconds));
        if (whole > 0) query.emplace_back("duration", std::to_string(whole));
    }
    const HttpResponse response = send("/api/get", query);
    if (response.status == 404) {
        logger_.debug("[LYRICS] No exact match for '" + title + "' by '" + artistName + "', trying search");
        return std::nullopt;
    }
    checkMusicServiceStatus(response.status, "Lyrics not found");
    try {
        return resultOf(decodeReply(parseServiceJSON(response.body)));
    } catch (const nlohmann::json::exception&) {
        logger_.warning("[LYRICS] Failed to decode LRCLib get response for '" + title + "'");
        return std::nullopt;
    }
}

std::optional<LyricsResult> LRCLibProvider::searchFallback(const std::string& title,
                                                           const std::string& artistName) const {
    const HttpResponse response = send("/api/search", {{"track_name", title}, {"artist_name", artistName}});
    checkMusicServiceStatus(response.status, "Lyrics not found");
    const nlohmann::json answer = parseServiceJSON(response.body);
    requireJSONType(answer, "results", answer.is_array());
    std::vector<LRCLibReply> replies;
    for (const auto& element : answer) replies.push_back(decodeReply(element));
    if (replies.empty()) {
        logger_.debug("[LYRICS] No search results for '" + title + "' by '" + artistName + "'");
        return std::nullopt;
    }
    auto synced = std::find_if(replies.begin(), replies.end(), [](const LRCLibReply& reply) {
        return reply.syncedLyrics && !reply.syncedLyrics->empty();
    });
    return resultOf(synced != replies.end() ? *synced : replies.front());
}

std::vector<LRCLine> LRCLibProvider::parseSyncedLyrics(std::string_view text) {
    static const std::regex timeTag(R"(^\[(\d{1,3}):(\d{2})\.(\d{2,3})\]\s*(.*))");
    static const char* const kTags[] = {
        "[ar:", "[ti:", "[al:", "[au:", "[length:", "[offset:", "[re:", "[ve:", "[id:", "[by:"};
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = newlineAt(text.substr(i))) {
            lines.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    lines.push_back(text.substr(start));

    std::vector<LRCLine> parsed;
    for (std::string_view raw : lines) {
        const std::string_view line = trimBlanks(raw);
        if (line.empty()) continue;
        const std::string lowered = text::lowercase(line);
        if (std::any_of(std::begin(kTags), std::end(kTags),
                        [&](const char* tag) { return lowered.starts_with(tag); })) {
            continue;
        }
        std::match_results<std::string_view::const_iterator> match;
        if (!std::regex_search(line.begin(), line.end(), match, timeTag)) continue;
        const double minutes = std::stod(match[1].str());
        const double seconds = std::stod(match[2].str());
        const std::string fractionText = match[3].str();
        const double fraction = std::stod(fractionText) / (fractionText.size() == 2 ? 100.0 : 1000.0);
        parsed.push_back({0, minutes * 60 + seconds + fraction, match[4].str()});
    }
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const LRCLine& a, const LRCLine& b) { return a.time < b.time; });
    for (std::size_t i = 0; i < parsed.size(); ++i) parsed[i].id = static_cast<int64_t>(i);
    return parsed;
}

}  // namespace quillmoor
