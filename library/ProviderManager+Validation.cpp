// Probes of the configured service keys and their classification.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "library/MetadataServiceRequest.h"
#include "library/OMDBProvider.h"
#include "library/ProviderManager.h"

namespace quillmoor {
namespace {

constexpr const char* kValidatedKey = "API key validated successfully";

// The services' published addresses, the same the clients use.
constexpr const char* TMDBBase = "https://api.themoviedb.org";
constexpr const char* OMDBBase = OMDBProvider::kBaseURL;
constexpr const char* LastFmBase = "https://ws.audioscrobbler.com";
constexpr const char* YouTubeBase = "https://www.googleapis.com";
constexpr const char* SubDLBase = "https://api.subdl.com";

// One probe: a GET of the fixed service address. Transport failures come back as HttpError,
// whose text names the host only, never the query that carries the key.
HttpResponse probe(const std::string& url, HttpHeaders headers, std::chrono::milliseconds timeout) {
    return sendServiceGET(*HttpClient::shared(), url, std::move(headers), timeout);
}

constexpr std::chrono::seconds kDefaultTimeout{60};

std::optional<nlohmann::json> parsedObject(const std::string& body) {
    try {
        auto json = nlohmann::json::parse(body);
        if (json.is_object()) return json;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// A member of `json` when it exists with the JSON type `test` accepts.
template <class Test>
const nlohmann::json* member(const nlohmann::json& json, const char* name, Test test) {
    if (!json.is_object()) return nullptr;
    auto it = json.find(name);
    return it != json.end() && test(*it) ? &*it : nullptr;
}

bool isObject(const nlohmann::json& j) {
    return j.is_object();
}
bool isString(const nlohmann::json& j) {
    return j.is_string();
}
bool isInteger(const nlohmann::json& j) {
    return j.is_number_integer();
}

}  // namespace

std::string ProviderManager::normalizedBearerToken(std::string_view token) {
    std::string trimmed = trimmingWhitespaceAndNewlines(token);
    if (text::lowercase(trimmed.substr(0, std::min<std::size_t>(7, trimmed.size()))) == "bearer ") {
        trimmed = trimmingWhitespaceAndNewlines(std::string_view(trimmed).substr(7));
    }
    return trimmed;
}

ProviderCheckOutcome ProviderManager::validateTMDBToken(const std::string& token) {
    const std::string bare = normalizedBearerToken(token);
    if (bare.empty()) return {false, "API token is empty"};
    HttpResponse response;
    try {
        response =
            probe(std::string(TMDBBase) + "/3/authentication",
                  {{"Authorization", "Bearer " + bare}, {"Accept", "application/json"}}, kDefaultTimeout);
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    std::optional<bool> success;
    std::optional<std::string> statusText;
    bool decoded = false;
    if (auto body = parsedObject(response.body)) {
        try {
            success = optionalField<bool>(*body, "success");
            optionalField<int64_t>(*body, "status_code");
            statusText = optionalField<std::string>(*body, "status_message");
            decoded = true;
        } catch (const nlohmann::json::exception&) {
            success.reset();
            statusText.reset();
        }
    }
    if (statusText) {
        statusText = trimmingWhitespaceAndNewlines(*statusText);
        if (statusText->empty()) statusText.reset();
    }
    if (response.status == 200 && decoded && success == true)
        return {true, "API token validated successfully"};
    if (statusText) return {false, *statusText};
    if (response.status == 200) return {false, "TMDB returned an unexpected validation response"};
    if (response.status == 401) return {false, "TMDB rejected the API token (HTTP 401)"};
    return {false, "Validation failed with HTTP " + std::to_string(response.status)};
}

ProviderCheckOutcome ProviderManager::validateOMDBKey(const std::string& key) {
    HttpResponse response;
    try {
        response = probe(serviceURL(OMDBBase, "", {{"apikey", key}, {"s", "The Matrix"}, {"type", "movie"}}),
                         {}, kDefaultTimeout);
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    try {
        const auto body = parseServiceJSON(response.body);
        const auto status = requiredField<std::string>(body, "Response");
        const auto error = optionalField<std::string>(body, "Error");
        if (status == "True") return {true, kValidatedKey};
        return {false, error.value_or("Invalid API key")};
    } catch (const nlohmann::json::exception& error) {
        return {false, error.what()};
    }
}

ProviderCheckOutcome ProviderManager::validateLastFmKey(const std::string& key) {
    HttpResponse response;
    try {
        response = probe(serviceURL(LastFmBase, "/2.0/",
                                    {{"method", "artist.getinfo"},
                                     {"artist", "Radiohead"},
                                     {"api_key", key},
                                     {"format", "json"}}),
                         {}, kDefaultTimeout);
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    // An error answer names the problem; anything else that is not a readable success cannot
    // tell whether the key is good, so it is never taken as a valid key.
    const auto unexpected = "Unexpected response from Last.fm (HTTP " + std::to_string(response.status) + ")";
    const auto body = parsedObject(response.body);
    if (!body) return {false, unexpected};
    try {
        const auto error = optionalField<int64_t>(*body, "error");
        const auto message = optionalField<std::string>(*body, "message");
        if (error) return {false, message.value_or("Invalid API key")};
    } catch (const nlohmann::json::exception&) {
        return {false, unexpected};
    }
    if (!response.isSuccess()) return {false, unexpected};
    return {true, kValidatedKey};
}

ProviderCheckOutcome ProviderManager::validateYouTubeKey(const std::string& key) {
    HttpResponse response;
    try {
        response = probe(serviceURL(YouTubeBase, "/youtube/v3/channels",
                                    {{"part", "snippet"}, {"id", "UC_x5XG1OV2P6uZZ5FSM9Ttw"}, {"key", key}}),
                         {}, kDefaultTimeout);
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    const auto body = parsedObject(response.body);
    switch (response.status) {
        case 403: {
            const nlohmann::json* error = body ? member(*body, "error", isObject) : nullptr;
            const nlohmann::json* errors =
                error ? member(*error, "errors",
                               [](const nlohmann::json& j) { return j.is_array() && !j.empty(); })
                      : nullptr;
            bool allObjects = errors != nullptr;
            if (errors) {
                for (const auto& entry : *errors) allObjects = allObjects && entry.is_object();
            }
            const nlohmann::json* reason = allObjects ? member(errors->front(), "reason", isString) : nullptr;
            if (reason && (*reason == "quotaExceeded" || *reason == "dailyLimitExceeded")) {
                return {false, "YouTube API quota exceeded. Try again later."};
            }
            return {false,
                    "YouTube API key is invalid or the YouTube Data API v3 is not enabled for this project"};
        }
        case 400:
            return {false, "Invalid API key format"};
        case 200: {
            const nlohmann::json* items =
                body ? member(*body, "items",
                              [](const nlohmann::json& j) {
                                  return j.is_array() && !j.empty() &&
                                         std::all_of(j.begin(), j.end(),
                                                     [](const nlohmann::json& e) { return e.is_object(); });
                              })
                     : nullptr;
            if (items) return {true, kValidatedKey};
            return {false, "Unexpected response from YouTube API"};
        }
        default:
            return {false, "Validation failed with HTTP " + std::to_string(response.status)};
    }
}

ProviderCheckOutcome ProviderManager::validateSubDLKey(const std::string& key) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(key);
    if (trimmed.empty()) return {false, "API key is empty"};
    HttpResponse response;
    try {
        response = probe(std::string(SubDLBase) + "/api/v2/me", {{"Authorization", "Bearer " + trimmed}},
                         std::chrono::seconds(15));
    } catch (const std::exception& error) {
        return {false, std::string("Network error: ") + error.what()};
    }
    if (response.status == 401 || response.status == 403) {
        return {false, "SubDL rejected the API key (HTTP " + std::to_string(response.status) +
                           "). Check the key in your SubDL account panel."};
    }
    if (response.status != 200) return {false, "SubDL returned HTTP " + std::to_string(response.status)};
    std::vector<std::string> details;
    if (const auto body = parsedObject(response.body)) {
        if (const auto* plan = member(*body, "plan", isObject)) {
            if (const auto* name = member(*plan, "name", isString))
                details.push_back("plan " + name->get<std::string>());
        }
        if (const auto* usage = member(*body, "usage", isObject)) {
            for (const char* kind : {"search", "downloads"}) {
                const auto* entry = member(*usage, kind, isObject);
                const auto* remaining = entry ? member(*entry, "remaining", isInteger) : nullptr;
                if (remaining) {
                    details.push_back(std::to_string(remaining->get<int64_t>()) +
                                      (std::string_view(kind) == "search" ? " searches remaining"
                                                                          : " downloads remaining"));
                }
            }
        }
    }
    if (details.empty()) return {true, "API key is valid."};
    std::string message = "API key is valid: ";
    for (std::size_t i = 0; i < details.size(); ++i) message += (i ? ", " : "") + details[i];
    return {true, message + "."};
}

ProviderCheckOutcome ProviderManager::checkLRCLibAvailability() {
    HttpResponse response;
    try {
        response =
            probe(serviceURL(LRCLibProvider::kBaseURL, "/api/search", {{"track_name", "Test"}}),
                  {{"User-Agent", kMetadataUserAgent}, {"Accept", "application/json"}}, kDefaultTimeout);
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    if (response.status == 200) return {true, "LRCLib service is available"};
    return {false, "LRCLib returned HTTP " + std::to_string(response.status)};
}

ProviderValidationStatus ProviderManager::validationStatus(const ProviderCheckOutcome& outcome) {
    if (outcome.isValid) return ProviderValidationStatus::valid;
    static const char* const kInconclusive[] = {"quota",
                                                "rate limit",
                                                "request limit",
                                                "daily limit",
                                                "network",
                                                "timed out",
                                                "timeout",
                                                "offline",
                                                "connection",
                                                "temporarily",
                                                "unavailable",
                                                "unexpected response",
                                                "invalid response",
                                                "failed to build",
                                                "http 429",
                                                "http 500",
                                                "http 502",
                                                "http 503",
                                                "http 504"};
    static const char* const kCredential[] = {
        "invalid api",  "invalid token", "api key is empty", "api token is empty",          "rejected",
        "unauthorized", "http 401",      "http 403",         "not enabled for this project"};
    const std::string lowered = text::lowercase(outcome.message);
    const auto holdsAny = [&](const auto& markers) {
        return std::any_of(std::begin(markers), std::end(markers),
                           [&](const char* marker) { return lowered.find(marker) != std::string::npos; });
    };
    if (holdsAny(kInconclusive)) return ProviderValidationStatus::inconclusive;
    if (holdsAny(kCredential)) return ProviderValidationStatus::credentialInvalid;
    return ProviderValidationStatus::inconclusive;
}

std::vector<ProviderValidationResult> ProviderManager::validateAllProviderKeys(
    const std::vector<ProviderConfiguration>& in) const {
    std::vector<const ProviderConfiguration*> selected;
    for (const auto& configuration : in) {
        switch (configuration.type) {
            case ProviderType::tmdb:
            case ProviderType::omdb:
            case ProviderType::lastfm:
            case ProviderType::youtube:
            case ProviderType::subdl:
                selected.push_back(&configuration);
                break;
            default:
                break;
        }
    }
    std::vector<ProviderValidationResult> results;
    if (selected.empty()) return results;
    const auto start = std::chrono::steady_clock::now();
    logger_.info("Starting provider API key validation: providers=" + std::to_string(selected.size()));
    int failures = 0;
    for (const ProviderConfiguration* configuration : selected) {
        ProviderCheckOutcome outcome;
        switch (configuration->type) {
            case ProviderType::tmdb:
                outcome = validateTMDBToken(configuration->apiKey);
                break;
            case ProviderType::omdb:
                outcome = validateOMDBKey(configuration->apiKey);
                break;
            case ProviderType::lastfm:
                outcome = validateLastFmKey(configuration->apiKey);
                break;
            case ProviderType::youtube:
                outcome = validateYouTubeKey(configuration->apiKey);
                break;
            default:
                outcome = validateSubDLKey(configuration->apiKey);
                break;
        }
        const auto status = validationStatus(outcome);
        if (status != ProviderValidationStatus::valid) ++failures;
        results.push_back(
            {configuration->type, std::string(displayName(configuration->type)), status, outcome.message});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[160];
    std::snprintf(line, sizeof line,
                  "Provider API key validation complete: providers=%d failures=%d duration=%.2fs",
                  static_cast<int>(selected.size()), failures, seconds);
    logger_.info(line);
    return results;
}

std::set<ProviderType> ProviderManager::configuredProviderTypes(
    const std::vector<ProviderConfiguration>& in) {
    std::set<ProviderType> types;
    for (const auto& configuration : in) types.insert(configuration.type);
    return types;
}

}  // namespace quillmoor
