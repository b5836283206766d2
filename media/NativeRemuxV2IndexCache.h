#pragma once

// The cue indexes of remux sources kept on disk: one "index.json" per source fingerprint and
// video track, so a source is indexed once and every later start reads the file back. Entries
// not rewritten for 30 days are pruned in the background.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/AppLogger.h"
#include "media/NativeRemuxHLSSession.h"
#include "media/NativeRemuxV2Index.h"
#include "native.pb.h"
#include "sourcefiles.pb.h"

namespace quillmoor {

// A cue index ready for a session, with where it lives and how it was obtained.
struct NativeRemuxV2IndexPreparation {
    NativeRemuxV2Index index;
    std::filesystem::path cacheDirectory;
    bool wasCached = false;
    double preparationDuration = 0;
};

class NativeRemuxV2IndexCache {
  public:
    static constexpr double kPruneIntervalSeconds = 21'600;
    static constexpr double kMaxEntryAgeSeconds = 2'592'000;

    // The process's cache under the user cache directory.
    static NativeRemuxV2IndexCache& shared();

    explicit NativeRemuxV2IndexCache(std::optional<std::filesystem::path> rootOverride = {});
    ~NativeRemuxV2IndexCache();
    NativeRemuxV2IndexCache(const NativeRemuxV2IndexCache&) = delete;
    NativeRemuxV2IndexCache& operator=(const NativeRemuxV2IndexCache&) = delete;

    // The index of the source's video track: read from its entry when that is usable, else built
    // from the source and written. Blocks the calling thread while building. Throws the errors of
    // building (NativeRemuxV2IndexError) and of writing the entry.
    NativeRemuxV2IndexPreparation prepare(const NativeRemuxSourceInput& sourceInput,
                                          const pb::SourceFileFingerprint& fingerprint,
                                          const pb::NativeSourceMediaCharacteristics& source,
                                          int32_t videoTrackOrdinal);

    // Removes the entries whose "index.json" is older than `maxAgeSeconds`, and shards left empty.
    // Never fails; returns how many entries went.
    static int pruneStaleEntries(const std::filesystem::path& root, double maxAgeSeconds,
                                 std::chrono::system_clock::time_point now);

    static std::filesystem::path defaultRoot();
    static std::string cacheKey(const pb::SourceFileFingerprint& fingerprint, int32_t videoTrackOrdinal);
    static bool isUsable(const NativeRemuxV2Index& index, const pb::SourceFileFingerprint& fingerprint,
                         int32_t videoTrackOrdinal);
    // The "index.json" text of an index, and back (none when it is not a complete entry).
    static std::string encode(const NativeRemuxV2Index& index);
    static std::optional<NativeRemuxV2Index> decode(std::string_view text);
    static void write(const NativeRemuxV2Index& index, const std::filesystem::path& file);

    // Runs the operation on a thread of its own (named, 4 MiB stack) and returns its value or
    // rethrows its error on the calling thread.
    static void runOnDedicatedThread(const char* name, const std::function<void()>& operation);

    std::filesystem::path root() const;

  private:
    void pruneIfNeeded(std::chrono::system_clock::time_point now);

    const std::optional<std::filesystem::path> rootOverride_;
    AppLogger logger_;
    std::mutex mutex_;
    std::optional<std::chrono::system_clock::time_point> lastPruneAt_;
    std::jthread pruneThread_;
};

}  // namespace quillmoor
