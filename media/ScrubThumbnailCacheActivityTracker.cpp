#include "media/ScrubThumbnailCacheActivityTracker.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/AtomicFile.h"
#include "foundation/SharedUtilities.h"

namespace quillmoor {

namespace {

void sortByPath(std::vector<ScrubThumbnailCacheFailure>& failures) {
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& left, const auto& right) { return left.path < right.path; });
}

}  // namespace

nlohmann::ordered_json ScrubThumbnailCacheActivityTracker::PersistedState::toJSON() const {
    nlohmann::ordered_json json = {{"snapshot", snapshot.toJSON()}};
    if (lastActivityAt) json["lastActivityAt"] = scrubSecondsSinceReferenceDate(*lastActivityAt);
    if (lastStatusMessage) json["lastStatusMessage"] = *lastStatusMessage;
    return json;
}

ScrubThumbnailCacheActivityTracker::PersistedState
ScrubThumbnailCacheActivityTracker::PersistedState::fromJSON(const nlohmann::json& json) {
    PersistedState state;
    state.snapshot = ScrubThumbnailCacheSnapshot::fromJSON(json.at("snapshot"));
    if (auto it = json.find("lastActivityAt"); it != json.end() && !it->is_null()) {
        state.lastActivityAt = scrubDateFromReferenceSeconds(it->get<double>());
    }
    if (auto it = json.find("lastStatusMessage"); it != json.end() && !it->is_null()) {
        state.lastStatusMessage = it->get<std::string>();
    }
    return state;
}

std::filesystem::path ScrubThumbnailCacheActivityTracker::defaultFailuresFile() {
    const auto support = directoryURL(SearchPathDirectory::applicationSupport,
                                      SearchPathDomainMask::userDomainMask, "ScrubThumbnailCache-AppSupport");
    return support / "Quillmoor" / kFailuresFileName;
}

ScrubThumbnailCacheActivityTracker::ScrubThumbnailCacheActivityTracker(UserDefaults& defaults,
                                                                       std::filesystem::path failuresFile,
                                                                       Now now)
    : defaults_(defaults), failuresFile_(std::move(failuresFile)), now_(std::move(now)) {
    if (defaults_.hasKey(kEnabledKey)) isEnabled.set(defaults_.boolForKey(kEnabledKey));
    defaults_.removeObject(kPausedKey);

    if (auto stored = defaults_.objectForKey(kStateKey)) {
        try {
            // The state is kept as a JSON object; a text holding the JSON is read as well.
            const auto json =
                stored->is_string() ? nlohmann::json::parse(stored->get<std::string>()) : *stored;
            const auto state = PersistedState::fromJSON(json);
            snapshot.set(state.snapshot);
            lastActivityAt.set(state.lastActivityAt);
            const auto normalized = normalizedStatusMessage(state.lastStatusMessage);
            lastStatusMessage.set(normalized);
            if (normalized != state.lastStatusMessage) persistState();
        } catch (const std::exception&) {
            // Undecodable state is ignored and left in place.
        }
    }

    failureResults.set(loadFailureResults());
    const auto failureCount = static_cast<int64_t>(failureResults.get().size());
    if (snapshot.get().failedVideos != failureCount) {
        setFailedVideos(failureCount);
        persistState();
    }
}

std::optional<std::string> ScrubThumbnailCacheActivityTracker::normalizedStatusMessage(
    const std::optional<std::string>& message) {
    if (!message || message->empty() || message->starts_with("Waiting for ")) return std::nullopt;
    static constexpr std::array<std::string_view, 6> kTransient = {
        kDisabledStatus,  "Paused",        "Scrub thumbnail cache paused with pending work",
        kCancelledStatus, kScanningStatus, kCheckingStatus,
    };
    if (std::find(kTransient.begin(), kTransient.end(), *message) != kTransient.end()) return std::nullopt;
    return message;
}

void ScrubThumbnailCacheActivityTracker::persistState() {
    PersistedState state{snapshot.get(), lastActivityAt.get(),
                         normalizedStatusMessage(lastStatusMessage.get())};
    try {
        defaults_.set(kStateKey, nlohmann::json::parse(state.toJSON().dump()));
    } catch (const std::exception&) {
        // Nothing is stored when the state cannot be encoded.
    }
}

void ScrubThumbnailCacheActivityTracker::beginRun(const ScrubThumbnailCacheSnapshot& newSnapshot,
                                                  std::string statusMessage) {
    snapshot.set(newSnapshot);
    failureResults.set({});
    saveFailureResults();
    isPaused.set(false);
    isRunning.set(true);
    currentPath.set(std::nullopt);
    lastStatusMessage.set(std::move(statusMessage));
    lastActivityAt.set(now_());
}

void ScrubThumbnailCacheActivityTracker::endRun(const ScrubThumbnailCacheSnapshot& newSnapshot,
                                                std::string statusMessage) {
    snapshot.set(newSnapshot);
    isPaused.set(false);
    isRunning.set(false);
    currentPath.set(std::nullopt);
    lastStatusMessage.set(std::move(statusMessage));
    lastActivityAt.set(now_());
    persistState();
}

void ScrubThumbnailCacheActivityTracker::setEnabled(bool enabled) {
    isEnabled.set(enabled);
    isPaused.set(false);
    defaults_.set(kEnabledKey, enabled);
    defaults_.removeObject(kPausedKey);
    if (enabled && lastStatusMessage.get() == std::optional<std::string>(kDisabledStatus)) {
        lastStatusMessage.set(std::nullopt);
        persistState();
    }
}

void ScrubThumbnailCacheActivityTracker::pause() {
    if (!isEnabled.get()) return;
    isPaused.set(true);
    isRunning.set(false);
    currentPath.set(std::nullopt);
    lastStatusMessage.set(std::string(kIdleStatus));
    lastActivityAt.set(now_());
    defaults_.removeObject(kPausedKey);
    persistState();
}

void ScrubThumbnailCacheActivityTracker::resume() {
    if (!isEnabled.get()) return;
    isPaused.set(false);
    defaults_.removeObject(kPausedKey);
    if (onResume) onResume();
}

void ScrubThumbnailCacheActivityTracker::recordFailure(std::string path, std::string errorDescription,
                                                       int64_t cachedThumbnails, int64_t missingThumbnails,
                                                       int64_t generatedThumbnails) {
    ScrubThumbnailCacheFailure failure{std::move(path),  std::move(errorDescription), now_(),
                                       cachedThumbnails, missingThumbnails,           generatedThumbnails};
    auto failures = failureResults.get();
    auto existing = std::find_if(failures.begin(), failures.end(),
                                 [&](const auto& entry) { return entry.path == failure.path; });
    if (existing != failures.end()) {
        *existing = std::move(failure);
    } else {
        failures.push_back(std::move(failure));
    }
    sortByPath(failures);
    failureResults.set(std::move(failures));
    saveFailureResults();
}

void ScrubThumbnailCacheActivityTracker::removeFailure(const std::string& path) {
    auto failures = failureResults.get();
    const auto before = failures.size();
    std::erase_if(failures, [&](const auto& entry) { return entry.path == path; });
    if (failures.size() == before) return;
    const auto count = static_cast<int64_t>(failures.size());
    failureResults.set(std::move(failures));
    setFailedVideos(count);
    saveFailureResults();
    persistState();
}

void ScrubThumbnailCacheActivityTracker::clearFailures() {
    if (failureResults.get().empty() && snapshot.get().failedVideos < 1) return;
    failureResults.set({});
    setFailedVideos(0);
    deleteFailureResultsFile();
    persistState();
}

void ScrubThumbnailCacheActivityTracker::setFailedVideos(int64_t count) {
    auto updated = snapshot.get();
    updated.failedVideos = count;
    snapshot.set(updated);
}

void ScrubThumbnailCacheActivityTracker::saveFailureResults() {
    const auto failures = failureResults.get();
    if (failures.empty()) {
        deleteFailureResultsFile();
        return;
    }
    try {
        std::filesystem::create_directories(failuresFile_.parent_path());
        nlohmann::json array = nlohmann::json::array();
        for (const auto& failure : failures) array.push_back(failure.toJSON());
        // nlohmann::json objects keep their keys sorted, as the file's form asks.
        AtomicFile::write(failuresFile_, array.dump(2) + "\n");
    } catch (const std::exception&) {
        // A failed write leaves the list in memory as it is.
    }
}

std::vector<ScrubThumbnailCacheFailure> ScrubThumbnailCacheActivityTracker::loadFailureResults() const {
    std::error_code error;
    if (!std::filesystem::exists(failuresFile_, error)) return {};
    try {
        std::ifstream stream(failuresFile_, std::ios::binary);
        if (!stream) return {};
        std::ostringstream bytes;
        bytes << stream.rdbuf();
        const auto json = nlohmann::json::parse(bytes.str());
        if (!json.is_array()) return {};
        std::vector<ScrubThumbnailCacheFailure> failures;
        for (const auto& entry : json) failures.push_back(ScrubThumbnailCacheFailure::fromJSON(entry));
        sortByPath(failures);
        return failures;
    } catch (const std::exception&) {
        return {};
    }
}

void ScrubThumbnailCacheActivityTracker::deleteFailureResultsFile() {
    std::error_code error;
    std::filesystem::remove(failuresFile_, error);
}

}  // namespace quillmoor
