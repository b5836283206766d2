#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/AppLogger.h"
#include "foundation/HttpClient.h"

namespace quillmoor {

// The User-Agent of the public music services (LRCLIB, MusicBrainz, Cover Art Archive): the
// product, its version and a contact address, as those services ask.
inline constexpr const char* kMetadataUserAgent = "Quillmoor/0.1.0 ( quillmoor@obrik.com )";

// One lyrics lookup's result, as the lyrics cache stores it.
struct LyricsResult {
    std::optional<std::string> syncedLyrics;
    std::optional<std::string> plainLyrics;
    std::string source;
    bool operator==(const LyricsResult&) const = default;
};

void to_json(nlohmann::json& json, const LyricsResult& value);
void from_json(const nlohmann::json& json, LyricsResult& value);

// One time-coded line of synced lyrics; `id` is its position in time order.
struct LRCLine {
    int64_t id = 0;
    double time = 0;
    std::string text;
};

// Client of LRCLIB's exact lookup and search. Built per request by the lyrics search, which takes
// the rate-limiter token first. Failures are MetadataProviderError, transport errors (HttpError)
// or decoding errors (nlohmann::json::exception).
class LRCLibProvider {
  public:
    static constexpr const char* kBaseURL = "https://lrclib.net";

    explicit LRCLibProvider(std::shared_ptr<const HttpClient> urlSession,
                            std::string userAgent = kMetadataUserAgent);

    // None when the service has no exact match or its answer does not decode.
    std::optional<LyricsResult> searchExact(const std::string& title, const std::string& artistName,
                                            const std::optional<std::string>& albumName,
                                            std::optional<double> durationSeconds) const;
    // The first result with synced lyrics, else the first result; none for no results.
    std::optional<LyricsResult> searchFallback(const std::string& title, const std::string& artistName) const;

    static std::vector<LRCLine> parseSyncedLyrics(std::string_view text);

  private:
    HttpResponse send(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& query) const;

    const std::string userAgent_;
    const std::shared_ptr<const HttpClient> urlSession_;
    const AppLogger logger_{"LRCLibProvider"};
};

}  // namespace quillmoor
