#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>
#include <unordered_set>

#include "foundation/AtomicFile.h"
#include "foundation/EditionFeatureRegistry.h"
#include "foundation/ThumbnailCachePaths.h"
#include "library/CameraRawSegment.h"
#include "media/BlurayDiscReader.h"
#include "media/BlurayFolders.h"
#include "media/ProbePathResolver.h"
#include "media/ScrubThumbnailCacheManager.h"
#include "media/ThumbnailGenerationSerializer.h"
#include "media/ThumbnailRemoteSource.h"
#include "store/DataStore+Files.h"

namespace quillmoor {
namespace {

const std::unordered_set<std::string>& eligibleExtensions() {
    static const std::unordered_set<std::string> extensions = {
        ".mp4", ".m4v", ".mov", ".avi",  ".mkv", ".wmv", ".flv", ".webm", ".mpeg", ".mpg",
        ".3gp", ".ts",  ".mts", ".m2ts", ".mxf", ".dv",  ".r3d", ".braw", ".ari",  ".arx"};
    return extensions;
}

// The offset as the cache key writes it: the shortest text that reads back exactly, with ".0"
// for whole numbers.
std::string offsetText(double seconds) {
    char buffer[64];
    const auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, status == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::vector<double> ScrubThumbnailCacheManager::thumbnailOffsets(double durationSeconds) {
    if (!std::isfinite(durationSeconds)) return {};
    const double last = std::floor((durationSeconds - 0.5) / kOffsetStepSeconds) * kOffsetStepSeconds;
    if (last < kOffsetStepSeconds) return {};
    const auto count = static_cast<int64_t>(last / kOffsetStepSeconds);
    std::vector<double> offsets;
    offsets.reserve(static_cast<std::size_t>(count));
    for (int64_t i = 1; i <= count; ++i) offsets.push_back(static_cast<double>(i) * kOffsetStepSeconds);
    return offsets;
}

std::string ScrubThumbnailCacheManager::scrubThumbnailCacheKey(const std::string& virtualPath,
                                                               double offsetSeconds) {
    return virtualPath + "|" + offsetText(offsetSeconds) + "|" + std::to_string(kMaxWidth) + "|" +
           std::to_string(kMaxHeight) + "|" + std::to_string(kQuality);
}

std::filesystem::path ScrubThumbnailCacheManager::thumbnailFile(const std::string& virtualPath,
                                                                double offsetSeconds) const {
    const std::string name = thumbnailCacheDigest(scrubThumbnailCacheKey(virtualPath, offsetSeconds));
    return thumbnailsDirectoryURL(dependencies_.cacheDirectoryOverride) / name.substr(0, 2) / (name + ".jpg");
}

ScrubThumbnailCacheManager::CacheStatus ScrubThumbnailCacheManager::cacheStatus(
    const std::string& virtualPath, const std::vector<double>& offsets) const {
    CacheStatus status;
    for (double offset : offsets) {
        const std::string name = thumbnailCacheDigest(scrubThumbnailCacheKey(virtualPath, offset));
        if (hasCachedThumbnail(name, dependencies_.cacheDirectoryOverride))
            ++status.cached;
        else
            status.missing.push_back(offset);
    }
    return status;
}

void ScrubThumbnailCacheManager::storeThumbnail(const std::string& jpeg, const std::string& virtualPath,
                                                double offsetSeconds) const {
    if (jpeg.empty()) return;
    const auto file = thumbnailFile(virtualPath, offsetSeconds);
    std::filesystem::create_directories(file.parent_path());
    // A temporary file renamed into place: a write cut short by a crash or a full disk never
    // leaves a truncated image that would count as cached.
    AtomicFile::write(file, jpeg);
}

std::vector<ScrubThumbnailCacheManager::Candidate> ScrubThumbnailCacheManager::loadCandidates() {
    const auto rows = dependencies_.filesStore->getScrubThumbnailCacheFileCandidates();
    auto& registry = EditionFeatureRegistry::shared();
    std::vector<Candidate> candidates;
    for (const auto& row : rows) {
        const std::string& path = row.fileKey.path;
        const bool isBDMV = row.blurayPlaylist.has_value() || BDMVPathInfo::parse(path).has_value();
        const std::string extension = EditionFeatureRegistry::pathExtension(path);
        if (!isBDMV && !eligibleExtensions().contains("." + extension)) continue;
        if (const auto segment = cameraRawSegmentNumber(path); segment && *segment >= 2) continue;
        if ((extension == "braw" || extension == "r3d") && !registry.cameraRawSupportForExtension(extension))
            continue;
        const auto count = static_cast<int64_t>(thumbnailOffsets(row.durationSeconds).size());
        if (count == 0) continue;
        const auto virtualPath =
            dependencies_.pathResolver->constructVirtualPath(row.fileKey.locationId, path);
        if (!virtualPath) continue;
        Candidate candidate;
        candidate.virtualPath = *virtualPath;
        const auto info = BDMVPathInfo::parse(*virtualPath);
        candidate.resolvedPath = info ? info->cleanPath : *virtualPath;
        candidate.durationSeconds = row.durationSeconds;
        candidate.isBDMV = isBDMV;
        candidate.thumbnailCount = count;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::string ScrubThumbnailCacheManager::absolutePath(const Candidate& candidate) {
    auto path = dependencies_.pathResolver->virtualToAbsolute(candidate.resolvedPath);
    if (!path)
        throw GStreamerThumbnailError::fileNotFound(std::string(kLocationUnavailable) +
                                                    candidate.virtualPath);
    return *path;
}

int64_t ScrubThumbnailCacheManager::generateVideoThumbnails(const Candidate& candidate,
                                                            const std::vector<double>& offsets,
                                                            std::stop_token stop) {
    const std::string path = absolutePath(candidate);
    const auto resolved = dependencies_.pathResolver->resolve(path);
    if (!resolved || !resolved->provider)
        throw GStreamerThumbnailError::fileNotFound(std::string(kLocationUnavailable) +
                                                    candidate.virtualPath);
    const std::size_t total = offsets.size();
    if (total == 0) return 0;
    auto& serializer = dependencies_.thumbnailSerializer;
    const bool isLocal = resolved->provider->isLocal();
    int64_t generated = 0;
    for (std::size_t next = 0; next < total;) {
        if (stop.stop_requested()) throw Cancelled();
        if (const auto reason = deferReason()) {
            logger_.info("Scrub thumbnail cache pausing before next chunk: " +
                         std::string(statusText(*reason)));
            throw DeferredGeneration(*reason);
        }
        const std::size_t end = std::min(next + static_cast<std::size_t>(kOffsetsPerBatch), total);
        const std::vector<double> batch(offsets.begin() + static_cast<std::ptrdiff_t>(next),
                                        offsets.begin() + static_cast<std::ptrdiff_t>(end));
        // Held until the batch is over, on every path out of it.
        const std::shared_ptr<void> rawSource =
            isLocal ? nullptr : prepareCameraRawRemoteSource(*resolved->provider, resolved->providerPath);
        std::set<double> produced;
        serializer.waitForTurn();
        try {
            auto stream = isLocal ? thumbnailGenerator_.generateBatchThumbnails(
                                        resolved->providerPath, batch, kMaxWidth, kMaxHeight, kQuality,
                                        kMaxConsecutiveFailures)
                                  : thumbnailGenerator_.generateBatchThumbnails(
                                        *resolved->provider, resolved->providerPath, batch, kMaxWidth,
                                        kMaxHeight, kQuality, kMaxConsecutiveFailures);
            while (auto element = stream->next()) {
                if (stop.stop_requested()) break;  // dropping the stream stops the generator
                storeThumbnail(element->second, candidate.virtualPath, element->first);
                produced.insert(element->first);
                ++generated;
            }
        } catch (...) {
            serializer.finishTurn();
            throw;
        }
        serializer.finishTurn();
        if (stop.stop_requested()) return generated;
        if (produced.size() < batch.size()) {
            const auto missing = std::find_if(batch.begin(), batch.end(),
                                              [&](double offset) { return !produced.contains(offset); });
            logger_.warning("Scrub thumbnail cache failing fast for " + candidate.virtualPath +
                            ": missing thumbnail at " + offsetText(*missing) +
                            "s produced no frame (chunkGenerated=" + std::to_string(produced.size()) + "/" +
                            std::to_string(batch.size()) + ")");
            return generated;
        }
        next = end;
    }
    return generated;
}

ScrubThumbnailCacheManager::ClipLocation ScrubThumbnailCacheManager::clipLocation(
    const std::string& discPath, const BlurayTitleInfo& title, double offsetSeconds) {
    if (title.clips.empty()) return {"", offsetSeconds};
    const auto clipFile = [&](const BlurayClipInfo& clip) {
        return (std::filesystem::path(discPath) / "BDMV" / "STREAM" / (clip.clipID + ".m2ts")).string();
    };
    double start = 0;
    for (const auto& clip : title.clips) {
        const double length = clip.outTimeSeconds - clip.inTimeSeconds;
        if (start + length > offsetSeconds) return {clipFile(clip), offsetSeconds - start};
        start += length;
    }
    const auto& last = title.clips.back();
    return {clipFile(last), std::max(last.outTimeSeconds - last.inTimeSeconds - 1, 0.0)};
}

int64_t ScrubThumbnailCacheManager::generateBDMVThumbnails(const Candidate& candidate,
                                                           const std::vector<double>& offsets,
                                                           std::stop_token stop) {
    const auto info = BDMVPathInfo::parse(candidate.virtualPath);
    if (!info) return 0;
    const std::string discPath = absolutePath(candidate);
    const auto reader = BlurayDiscReader::open(discPath);
    if (!reader)
        throw GStreamerThumbnailError::fileNotFound("Failed to open BDMV disc: " + candidate.virtualPath);
    const auto titles = reader->titles(kMinimumBlurayTitleLength);
    if (titles.empty())
        throw GStreamerThumbnailError::fileNotFound("No titles found on BDMV disc: " + candidate.virtualPath);
    const uint32_t wanted = info->titleIndex ? *info->titleIndex : reader->mainTitleIndex();
    auto title = std::find_if(titles.begin(), titles.end(), [&](const auto& t) { return t.index == wanted; });
    if (title == titles.end()) title = titles.begin();
    if (offsets.empty()) return 0;
    auto& serializer = dependencies_.thumbnailSerializer;
    for (double offset : offsets) {
        if (stop.stop_requested()) throw Cancelled();
        if (const auto reason = deferReason()) {
            logger_.info("Scrub thumbnail cache pausing before next BDMV thumbnail: " +
                         std::string(statusText(*reason)));
            throw DeferredGeneration(*reason);
        }
        const auto clip = clipLocation(discPath, *title, std::max(offset, 0.0));
        ThumbnailGenerationTurn turn(serializer);
        const std::string jpeg = thumbnailGenerator_.generateThumbnail(clip.path, clip.offsetSeconds,
                                                                       kMaxWidth, kMaxHeight, kQuality);
        storeThumbnail(jpeg, candidate.virtualPath, offset);
    }
    return static_cast<int64_t>(offsets.size());
}

}  // namespace quillmoor
