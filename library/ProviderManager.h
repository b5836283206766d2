#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/AppLogger.h"
#include "foundation/HttpClient.h"
#include "foundation/Observable.h"
#include "foundation/UserDefaults.h"
#include "library/LRCLibProvider.h"
#include "library/MetadataCache.h"
#include "library/MetadataRecords.h"
#include "library/RateLimiter.h"

namespace quillmoor {

// The kinds of configured service, in the order of allProviderTypes().
enum class ProviderType { tmdb, omdb, musicbrainz, lastfm, lrclib, youtube, subdl, openSubtitles };

const std::vector<ProviderType>& allProviderTypes();
std::string_view rawValue(ProviderType type);
std::optional<ProviderType> providerTypeFromRawValue(std::string_view raw);
std::string_view displayName(ProviderType type);
double defaultRequestsPerSecond(ProviderType type);

enum class ProviderValidationStatus { valid, credentialInvalid, inconclusive };

// The classified outcome of one key check.
struct ProviderValidationResult {
    ProviderType providerType = ProviderType::tmdb;
    std::string providerName;
    ProviderValidationStatus status = ProviderValidationStatus::inconclusive;
    std::string message;
    bool operator==(const ProviderValidationResult&) const = default;
};

// What a single key check answers: whether the key passed, and the check's message.
struct ProviderCheckOutcome {
    bool isValid = false;
    std::string message;
};

// One configured metadata service. `id` is an upper-case canonical UUID text.
struct ProviderConfiguration {
    std::string id;
    ProviderType type = ProviderType::tmdb;
    std::string apiKey;
    std::optional<double> requestsPerSecond;
    std::optional<std::string> username;
    bool operator==(const ProviderConfiguration&) const = default;
};

void to_json(nlohmann::json& json, const ProviderConfiguration& value);
// Throws nlohmann::json::exception for a missing required member, an unknown type or a
// malformed UUID; the UUID is read in either letter case and kept upper-case.
void from_json(const nlohmann::json& json, ProviderConfiguration& value);

// The owner of the provider configurations: stores them in the settings, builds one rate limiter
// per service type and publishes a lock-guarded snapshot of both for other threads, and owns the
// metadata cache. The list itself is changed from the main thread only.
class ProviderManager {
  public:
    static constexpr std::string_view kProvidersKey = "com.obrik.Quillmoor.metadataProviders";
    // Where an undecodable stored list is copied before anything can overwrite it.
    static constexpr std::string_view kUnreadableProvidersKey =
        "com.obrik.Quillmoor.metadataProviders.unreadable";

    ProviderManager(UserDefaults& userDefaults,
                    std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                    std::shared_ptr<const HttpClient> urlSession = HttpClient::shared());

    std::vector<ProviderConfiguration> providers() const { return providers_.get(); }
    // Replaces the list and notifies observers; neither stores it nor refreshes the snapshot.
    void setProviders(std::vector<ProviderConfiguration> providers) { providers_.set(std::move(providers)); }
    Observable<std::vector<ProviderConfiguration>>& providersObservable() { return providers_; }

    void addProvider(const ProviderConfiguration& configuration);
    void removeProvider(std::string_view id);

    // Any thread.
    std::vector<ProviderConfiguration> providersSnapshot() const;
    std::shared_ptr<RateLimiter> rateLimiter(ProviderType type) const;

    static std::vector<ProviderConfiguration> providerConfigurations(
        ProviderType type, const std::vector<ProviderConfiguration>& in);

    MetadataCache& metadataCache() { return *metadataCache_; }
    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }

    // Hybrid lookups: each configured service of TMDB and OMDb asked in turn under its limiter, the
    // picks merged and the result cached (never an absent one). A service failure is logged and
    // absorbed; only a failed cache write reaches the caller.
    std::optional<MovieMetadata> searchMovieHybrid(const std::string& title, std::optional<int64_t> year);
    std::optional<ShowMetadata> searchShowHybrid(const std::string& title, std::optional<int64_t> year);
    std::optional<MovieMetadata> getMovieDetailsHybrid(const std::optional<std::string>& tmdbId,
                                                       const std::optional<std::string>& omdbId,
                                                       bool bypassCache);
    std::optional<ShowMetadata> getShowDetailsHybrid(const std::optional<std::string>& tmdbId,
                                                     const std::optional<std::string>& omdbId,
                                                     bool bypassCache);

    // Drops the cached details of a deleted movie or show and the title searches its files' folders
    // would have been stored under. Never fails.
    void clearMovieCacheEntries(const std::optional<std::string>& tmdbId,
                                const std::optional<std::string>& omdbId,
                                const std::vector<std::string>& filePaths);
    void clearShowCacheEntries(const std::optional<std::string>& tmdbId,
                               const std::optional<std::string>& omdbId, const std::string& dbTitle,
                               const std::vector<std::string>& filePaths);

    // Lyrics from the cache, else from LRCLIB (exact lookup, then search) under one token, then
    // cached. None when LRCLIB is not configured or nothing was found; lookup and cache-write
    // failures reach the caller after a warning line.
    std::optional<LyricsResult> searchLyricsHybrid(const std::string& title, const std::string& artistName,
                                                   const std::optional<std::string>& albumName,
                                                   std::optional<double> durationSeconds);
    static std::string lyricsKey(const std::string& title, const std::string& artistName,
                                 const std::optional<std::string>& albumName);

    // Key checks: one probe request each, never failing, never changing configurations.
    static std::string normalizedBearerToken(std::string_view token);
    static ProviderCheckOutcome validateTMDBToken(const std::string& token);
    static ProviderCheckOutcome validateOMDBKey(const std::string& key);
    static ProviderCheckOutcome validateLastFmKey(const std::string& key);
    static ProviderCheckOutcome validateYouTubeKey(const std::string& key);
    static ProviderCheckOutcome validateSubDLKey(const std::string& key);
    static ProviderCheckOutcome checkLRCLibAvailability();
    static ProviderValidationStatus validationStatus(const ProviderCheckOutcome& outcome);
    // Checks every configuration of a type that has a key check, in list order.
    std::vector<ProviderValidationResult> validateAllProviderKeys(
        const std::vector<ProviderConfiguration>& in) const;
    static std::set<ProviderType> configuredProviderTypes(const std::vector<ProviderConfiguration>& in);

    // One record of a title from the two services; the certification falls back to a TMDB
    // request when OMDb gave none. Never fails.
    std::optional<MovieMetadata> mergeMovieMetadata(const std::optional<MovieMetadata>& tmdb,
                                                    const std::optional<MovieMetadata>& omdb);
    std::optional<ShowMetadata> mergeShowMetadata(const std::optional<ShowMetadata>& tmdb,
                                                  const std::optional<ShowMetadata>& omdb);

    static std::optional<MovieMetadata> selectMovieResult(const std::vector<MovieMetadata>& results,
                                                          std::optional<int64_t> year);
    static std::optional<ShowMetadata> selectShowResult(const std::vector<ShowMetadata>& results,
                                                        std::optional<int64_t> year);
    static std::string movieSearchKey(const std::string& title, std::optional<int64_t> year);
    static std::string showSearchKey(const std::string& title, std::optional<int64_t> year);
    static std::string movieDetailsKey(const std::optional<std::string>& tmdbId,
                                       const std::optional<std::string>& omdbId);
    static std::string showDetailsKey(const std::optional<std::string>& tmdbId,
                                      const std::optional<std::string>& omdbId);

    // The session every service client of this manager is built with.
    const std::shared_ptr<const HttpClient>& urlSession() const { return urlSession_; }

    // The rate a type's limiter runs at: the configuration's rate when it is positive and finite,
    // else the type's default (a zero, negative or not-a-number rate would make waits endless).
    static double effectiveRate(ProviderType type, std::optional<double> configured);

  private:
    void loadProviders();
    void saveProviders();
    void refreshSnapshots();

    // The provider step shared by every lookup: the first configuration of the type (none: the
    // step is skipped silently), a new client with its key, one token, then the call. A failure
    // is logged as `failurePrefix` + its description and gives none.
    template <class Client, class Call>
    auto askService(ProviderType type, const std::string& failurePrefix, Call call)
        -> std::optional<decltype(call(std::declval<const Client&>()))>;
    template <class Record>
    std::optional<Record> hybridSearch(const std::string& key, const std::string& title,
                                       std::optional<int64_t> year);
    template <class Record>
    std::optional<Record> hybridDetails(const std::string& key, const std::optional<std::string>& tmdbId,
                                        const std::optional<std::string>& omdbId, bool bypassCache);
    template <class Record>
    std::optional<Record> mergeRecords(const std::optional<Record>& tmdb, const std::optional<Record>& omdb);

    Observable<std::vector<ProviderConfiguration>> providers_;
    mutable std::mutex configurationLock_;
    std::vector<ProviderConfiguration> snapshotProviders_;
    std::map<ProviderType, std::shared_ptr<RateLimiter>> snapshotRateLimiters_;
    UserDefaults& userDefaults_;
    std::shared_ptr<const HttpClient> urlSession_;
    std::filesystem::path cacheDirectory_;
    std::unique_ptr<MetadataCache> metadataCache_;
    AppLogger logger_{"ProviderManager"};
};

// A random identifier in upper-case canonical UUID text.
std::string newProviderIdentifier();

}  // namespace quillmoor
