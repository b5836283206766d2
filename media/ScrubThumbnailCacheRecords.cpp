#include "media/ScrubThumbnailCacheRecords.h"

#include <cmath>
#include <ctime>
#include <functional>
#include <stdexcept>

#include "foundation/FileLogWriter.h"
#include "foundation/UUID.h"

namespace quillmoor {

double scrubSecondsSinceReferenceDate(ScrubClock::time_point time) {
    return FileLogWriter::secondsSinceReferenceDate(time);
}

ScrubClock::time_point scrubDateFromReferenceSeconds(double seconds) {
    const auto sinceEpoch =
        std::chrono::duration<double>(seconds + static_cast<double>(FileLogWriter::kReferenceDateOffset));
    return ScrubClock::time_point(std::chrono::duration_cast<ScrubClock::duration>(sinceEpoch));
}

std::string formatInternetDateTime(ScrubClock::time_point time) {
    const std::time_t seconds = ScrubClock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

ScrubClock::time_point parseInternetDateTime(const std::string& text) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (end == nullptr || *end != '\0') throw std::invalid_argument("not an internet date-time: " + text);
    return ScrubClock::from_time_t(timegm(&parts));
}

ScrubThumbnailCacheRunRequest ScrubThumbnailCacheRunRequest::make(std::string trigger) {
    return {randomUUIDString(), std::move(trigger), ScrubClock::now()};
}

nlohmann::ordered_json ScrubThumbnailCacheSnapshot::toJSON() const {
    nlohmann::ordered_json json = {
        {"eligibleVideos", eligibleVideos},     {"completeVideos", completeVideos},
        {"pendingVideos", pendingVideos},       {"failedVideos", failedVideos},
        {"skippedVideos", skippedVideos},       {"totalThumbnails", totalThumbnails},
        {"cachedThumbnails", cachedThumbnails}, {"generatedThumbnails", generatedThumbnails},
    };
    if (lastRunAt) json["lastRunAt"] = scrubSecondsSinceReferenceDate(*lastRunAt);
    return json;
}

ScrubThumbnailCacheSnapshot ScrubThumbnailCacheSnapshot::fromJSON(const nlohmann::json& json) {
    auto counter = [&json](const char* key) {
        const auto& value = json.at(key);
        if (!value.is_number_integer())
            throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &value);
        return value.get<int64_t>();
    };
    ScrubThumbnailCacheSnapshot snapshot;
    snapshot.eligibleVideos = counter("eligibleVideos");
    snapshot.completeVideos = counter("completeVideos");
    snapshot.pendingVideos = counter("pendingVideos");
    snapshot.failedVideos = counter("failedVideos");
    snapshot.skippedVideos = counter("skippedVideos");
    snapshot.totalThumbnails = counter("totalThumbnails");
    snapshot.cachedThumbnails = counter("cachedThumbnails");
    snapshot.generatedThumbnails = counter("generatedThumbnails");
    if (auto it = json.find("lastRunAt"); it != json.end() && !it->is_null()) {
        snapshot.lastRunAt = scrubDateFromReferenceSeconds(it->get<double>());
    }
    return snapshot;
}

std::string ScrubThumbnailCacheFailure::countsSummary() const {
    std::string summary =
        std::to_string(cachedThumbnails) + " cached \u2022 " + std::to_string(missingThumbnails) + " missing";
    if (generatedThumbnails > 0)
        summary += " \u2022 " + std::to_string(generatedThumbnails) + " generated before failure";
    return summary;
}

nlohmann::json ScrubThumbnailCacheFailure::toJSON() const {
    return {
        {"path", path},
        {"errorDescription", errorDescription},
        {"failedAt", formatInternetDateTime(failedAt)},
        {"cachedThumbnails", cachedThumbnails},
        {"missingThumbnails", missingThumbnails},
        {"generatedThumbnails", generatedThumbnails},
    };
}

ScrubThumbnailCacheFailure ScrubThumbnailCacheFailure::fromJSON(const nlohmann::json& json) {
    ScrubThumbnailCacheFailure failure;
    failure.path = json.at("path").get<std::string>();
    failure.errorDescription = json.at("errorDescription").get<std::string>();
    failure.failedAt = parseInternetDateTime(json.at("failedAt").get<std::string>());
    failure.cachedThumbnails = json.at("cachedThumbnails").get<int64_t>();
    failure.missingThumbnails = json.at("missingThumbnails").get<int64_t>();
    failure.generatedThumbnails = json.at("generatedThumbnails").get<int64_t>();
    return failure;
}

std::size_t ScrubThumbnailCacheFailureHash::operator()(const ScrubThumbnailCacheFailure& failure) const {
    std::size_t hash = std::hash<std::string>{}(failure.path);
    auto mix = [&hash](std::size_t value) {
        hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    };
    mix(std::hash<std::string>{}(failure.errorDescription));
    mix(std::hash<ScrubClock::rep>{}(failure.failedAt.time_since_epoch().count()));
    mix(std::hash<int64_t>{}(failure.cachedThumbnails));
    mix(std::hash<int64_t>{}(failure.missingThumbnails));
    mix(std::hash<int64_t>{}(failure.generatedThumbnails));
    return hash;
}

}  // namespace quillmoor
