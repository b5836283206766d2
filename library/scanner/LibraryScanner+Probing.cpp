#include <thread>

#include "library/scanner/LibraryScanner.h"
#include "media/GStreamerMetadataExtractor.h"
#include "store/DataStore.h"

namespace quillmoor {

FileMetadataProber::BatchCounters LibraryScanner::probeFileBatch(
    const std::vector<MediaFile>& files, int64_t processedBefore, int64_t,
    const std::function<void(int64_t, const std::string&)>& onResult) {
    FileMetadataProber::BatchCounters counters;
    if (files.empty()) return counters;
    FileMetadataProber::Context context{*collaborators_.dataStore, *collaborators_.pathMapper,
                                        *collaborators_.metadataExtractor, collaborators_.probeTimeLimit,
                                        [this](const MediaFile& file) { return takeProbedThisScan(file); }};
    std::size_t nextIndex = 0;
    // One probe at a time, strictly in list order; unresolvable files are recorded, not deferred.
    FileMetadataProber::probeFiles(1, files, nextIndex, context, FileMetadataProber::Options{}, counters,
                                   [&](int64_t results, const std::string& path) {
                                       if (onResult) onResult(processedBefore + results, path);
                                   });
    return counters;
}

std::optional<pb::FileMetadataResponse> LibraryScanner::takeProbedThisScan(const MediaFile& file) {
    std::lock_guard lock(probedMutex_);
    auto found = probedThisScan_.find(FileKey{file.locationId, file.path});
    if (found == probedThisScan_.end()) return std::nullopt;
    pb::FileMetadataResponse response = std::move(found->second);
    probedThisScan_.erase(found);
    return response;
}

void LibraryScanner::refreshFailedFileMetadataProbeCount() {
    int64_t count = 0;
    try {
        count = collaborators_.dataStore->countFileMetadataRows(FileMetadataSelection::failedProbes);
    } catch (const std::exception&) {
        count = 0;
    }
    failedFileMetadataProbeCount.set(count);
}

void LibraryScanner::performPostScanFileMetadataProbing(std::stop_token stop) {
    int64_t total = 0;
    try {
        total = collaborators_.dataStore->countFileMetadataProbeCandidates();
    } catch (const std::exception&) {
        total = 0;
    }
    if (total < 1) {
        refreshFailedFileMetadataProbeCount();
        return;
    }
    logger_.info("Starting post-scan file metadata probing: " + std::to_string(total) + " file(s)");
    int64_t processed = 0;
    auto finish = [&] {
        logger_.info("Post-scan file metadata probing complete: processed=" + std::to_string(processed));
    };
    if (stop.stop_requested()) return finish();

    auto publish = [&](int64_t n, const std::string& path) {
        const int64_t shown = std::min(n, total);
        if (shown >= 1 && (n >= total || shown % 100 == 0))
            currentProgress.publish(
                ScanProgress{path, shown, total, false, std::string(kReadingFileMetadataStatus)});
    };
    while (true) {
        std::vector<MediaFile> candidates;
        try {
            candidates = collaborators_.dataStore->getFileMetadataProbeCandidates(kProbeBatchSize);
        } catch (const std::exception& error) {
            logger_.warning(std::string("File metadata probing query failed: ") + error.what());
            return finish();
        }
        if (candidates.empty()) break;
        if (processed == 0)
            currentProgress.publish(ScanProgress{candidates.front().path, 0, total, false,
                                                 std::string(kReadingFileMetadataStatus)});
        auto counters = probeFileBatch(candidates, processed, total, publish);
        processed += counters.notFailedCount;
        refreshFailedFileMetadataProbeCount();
        if (collaborators_.clearFileFacetSeedCache) collaborators_.clearFileFacetSeedCache();
        std::this_thread::yield();
        if (counters.notFailedCount < static_cast<int64_t>(candidates.size()) || stop.stop_requested()) break;
    }
    finish();
}

void LibraryScanner::retryFailedFileMetadata() {
    {
        std::lock_guard lock(retryMutex_);
        if (retryRunning_ || isScanActive()) return;
        retryRunning_ = true;
    }
    // The caller waits for the retry, so it runs on the caller's thread; nothing cancels it.
    performRetryFailedFileMetadata({});
    std::lock_guard lock(retryMutex_);
    retryRunning_ = false;
}

void LibraryScanner::performRetryFailedFileMetadata(std::stop_token stop) {
    auto& store = *collaborators_.dataStore;
    int64_t total = 0;
    try {
        total = store.countFileMetadataRows(FileMetadataSelection::failedProbes);
    } catch (const std::exception&) {
        total = 0;
    }
    if (total < 1) {
        refreshFailedFileMetadataProbeCount();
        return;
    }
    logger_.info("Retrying failed file metadata probes: " + std::to_string(total) + " file(s)");
    std::vector<MediaFile> candidates;
    try {
        candidates = store.getFileMetadataProbeCandidates(FileMetadataSelection::failedProbes, total);
        store.clearFailedFileMetadataProbesForRetry();
    } catch (const std::exception& error) {
        logger_.warning(std::string("Retry file metadata setup failed: ") + error.what());
        refreshFailedFileMetadataProbeCount();
        return;
    }
    fileMetadataIndexingProgress.set(FileMetadataIndexingProgress{0, total, std::nullopt});

    int64_t processed = 0;
    auto publish = [&](int64_t n, const std::string& path) {
        const int64_t done = std::min(n, total);
        fileMetadataIndexingProgress.set(
            FileMetadataIndexingProgress{done, std::max<int64_t>(total - done, 0), path});
    };
    for (std::size_t start = 0; start < candidates.size(); start += kProbeBatchSize) {
        while (isScanActive() && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::seconds(1));
        if (stop.stop_requested()) break;
        const std::size_t end = std::min(start + kProbeBatchSize, candidates.size());
        std::vector<MediaFile> slice(candidates.begin() + static_cast<std::ptrdiff_t>(start),
                                     candidates.begin() + static_cast<std::ptrdiff_t>(end));
        auto counters = probeFileBatch(slice, processed, total, publish);
        processed += counters.notFailedCount;
        refreshFailedFileMetadataProbeCount();
        if (collaborators_.clearFileFacetSeedCache) collaborators_.clearFileFacetSeedCache();
        std::this_thread::yield();
        if (counters.notFailedCount < static_cast<int64_t>(slice.size())) break;
    }
    refreshFailedFileMetadataProbeCount();
    logger_.info("Retry failed file metadata complete: processed=" + std::to_string(processed));
    fileMetadataIndexingProgress.set(std::nullopt);
}

}  // namespace quillmoor
