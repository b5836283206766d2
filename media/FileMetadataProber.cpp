#include "media/FileMetadataProber.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "foundation/AppLogger.h"
#include "foundation/EditionFeatureRegistry.h"
#include "media/CameraRawMediaSupport.h"
#include "media/GStreamerMetadataExtractor.h"

namespace quillmoor {

namespace {

const AppLogger& proberLogger() {
    static const AppLogger logger("FileMetadataProber");
    return logger;
}

bool isArriContainer(const std::optional<std::string>& container) {
    return container == "ari" || container == "arx";
}

// "persist <status> status" names of the failure log.
constexpr const char* kPersistUnsupported = "persist unsupported status";
constexpr const char* kPersistError = "persist error status";
constexpr const char* kPersistTimeout = "persist timeout status";
constexpr const char* kPersistEmbedded = "persist embedded metadata";

}  // namespace

std::optional<std::string> FileMetadataProber::containerName(const std::string& path) {
    const std::string extension = EditionFeatureRegistry::pathExtension(path);
    const size_t first = extension.find_first_not_of('.');
    if (first == std::string::npos) return std::nullopt;
    const size_t last = extension.find_last_not_of('.');
    return extension.substr(first, last - first + 1);
}

FileMetadataProber::ProbeResult FileMetadataProber::persistenceFailureResult(const std::string& path,
                                                                             const std::string& operation,
                                                                             const std::exception& error) {
    proberLogger().error("File metadata probe persistence failed during " + operation + " for " + path +
                         ": " + error.what());
    return {ProbeResult::Kind::failed, path};
}

pb::FileMetadataResponse FileMetadataProber::extractWithTimeout(
    const std::function<pb::FileMetadataResponse(std::stop_token)>& operation,
    std::chrono::milliseconds limit) {
    std::stop_source stop;
    std::packaged_task<pb::FileMetadataResponse()> task(
        [&operation, token = stop.get_token()] { return operation(token); });
    auto result = task.get_future();
    std::thread worker(std::move(task));
    const bool finished = result.wait_for(limit) == std::future_status::ready;
    if (!finished) stop.request_stop();
    // The race always waits for the extraction to end before it answers.
    worker.join();
    if (!finished) throw ProbeTimeout();
    return result.get();
}

FileMetadataProber::ProbeResult FileMetadataProber::probeFile(const MediaFile& file, const Context& context,
                                                              Options options) {
    if (!file.id) return {ProbeResult::Kind::completed, file.path};
    const int64_t fileID = *file.id;
    const auto container = containerName(file.path);

    const auto writeStatus = [&](FileMetadataProbeStatus status, const std::string& operation,
                                 const std::string& resultPath) -> ProbeResult {
        try {
            persistStatus(status, fileID, container, context.dataStore);
            return {ProbeResult::Kind::completed, resultPath};
        } catch (const std::exception& error) {
            return persistenceFailureResult(resultPath, operation, error);
        }
    };
    const auto unavailable = [&](const std::string& resultPath) -> ProbeResult {
        if (options.deferUnavailable) return {ProbeResult::Kind::deferred, resultPath};
        return writeStatus(FileMetadataProbeStatus::error, kPersistError, resultPath);
    };

    if (file.path.find("#bdmv") != std::string::npos) {
        return writeStatus(FileMetadataProbeStatus::unsupported, kPersistUnsupported, file.path);
    }
    const auto virtualPath = context.resolver.constructVirtualPath(file.locationId, file.path);
    if (!virtualPath) return unavailable(file.path);
    const auto absolutePath = context.resolver.virtualToAbsolute(*virtualPath);
    if (!absolutePath) return unavailable(*virtualPath);
    const auto resolved = context.resolver.resolve(*absolutePath);
    if (!resolved || !resolved->provider) return unavailable(*virtualPath);
    try {
        if (!resolved->provider->fileExists(resolved->providerPath)) return unavailable(*virtualPath);
    } catch (const std::exception&) {
        return unavailable(*virtualPath);
    }

    const bool cameraRaw =
        container && EditionFeatureRegistry::cameraRawFileExtensions().count(*container) > 0;
    if (cameraRaw || isArriContainer(container)) {
        if (!options.useCameraRawSupport) {
            return writeStatus(FileMetadataProbeStatus::unsupported, kPersistUnsupported, *virtualPath);
        }
        std::optional<std::vector<std::string>> sidecarSuffixes;
        if (cameraRaw) {
            auto support = std::dynamic_pointer_cast<CameraRawMediaSupport>(
                EditionFeatureRegistry::shared().cameraRawSupportForExtension(*container));
            const bool canExtract = support && support->canExtractMetadata();
            if (!canExtract && *container == "r3d") sidecarSuffixes = r3dSidecarSuffixes();
        } else {
            sidecarSuffixes = arriSidecarSuffixes();
        }
        if (sidecarSuffixes) {
            switch (persistSidecarMetadata(*resolved, fileID, container, *sidecarSuffixes, context.dataStore,
                                           *virtualPath)) {
                case SidecarProbeOutcome::persisted:
                    return {ProbeResult::Kind::completed, *virtualPath};
                case SidecarProbeOutcome::persistenceFailed:
                    return {ProbeResult::Kind::failed, *virtualPath};
                case SidecarProbeOutcome::notFound:
                    return writeStatus(FileMetadataProbeStatus::unsupported, kPersistUnsupported,
                                       *virtualPath);
            }
        }
    }

    pb::FileMetadataResponse response;
    try {
        std::optional<pb::FileMetadataResponse> earlier =
            context.earlierResponse ? context.earlierResponse(file) : std::nullopt;
        response = earlier ? std::move(*earlier)
                           : extractWithTimeout(
                                 [&](std::stop_token token) {
                                     return context.extractor.extractMetadata(*resolved->provider,
                                                                              resolved->providerPath, token);
                                 },
                                 context.timeLimit);
    } catch (const ProbeTimeout&) {
        return writeStatus(FileMetadataProbeStatus::timeout, kPersistTimeout, *virtualPath);
    } catch (const GStreamerMetadataError& error) {
        if (error.kind() == GStreamerMetadataError::Kind::unsupportedFormat) {
            return writeStatus(FileMetadataProbeStatus::unsupported, kPersistUnsupported, *virtualPath);
        }
        return writeStatus(FileMetadataProbeStatus::error, kPersistError, *virtualPath);
    } catch (const std::exception&) {
        return writeStatus(FileMetadataProbeStatus::error, kPersistError, *virtualPath);
    }
    try {
        persistEmbeddedMetadata(response, file, fileID, container, context.dataStore);
        return {ProbeResult::Kind::completed, *virtualPath};
    } catch (const std::exception& error) {
        return persistenceFailureResult(*virtualPath, kPersistEmbedded, error);
    }
}

void FileMetadataProber::probeFiles(size_t initialWindow, const std::vector<MediaFile>& files,
                                    size_t& nextIndex, const Context& context, Options options,
                                    BatchCounters& counters, const ResultCallback& onResult) {
    struct Finished {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<ProbeResult> results;
    } finished;
    std::vector<std::thread> running;
    size_t outstanding = 0;
    const auto start = [&](const MediaFile& file) {
        ++outstanding;
        running.emplace_back([&finished, &context, options, file] {
            ProbeResult result = probeFile(file, context, options);
            std::lock_guard guard(finished.lock);
            finished.results.push_back(std::move(result));
            finished.changed.notify_one();
        });
    };
    const size_t window = std::min(initialWindow, files.size() - std::min(nextIndex, files.size()));
    for (size_t i = 0; i < window; ++i) start(files[nextIndex++]);
    while (outstanding > 0) {
        ProbeResult result;
        {
            std::unique_lock guard(finished.lock);
            finished.changed.wait(guard, [&] { return !finished.results.empty(); });
            result = std::move(finished.results.front());
            finished.results.pop_front();
        }
        --outstanding;
        ++counters.processedCount;
        switch (result.kind) {
            case ProbeResult::Kind::failed:
                ++counters.failedCount;
                break;
            case ProbeResult::Kind::deferred:
                ++counters.deferredCount;
                ++counters.notFailedCount;
                break;
            case ProbeResult::Kind::completed:
                ++counters.notFailedCount;
                break;
        }
        if (onResult) onResult(counters.processedCount, result.path);
        if (nextIndex < files.size()) start(files[nextIndex++]);
    }
    for (auto& thread : running) thread.join();
}

}  // namespace quillmoor
