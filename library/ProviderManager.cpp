#include "library/ProviderManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/SharedUtilities.h"
#include "foundation/TemporaryReportFile.h"
#include "library/MetadataServiceRequest.h"

namespace quillmoor {
namespace {

struct TypeInfo {
    ProviderType type;
    std::string_view raw;
    std::string_view display;
};

constexpr TypeInfo kTypes[] = {
    {ProviderType::tmdb, "tmdb", "TMDB"},
    {ProviderType::omdb, "omdb", "OMDB"},
    {ProviderType::musicbrainz, "musicbrainz", "MusicBrainz"},
    {ProviderType::lastfm, "lastfm", "Last.fm"},
    {ProviderType::lrclib, "lrclib", "LRCLib"},
    {ProviderType::youtube, "youtube", "YouTube"},
    {ProviderType::subdl, "subdl", "SubDL"},
    {ProviderType::openSubtitles, "opensubtitles", "OpenSubtitles"},
};

const TypeInfo& info(ProviderType type) {
    return kTypes[static_cast<int>(type)];
}

// Upper-case canonical form of a UUID text (8-4-4-4-12 hexadecimal digits), or none.
std::optional<std::string> canonicalUUID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace) {
            if (out[i] != '-') return std::nullopt;
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
        }
    }
    return out;
}

}  // namespace

const std::vector<ProviderType>& allProviderTypes() {
    static const std::vector<ProviderType> types = [] {
        std::vector<ProviderType> out;
        for (const auto& entry : kTypes) out.push_back(entry.type);
        return out;
    }();
    return types;
}

std::string_view rawValue(ProviderType type) {
    return info(type).raw;
}
std::string_view displayName(ProviderType type) {
    return info(type).display;
}

std::optional<ProviderType> providerTypeFromRawValue(std::string_view raw) {
    for (const auto& entry : kTypes) {
        if (entry.raw == raw) return entry.type;
    }
    return std::nullopt;
}

double defaultRequestsPerSecond(ProviderType type) {
    return type == ProviderType::tmdb ? 4.0 : 1.0;
}

std::string newProviderIdentifier() {
    return randomUppercaseUUID();
}

void to_json(nlohmann::json& json, const ProviderConfiguration& value) {
    json = {{"id", value.id}, {"type", std::string(rawValue(value.type))}, {"apiKey", value.apiKey}};
    if (value.requestsPerSecond) json["requestsPerSecond"] = *value.requestsPerSecond;
    if (value.username) json["username"] = *value.username;
}

void from_json(const nlohmann::json& json, ProviderConfiguration& value) {
    const auto id = canonicalUUID(requiredField<std::string>(json, "id"));
    if (!id) throw nlohmann::json::other_error::create(501, "malformed provider identifier", &json);
    const auto type = providerTypeFromRawValue(requiredField<std::string>(json, "type"));
    if (!type) throw nlohmann::json::other_error::create(501, "unknown provider type", &json);
    value.id = *id;
    value.type = *type;
    value.apiKey = requiredField<std::string>(json, "apiKey");
    value.requestsPerSecond = optionalField<double>(json, "requestsPerSecond");
    value.username = optionalField<std::string>(json, "username");
}

ProviderManager::ProviderManager(UserDefaults& userDefaults,
                                 std::optional<std::filesystem::path> cacheDirectory,
                                 std::shared_ptr<const HttpClient> urlSession)
    : userDefaults_(userDefaults), urlSession_(std::move(urlSession)) {
    if (cacheDirectory) {
        cacheDirectory_ = *cacheDirectory;
    } else {
        cacheDirectory_ = directoryURL(SearchPathDirectory::applicationSupport,
                                       SearchPathDomainMask::userDomainMask, "ProviderManager-AppSupport") /
                          "Quillmoor" / "metadata-cache";
        std::error_code ec;
        std::filesystem::create_directories(cacheDirectory_, ec);
    }
    metadataCache_ = std::make_unique<MetadataCache>(cacheDirectory_);
    loadProviders();
    refreshSnapshots();
}

void ProviderManager::loadProviders() {
    const auto stored = userDefaults_.objectForKey(kProvidersKey);
    if (stored) {
        try {
            if (!stored->is_string()) throw std::runtime_error("not a data value");
            auto list =
                nlohmann::json::parse(stored->get<std::string>()).get<std::vector<ProviderConfiguration>>();
            const auto count = list.size();
            providers_.set(std::move(list));
            logger_.info("Loaded " + std::to_string(count) + " provider(s)");
            return;
        } catch (const std::exception&) {
            // Kept aside so the keys in it are not lost when the next change stores a new list.
            // Neither the value nor the decoder's text (which may quote it) is logged.
            userDefaults_.set(kUnreadableProvidersKey, *stored);
            logger_.warning("The stored provider list could not be read; a copy was kept under " +
                            std::string(kUnreadableProvidersKey));
        }
    }
    logger_.debug("No saved providers found");
}

void ProviderManager::saveProviders() {
    std::string data;
    try {
        data = nlohmann::json(providers_.get()).dump();
    } catch (const std::exception&) {
        logger_.error("Failed to encode providers");
        return;
    }
    userDefaults_.set(kProvidersKey, data);
    logger_.debug("Saved " + std::to_string(providers_.get().size()) + " provider(s)");
}

double ProviderManager::effectiveRate(ProviderType type, std::optional<double> configured) {
    // The upper bound keeps twice the rate inside a 64-bit bucket capacity.
    if (configured && std::isfinite(*configured) && *configured > 0 && *configured < 1e15) return *configured;
    return defaultRequestsPerSecond(type);
}

void ProviderManager::refreshSnapshots() {
    const auto current = providers_.get();
    std::map<ProviderType, std::shared_ptr<RateLimiter>> limiters;
    for (ProviderType type : allProviderTypes()) {
        const auto configurations = providerConfigurations(type, current);
        const std::optional<double> configured =
            configurations.empty() ? std::nullopt : configurations.front().requestsPerSecond;
        limiters[type] = std::make_shared<RateLimiter>(effectiveRate(type, configured));
    }
    std::lock_guard lock(configurationLock_);
    snapshotProviders_ = current;
    snapshotRateLimiters_ = std::move(limiters);
}

void ProviderManager::addProvider(const ProviderConfiguration& configuration) {
    auto list = providers_.get();
    list.push_back(configuration);
    providers_.set(std::move(list));
    saveProviders();
    refreshSnapshots();
    logger_.info("Added provider: " + std::string(rawValue(configuration.type)) +
                 " (id: " + configuration.id + ")");
}

void ProviderManager::removeProvider(std::string_view id) {
    const std::string canonical = canonicalUUID(id).value_or(std::string(id));
    auto list = providers_.get();
    std::erase_if(list,
                  [&](const ProviderConfiguration& configuration) { return configuration.id == canonical; });
    providers_.set(std::move(list));
    saveProviders();
    refreshSnapshots();
    logger_.info("Removed provider with id: " + canonical);
}

std::vector<ProviderConfiguration> ProviderManager::providersSnapshot() const {
    std::lock_guard lock(configurationLock_);
    return snapshotProviders_;
}

std::shared_ptr<RateLimiter> ProviderManager::rateLimiter(ProviderType type) const {
    std::lock_guard lock(configurationLock_);
    auto it = snapshotRateLimiters_.find(type);
    return it == snapshotRateLimiters_.end() ? nullptr : it->second;
}

std::vector<ProviderConfiguration> ProviderManager::providerConfigurations(
    ProviderType type, const std::vector<ProviderConfiguration>& in) {
    std::vector<ProviderConfiguration> out;
    for (const auto& configuration : in) {
        if (configuration.type == type) out.push_back(configuration);
    }
    return out;
}

}  // namespace quillmoor
