// The on-disk cache of cue indexes: built once, read back, rebuilt when unusable, pruned when old.
#include "media/NativeRemuxV2IndexCache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "MediaTestSupport.h"
#include "NativeRemuxV2TestSources.h"
#include "library/LocalFileAccessProvider.h"

namespace quillmoor {
namespace {

using testing::RemuxV2Sources;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pb::SourceFileFingerprint fingerprintOf(const fs::path& path, int64_t modified = 1'700'000'000'000) {
    pb::SourceFileFingerprint fingerprint;
    fingerprint.set_size_bytes(static_cast<int64_t>(fs::file_size(path)));
    fingerprint.set_modified_at_unix_ms(modified);
    fingerprint.set_entity_tag("tag");
    return fingerprint;
}

TEST(NativeRemuxV2IndexCacheTest, KeysHashTheFingerprintAndTrack) {
    pb::SourceFileFingerprint fingerprint;
    fingerprint.set_size_bytes(1048576);
    fingerprint.set_modified_at_unix_ms(1700000000000);
    // SHA-256 of "v1|1048576|1700000000000||0".
    EXPECT_EQ(NativeRemuxV2IndexCache::cacheKey(fingerprint, 0),
              "1cfeab33a6cd50649e00578eaedd980fefa2db55e74766747ad4deb5aade2f0b");
    EXPECT_NE(NativeRemuxV2IndexCache::cacheKey(fingerprint, 1),
              NativeRemuxV2IndexCache::cacheKey(fingerprint, 0));
    fingerprint.set_entity_tag("x");
    EXPECT_NE(NativeRemuxV2IndexCache::cacheKey(fingerprint, 0),
              "1cfeab33a6cd50649e00578eaedd980fefa2db55e74766747ad4deb5aade2f0b");
}

TEST(NativeRemuxV2IndexCacheTest, AnIndexIsBuiltOnceAndReadBackOnTheNextStart) {
    test::TemporaryFolder root;
    NativeRemuxV2IndexCache cache(root.path());
    const auto path = RemuxV2Sources::shared().aac();
    const auto source = RemuxV2Sources::describe(path, "aac", 44100);
    const auto first = cache.prepare(NativeRemuxSourceInput::localFile(path), fingerprintOf(path), source, 0);
    EXPECT_FALSE(first.wasCached);
    const std::string key = NativeRemuxV2IndexCache::cacheKey(fingerprintOf(path), 0);
    EXPECT_EQ(first.cacheDirectory, root.path() / key.substr(0, 2) / key);
    const std::string text = readFile(first.cacheDirectory / "index.json");
    // Compact, sorted keys, whole-second UTC dates.
    EXPECT_TRUE(text.starts_with("{\"cacheKey\":\"" + key + "\",\"createdAt\":\"")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("\"formatVersion\":4,\"segments\":[{\"durationSeconds\":"), std::string::npos)
        << text;

    const auto second =
        cache.prepare(NativeRemuxSourceInput::localFile(path), fingerprintOf(path), source, 0);
    EXPECT_TRUE(second.wasCached);
    EXPECT_EQ(second.index.segments, first.index.segments);
    EXPECT_EQ(second.index.durationSeconds, first.index.durationSeconds);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(first.index.createdAt), second.index.createdAt);

    // A changed source gets its own entry; the old one stays until pruned.
    const auto changed = cache.prepare(NativeRemuxSourceInput::localFile(path),
                                       fingerprintOf(path, 1'800'000'000'000), source, 0);
    EXPECT_FALSE(changed.wasCached);
    EXPECT_TRUE(fs::exists(first.cacheDirectory / "index.json"));
    EXPECT_NE(changed.cacheDirectory, first.cacheDirectory);
}

TEST(NativeRemuxV2IndexCacheTest, MissingCorruptOrUnusableEntriesAreRebuilt) {
    test::TemporaryFolder root;
    NativeRemuxV2IndexCache cache(root.path());
    const auto path = RemuxV2Sources::shared().aac();
    const auto source = RemuxV2Sources::describe(path, "aac", 44100);
    const auto input = NativeRemuxSourceInput::localFile(path);
    const auto built = cache.prepare(input, fingerprintOf(path), source, 0);
    const auto file = built.cacheDirectory / "index.json";
    const std::string good = readFile(file);

    auto replace = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    auto withLastSegmentShortened = [&] {
        auto index = NativeRemuxV2IndexCache::decode(good).value();
        index.segments.back().durationSeconds -= 0.01;
        return NativeRemuxV2IndexCache::encode(index);
    };
    auto withShortSegment = [&] {
        auto index = NativeRemuxV2IndexCache::decode(good).value();
        index.segments.front().durationSeconds = 0.2;
        return NativeRemuxV2IndexCache::encode(index);
    };
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"missing", std::nullopt},
        {"not JSON", "garbage{"},
        {"format version 3", replace(good, "\"formatVersion\":4", "\"formatVersion\":3")},
        {"fractional seconds", replace(good, "Z\",\"durationSeconds", ".5Z\",\"durationSeconds")},
        {"missing key", replace(good, "\"sourceEntityTag\":\"tag\",", "")},
        {"another ordinal", replace(good, "\"videoTrackOrdinal\":0", "\"videoTrackOrdinal\":1")},
        {"segment of 0.2 s", withShortSegment()},
        {"last segment short of the end", withLastSegmentShortened()},
    };
    for (const auto& [label, contents] : cases) {
        if (contents) {
            testing::writeFile(file, *contents);
        } else {
            fs::remove(file);
        }
        const auto again = cache.prepare(input, fingerprintOf(path), source, 0);
        EXPECT_FALSE(again.wasCached) << label;
        EXPECT_EQ(again.index.segments, built.index.segments) << label;
        EXPECT_TRUE(cache.prepare(input, fingerprintOf(path), source, 0).wasCached) << label;
    }
}

TEST(NativeRemuxV2IndexCacheTest, ProviderSourcesAreIndexedThroughRangedReads) {
    test::TemporaryFolder root;
    NativeRemuxV2IndexCache cache(root.path());
    const auto path = RemuxV2Sources::shared().aac();
    const auto source = RemuxV2Sources::describe(path, "aac", 44100);
    auto provider = std::make_shared<LocalFileAccessProvider>();
    try {
        cache.prepare(NativeRemuxSourceInput::fromProvider(provider, path.string(), 0), fingerprintOf(path),
                      source, 0);
        ADD_FAILURE() << "a source without size was indexed";
    } catch (const NativeRemuxV2IndexError& error) {
        EXPECT_EQ(error.kind(), NativeRemuxV2IndexError::Kind::invalidSource);
        EXPECT_STREQ(error.what(), "Provider source has no usable size for cue indexing.");
    }
    const auto viaProvider =
        cache.prepare(NativeRemuxSourceInput::fromProvider(provider, path.string(),
                                                           static_cast<int64_t>(fs::file_size(path))),
                      fingerprintOf(path), source, 0);
    EXPECT_FALSE(viaProvider.wasCached);
    EXPECT_EQ(viaProvider.index.segments.size(), 5u);
}

TEST(NativeRemuxV2IndexCacheTest, PruningRemovesOldEntriesAndEmptyShards) {
    test::TemporaryFolder root;
    const auto now = std::chrono::system_clock::now();
    auto entry = [&](const std::string& shard, const std::string& key, std::optional<int> ageDays) {
        const auto folder = root.path() / shard / key;
        fs::create_directories(folder);
        if (!ageDays) return folder;
        testing::writeFile(folder / "index.json", "{}");
        fs::last_write_time(folder / "index.json",
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * *ageDays));
        return folder;
    };
    const auto old = entry("aa", "aa1", 31);
    const auto fresh = entry("bb", "bb1", 29);
    const auto oldBesideFresh = entry("bb", "bb2", 40);
    const auto withoutFile = entry("cc", "cc1", std::nullopt);
    EXPECT_EQ(NativeRemuxV2IndexCache::pruneStaleEntries(root.path(), 30 * 86400.0, now), 2);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(root.path() / "aa"));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(oldBesideFresh));
    EXPECT_TRUE(fs::exists(withoutFile));
    EXPECT_EQ(NativeRemuxV2IndexCache::pruneStaleEntries(root.path() / "absent", 30 * 86400.0, now), 0);
}

}  // namespace
}  // namespace quillmoor
