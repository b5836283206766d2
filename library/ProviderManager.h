#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/AppLogger.h"
#include "foundation/Observable.h"
#include "foundation/UserDefaults.h"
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
                    std::optional<std::filesystem::path> cacheDirectory = std::nullopt);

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

    // The rate a type's limiter runs at: the configuration's rate when it is positive and finite,
    // else the type's default (a zero, negative or not-a-number rate would make waits endless).
    static double effectiveRate(ProviderType type, std::optional<double> configured);

  private:
    void loadProviders();
    void saveProviders();
    void refreshSnapshots();

    Observable<std::vector<ProviderConfiguration>> providers_;
    mutable std::mutex configurationLock_;
    std::vector<ProviderConfiguration> snapshotProviders_;
    std::map<ProviderType, std::shared_ptr<RateLimiter>> snapshotRateLimiters_;
    UserDefaults& userDefaults_;
    std::filesystem::path cacheDirectory_;
    std::unique_ptr<MetadataCache> metadataCache_;
    AppLogger logger_{"ProviderManager"};
};

// A random identifier in upper-case canonical UUID text.
std::string newProviderIdentifier();

}  // namespace quillmoor
