#include "RecordingProcessors.h"

#include <algorithm>
#include <chrono>

#include "library/MetadataRecords.h"

namespace quillmoor::test {
namespace {

std::string text(std::optional<int> value) {
    return value ? std::to_string(*value) : "-";
}

std::string joined(const std::vector<std::string>& titles) {
    std::string out;
    for (const auto& title : titles) out += (out.empty() ? "" : ";") + title;
    return out;
}

}  // namespace

void RecordingProcessors::record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
}

void RecordingProcessors::processMovieFile(const std::string& fileURL, const std::vector<std::string>& titles,
                                           std::optional<int> year, const std::optional<std::string>& imdbId,
                                           const MediaFile& existingMediaFile) {
    record("movie " + fileURL + " | " + joined(titles) + " | " + text(year) + " | " + imdbId.value_or("-") +
           (existingMediaFile.id ? "" : " | no row id"));
    std::unique_lock lock(mutex_);
    if (!holding_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
}

InferredMusicMetadata RecordingProcessors::inferMusicMetadata(const std::string& filePath, const std::string&,
                                                              const std::string& relativePath) {
    record("infer music " + filePath + " | " + relativePath);
    return {"Artist", "Album", "Title", 1, std::nullopt, 1.0, std::nullopt, std::nullopt};
}

void RecordingProcessors::processMusicFile(const std::string& fileURL, const std::string&,
                                           const std::string& relativePath,
                                           const InferredMusicMetadata& metadata) {
    record("music " + fileURL + " | " + relativePath + " | " + metadata.artist + " | " + metadata.title);
}

void RecordingProcessors::processTVShowFile(const std::string& fileURL, const std::string& showName,
                                            std::optional<int> year, int season, int episode,
                                            const MediaFile& existingMediaFile) {
    record("episode " + fileURL + " | " + showName + " | " + text(year) + " | " + std::to_string(season) +
           " | " + std::to_string(episode) + (existingMediaFile.id ? "" : " | no row id"));
}

std::vector<EpisodeMetadata> RecordingProcessors::fetchSeasonMetadata(int64_t, int, const std::string&) {
    return {};
}

void RecordingProcessors::processYouTubeFile(const std::string& fileURL,
                                             const std::string& sourceLocationFolder, const MediaFile&,
                                             std::stop_token) {
    record("youtube " + fileURL + " | " + sourceLocationFolder);
}

void RecordingProcessors::processBlurayDisc(const std::string& discPath, LocationType locationType) {
    record("bluray " + discPath + " | " + std::string(rawValue(locationType)));
}

void RecordingProcessors::performMetadataBackfill(std::stop_token) {
    record("backfill");
}

void RecordingProcessors::resetForScan() {
    std::lock_guard lock(mutex_);
    ++resets_;
}

std::vector<std::string> RecordingProcessors::sortedCalls() const {
    std::lock_guard lock(mutex_);
    auto calls = calls_;
    std::sort(calls.begin(), calls.end());
    return calls;
}

void RecordingProcessors::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int RecordingProcessors::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

void RecordingProcessors::holdMovies() {
    std::lock_guard lock(mutex_);
    holding_ = true;
    held_ = false;
}

void RecordingProcessors::releaseMovies() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
}

bool RecordingProcessors::waitUntilMovieHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
}

}  // namespace quillmoor::test
