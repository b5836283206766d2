#include "media/NativeRemuxV2IndexCache.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Digest.h"
#include "media/MediaGLib.h"
#include "media/NativeRemuxV2ByteSources.h"

namespace quillmoor {

namespace {

using Clock = std::chrono::system_clock;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "2025-03-01T17:45:12Z": UTC, whole seconds.
std::string iso8601(Clock::time_point time) {
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<Clock::time_point> parseISO8601(const std::string& text) {
    if (text.size() != 20) return std::nullopt;
    std::tm parts{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
        consumed != 20) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return Clock::from_time_t(timegm(&parts));
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

NativeRemuxV2IndexCache& NativeRemuxV2IndexCache::shared() {
    static NativeRemuxV2IndexCache cache;
    return cache;
}

NativeRemuxV2IndexCache::NativeRemuxV2IndexCache(std::optional<std::filesystem::path> rootOverride)
    : rootOverride_(std::move(rootOverride)),
      logger_(std::string(AppLogger::kSubsystem), "NativeRemuxV2IndexCache") {}

NativeRemuxV2IndexCache::~NativeRemuxV2IndexCache() = default;

std::filesystem::path NativeRemuxV2IndexCache::defaultRoot() {
    return AppPaths::cacheDirectory() / "RemuxV2IndexCache" / "v1";
}

std::filesystem::path NativeRemuxV2IndexCache::root() const {
    return rootOverride_ ? *rootOverride_ : defaultRoot();
}

std::string NativeRemuxV2IndexCache::cacheKey(const pb::SourceFileFingerprint& fingerprint,
                                              int32_t videoTrackOrdinal) {
    const std::string text = "v1|" + std::to_string(fingerprint.size_bytes()) + "|" +
                             std::to_string(fingerprint.modified_at_unix_ms()) + "|" +
                             fingerprint.entity_tag() + "|" + std::to_string(videoTrackOrdinal);
    return sha256Hex(sha256(text));
}

bool NativeRemuxV2IndexCache::isUsable(const NativeRemuxV2Index& index,
                                       const pb::SourceFileFingerprint& fingerprint,
                                       int32_t videoTrackOrdinal) {
    constexpr double kJoinTolerance = 0.000001;
    if (index.formatVersion != NativeRemuxV2Index::kFormatVersion) return false;
    if (index.sourceSizeBytes != fingerprint.size_bytes() ||
        index.sourceModifiedAtUnixMs != fingerprint.modified_at_unix_ms() ||
        index.sourceEntityTag != fingerprint.entity_tag()) {
        return false;
    }
    if (index.videoTrackOrdinal != videoTrackOrdinal) return false;
    if (!std::isfinite(index.durationSeconds) || index.durationSeconds <= 0) return false;
    if (index.segments.empty()) return false;
    for (std::size_t i = 0; i < index.segments.size(); ++i) {
        const auto& segment = index.segments[i];
        if (segment.ordinal != static_cast<int>(i)) return false;
        if (!std::isfinite(segment.startSeconds) || segment.startSeconds < 0) return false;
        if (i > 0 && segment.startSeconds <= index.segments[i - 1].startSeconds) return false;
        if (!std::isfinite(segment.durationSeconds) || segment.durationSeconds < 0.25) return false;
        const double end = segment.startSeconds + segment.durationSeconds;
        const double next =
            i + 1 < index.segments.size() ? index.segments[i + 1].startSeconds : index.durationSeconds;
        if (std::fabs(end - next) > kJoinTolerance) return false;
    }
    return true;
}

std::string NativeRemuxV2IndexCache::encode(const NativeRemuxV2Index& index) {
    nlohmann::json segments = nlohmann::json::array();
    for (const auto& segment : index.segments) {
        segments.push_back({{"durationSeconds", segment.durationSeconds},
                            {"ordinal", segment.ordinal},
                            {"startSeconds", segment.startSeconds}});
    }
    // nlohmann's objects keep their keys sorted, which is the file's order.
    const nlohmann::json document = {{"cacheKey", index.cacheKey},
                                     {"createdAt", iso8601(index.createdAt)},
                                     {"durationSeconds", index.durationSeconds},
                                     {"formatVersion", index.formatVersion},
                                     {"segments", std::move(segments)},
                                     {"sourceEntityTag", index.sourceEntityTag},
                                     {"sourceModifiedAtUnixMs", index.sourceModifiedAtUnixMs},
                                     {"sourceSizeBytes", index.sourceSizeBytes},
                                     {"timecodeScaleNanoseconds", index.timecodeScaleNanoseconds},
                                     {"videoTrackNumber", index.videoTrackNumber},
                                     {"videoTrackOrdinal", index.videoTrackOrdinal}};
    return document.dump();
}

std::optional<NativeRemuxV2Index> NativeRemuxV2IndexCache::decode(std::string_view text) {
    try {
        const auto document = nlohmann::json::parse(text);
        NativeRemuxV2Index index;
        // at() throws for a missing key, get<>() for a value of another type.
        index.cacheKey = document.at("cacheKey").get<std::string>();
        const auto createdAt = parseISO8601(document.at("createdAt").get<std::string>());
        if (!createdAt) return std::nullopt;
        index.createdAt = *createdAt;
        if (!document.at("durationSeconds").is_number()) return std::nullopt;
        index.durationSeconds = document.at("durationSeconds").get<double>();
        if (!document.at("formatVersion").is_number_integer()) return std::nullopt;
        index.formatVersion = document.at("formatVersion").get<int>();
        index.sourceEntityTag = document.at("sourceEntityTag").get<std::string>();
        for (const char* key : {"sourceModifiedAtUnixMs", "sourceSizeBytes", "timecodeScaleNanoseconds",
                                "videoTrackNumber", "videoTrackOrdinal"}) {
            if (!document.at(key).is_number_integer()) return std::nullopt;
        }
        index.sourceModifiedAtUnixMs = document.at("sourceModifiedAtUnixMs").get<int64_t>();
        index.sourceSizeBytes = document.at("sourceSizeBytes").get<int64_t>();
        index.timecodeScaleNanoseconds = document.at("timecodeScaleNanoseconds").get<uint64_t>();
        index.videoTrackNumber = document.at("videoTrackNumber").get<uint64_t>();
        index.videoTrackOrdinal = document.at("videoTrackOrdinal").get<int32_t>();
        for (const auto& entry : document.at("segments")) {
            if (!entry.at("ordinal").is_number_integer() || !entry.at("startSeconds").is_number() ||
                !entry.at("durationSeconds").is_number()) {
                return std::nullopt;
            }
            index.segments.push_back({entry.at("ordinal").get<int>(), entry.at("startSeconds").get<double>(),
                                      entry.at("durationSeconds").get<double>()});
        }
        return index;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void NativeRemuxV2IndexCache::write(const NativeRemuxV2Index& index, const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    AtomicFile::write(file, encode(index));
}

void NativeRemuxV2IndexCache::runOnDedicatedThread(const char* name, const std::function<void()>& operation) {
    struct Job {
        const std::function<void()>* operation;
        std::string name;
        std::exception_ptr error;
    } job{&operation, name, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 4'194'304);
    pthread_t thread;
    const int status = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto& job = *static_cast<Job*>(argument);
            // Thread names are limited to 15 characters.
            pthread_setname_np(pthread_self(), job.name.substr(0, 15).c_str());
            try {
                (*job.operation)();
            } catch (...) {
                job.error = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (status != 0) throw std::system_error(status, std::generic_category(), "Could not start a thread");
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

NativeRemuxV2IndexPreparation NativeRemuxV2IndexCache::prepare(
    const NativeRemuxSourceInput& sourceInput, const pb::SourceFileFingerprint& fingerprint,
    const pb::NativeSourceMediaCharacteristics& source, int32_t videoTrackOrdinal) {
    const auto start = std::chrono::steady_clock::now();
    pruneIfNeeded(Clock::now());
    const std::string key = cacheKey(fingerprint, videoTrackOrdinal);
    const auto cacheRoot = root();
    const auto entry = cacheRoot / key.substr(0, 2) / key;
    const auto file = entry / "index.json";

    if (const auto text = readWholeFile(file)) {
        if (auto cached = decode(*text); cached && isUsable(*cached, fingerprint, videoTrackOrdinal)) {
            return {std::move(*cached), entry, true, secondsSince(start)};
        }
    }

    NativeRemuxV2Index index;
    const double fallbackDuration = source.duration_seconds();
    if (!sourceInput.isProvider()) {
        NativeRemuxV2MappedFile mapped(sourceInput.localPath.string());
        index =
            NativeRemuxV2EBMLReader(mapped).buildIndex(key, fingerprint, videoTrackOrdinal, fallbackDuration);
    } else {
        if (sourceInput.fileSizeBytes < 1) {
            throw NativeRemuxV2IndexError::invalidSource(
                "Provider source has no usable size for cue indexing.");
        }
        // Provider reads block: they run on a thread of their own, never on the shared pool.
        runOnDedicatedThread("remux-v2-index-parse", [&] {
            NativeRemuxV2ProviderByteSource bytes(sourceInput.provider, sourceInput.providerPath,
                                                  sourceInput.fileSizeBytes);
            try {
                index = NativeRemuxV2EBMLReader(bytes).buildIndex(key, fingerprint, videoTrackOrdinal,
                                                                  fallbackDuration);
            } catch (...) {
                bytes.close();
                throw;
            }
            bytes.close();
        });
    }

    std::filesystem::create_directories(entry);
    write(index, file);
    logger_.info("Remux HLS v2 cue index created: key=" + key.substr(0, 12) +
                 " segments=" + std::to_string(index.segments.size()) +
                 " elapsed=" + formatThreeDecimals(secondsSince(start)) + "s root=" + cacheRoot.string());
    return {std::move(index), entry, false, secondsSince(start)};
}

void NativeRemuxV2IndexCache::pruneIfNeeded(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (lastPruneAt_ && std::chrono::duration<double>(now - *lastPruneAt_).count() < kPruneIntervalSeconds)
        return;
    lastPruneAt_ = now;
    const auto cacheRoot = root();
    // The previous pass (at least six hours old) has long finished; joining it keeps one thread.
    pruneThread_ =
        std::jthread([cacheRoot] { pruneStaleEntries(cacheRoot, kMaxEntryAgeSeconds, Clock::now()); });
}

int NativeRemuxV2IndexCache::pruneStaleEntries(const std::filesystem::path& root, double maxAgeSeconds,
                                               Clock::time_point now) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(root, error)) return 0;
    const auto cutoff =
        now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxAgeSeconds));
    auto hidden = [](const fs::path& path) { return path.filename().string().starts_with("."); };
    auto listing = [&](const fs::path& folder) {
        std::vector<fs::directory_entry> entries;
        std::error_code listError;
        for (fs::directory_iterator it(folder, listError), end; !listError && it != end;
             it.increment(listError)) {
            if (!hidden(it->path())) entries.push_back(*it);
        }
        if (listError) entries.clear();
        return entries;
    };
    int removed = 0;
    for (const auto& shard : listing(root)) {
        std::error_code typeError;
        if (!shard.is_directory(typeError) || typeError) continue;
        for (const auto& entry : listing(shard.path())) {
            std::error_code timeError;
            const auto modified = fs::last_write_time(entry.path() / "index.json", timeError);
            if (timeError) continue;
            // File times and system times differ only by their epochs.
            const auto modifiedAt = std::chrono::time_point_cast<Clock::duration>(
                modified - fs::file_time_type::clock::now() + Clock::now());
            if (modifiedAt >= cutoff) continue;
            std::error_code removeError;
            fs::remove_all(entry.path(), removeError);
            if (!removeError) ++removed;
        }
        std::error_code emptyError;
        if (fs::is_empty(shard.path(), emptyError) && !emptyError) fs::remove(shard.path(), emptyError);
    }
    if (removed > 0) {
        AppLogger(std::string(AppLogger::kSubsystem), "NativeRemuxV2IndexCache")
            .info("Remux HLS v2 index cache pruned " + std::to_string(removed) + " stale entr" +
                  (removed == 1 ? "y" : "ies") + " older than " +
                  std::to_string(static_cast<int64_t>(maxAgeSeconds / 86'400)) + " day(s)");
    }
    return removed;
}

}  // namespace quillmoor
