#include "server/BrowseDirectoryVisibilityCache.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using Clock = BrowseDirectoryVisibilityCache::Clock;

TEST(BrowseDirectoryVisibilityCache, VerdictsLiveSixtySecondsPerProfileHashAndFolder) {
    Clock::time_point now{};
    BrowseDirectoryVisibilityCache cache([&] { return now; });
    const BrowseDirectoryVisibilityCache::CacheKey key{"kid", "0123456789abcdef",
                                                       normalizedBrowseVisibilityPath("Movies/")};
    cache.store(true, key);
    EXPECT_EQ(cache.cachedVisibility({"kid", "0123456789abcdef", "/Movies"}), true);
    EXPECT_EQ(cache.cachedVisibility({"kid", "fedcba9876543210", "/Movies"}), std::nullopt);
    EXPECT_EQ(cache.cachedVisibility({"other", "0123456789abcdef", "/Movies"}), std::nullopt);
    now += std::chrono::seconds(59);
    EXPECT_EQ(cache.cachedVisibility(key), true);
    now += std::chrono::seconds(1);  // exactly at its expiry: gone
    EXPECT_EQ(cache.cachedVisibility(key), std::nullopt);
    EXPECT_EQ(cache.count(), 0u);
    cache.store(false, key);
    EXPECT_EQ(cache.cachedVisibility(key), false);
}

TEST(BrowseDirectoryVisibilityCache, NormalisesOnlyTheEnds) {
    for (const char* path : {"Movies", "/Movies", "/Movies/", "///Movies//"}) {
        EXPECT_EQ(normalizedBrowseVisibilityPath(path), "/Movies") << path;
    }
    EXPECT_EQ(normalizedBrowseVisibilityPath(""), "/");
    EXPECT_EQ(normalizedBrowseVisibilityPath("/"), "/");
    EXPECT_EQ(normalizedBrowseVisibilityPath("//a//b//"), "/a//b");
}

}  // namespace
}  // namespace quillmoor
