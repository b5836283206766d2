#include "media/NativeSourceFingerprintVerifier.h"

#include <gtest/gtest.h>

#include "MediaTestSupport.h"

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

pb::SourceFileFingerprint fingerprint(int64_t size, int64_t modified, const char* tag) {
    pb::SourceFileFingerprint value;
    value.set_size_bytes(size);
    value.set_modified_at_unix_ms(modified);
    value.set_entity_tag(tag);
    return value;
}

TEST(NativeSourceFingerprintVerifierTests, ComparesOnlyWhatBothSidesCarry) {
    struct Case {
        pb::SourceFileFingerprint expected, actual;
        bool matches;
    } cases[] = {
        {fingerprint(10, 0, ""), fingerprint(10, 5, "x"), true},
        {fingerprint(10, 0, ""), fingerprint(11, 0, ""), false},
        {fingerprint(10, 5, ""), fingerprint(10, 0, ""), true},  // time not supplied: skipped
        {fingerprint(10, 5, ""), fingerprint(10, 6, ""), false},
        {fingerprint(0, 5, ""), fingerprint(10, 0, ""), false},  // only a time, which the other lacks
        {fingerprint(0, 0, "a"), fingerprint(10, 0, "a"), true},
        {fingerprint(0, 0, "a"), fingerprint(10, 0, "b"), false},
        {fingerprint(0, 0, ""), fingerprint(0, 0, ""), false},  // nothing to compare
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nativeSourceFingerprintMatches(c.expected, c.actual), c.matches)
            << c.expected.ShortDebugString() << " / " << c.actual.ShortDebugString();
    }
    FileProviderInfo info{42, std::chrono::system_clock::time_point(1500ms + 500us), std::string("tag"),
                          std::nullopt};
    const auto made = sourceFileFingerprint(info);
    EXPECT_EQ(made.modified_at_unix_ms(), 1501);
    EXPECT_EQ(made.entity_tag(), "tag");
    EXPECT_EQ(made.content_type(), "");
}

TEST(NativeSourceFingerprintVerifierTests, RereadsAfterMaxAgeAndRidesOverFailuresWithinGrace) {
    test::TemporaryFolder folder;
    const auto path = folder.path() / "film.mkv";
    testing::writeFile(path, std::string(100, 'x'));
    auto provider = std::make_shared<testing::LocalFolderProvider>(true);
    NativeSourceFingerprintVerifier verifier(provider, path.string(), fingerprint(100, 0, ""));
    const auto t0 = NativeSourceFingerprintVerifier::Clock::now();
    EXPECT_TRUE(verifier.verify(t0, 2s, 30s));
    EXPECT_TRUE(verifier.verify(t0 + 1s, 2s, 30s));
    EXPECT_EQ(provider->fileInfoCalls, 1);  // confirmed less than max age ago

    std::filesystem::remove(path);
    EXPECT_TRUE(verifier.verify(t0 + 10s, 2s, 30s));  // read fails within the grace period
    EXPECT_THROW(verifier.verify(t0 + 31s, 2s, 30s), std::runtime_error);

    testing::writeFile(path, std::string(99, 'x'));
    EXPECT_FALSE(verifier.verify(t0 + 32s, 2s, 30s));
    std::filesystem::remove(path);
    EXPECT_THROW(verifier.verify(t0 + 33s, 2s, 30s), std::runtime_error);  // a changed file earns no grace
}

}  // namespace
}  // namespace quillmoor
