#include "library/ProviderManager.h"
#include "support/TestDirectories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the limiter sleeps, recording each sleep.
struct FakeTiming {
    RateLimiter::Clock::time_point now{};
    std::vector<std::chrono::nanoseconds> sleeps;
    RateLimiter::Timing timing() {
        return {[this] { return now; },
                [this](std::chrono::nanoseconds duration) {
                    sleeps.push_back(duration);
                    now += duration;
                }};
    }
};

TEST(RateLimiter, BurstOfTwiceTheRateThenPaced) {
    FakeTiming clock;
    RateLimiter limiter(4.0, clock.timing());
    EXPECT_EQ(limiter.bucketCapacity(), 8);
    for (int i = 0; i < 8; ++i) limiter.acquire();
    EXPECT_TRUE(clock.sleeps.empty());
    limiter.acquire();
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 250ms);
    limiter.acquire();
    EXPECT_EQ(clock.sleeps.back(), 250ms);
}

TEST(RateLimiter, CapacitiesAndIdleRefillCap) {
    for (auto [rate, capacity] :
         std::vector<std::pair<double, int64_t>>{{4.0, 8}, {1.0, 2}, {2.5, 5}, {0.3, 1}}) {
        EXPECT_EQ(RateLimiter(rate).bucketCapacity(), capacity) << rate;
    }
    FakeTiming clock;
    RateLimiter limiter(1.0, clock.timing());
    limiter.acquire();
    limiter.acquire();
    clock.now += 60s;  // idle for a minute: still only two immediate calls
    limiter.acquire();
    limiter.acquire();
    EXPECT_TRUE(clock.sleeps.empty());
    clock.now += 400ms;  // 0.4 tokens: the next caller sleeps 0.6 s
    limiter.acquire();
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 600ms);
}

class ProviderManagerTest : public ::testing::Test {
  protected:
    ProviderConfiguration configuration(ProviderType type, std::optional<double> rate = std::nullopt) {
        ProviderConfiguration value;
        value.id = newProviderIdentifier();
        value.type = type;
        value.apiKey = "key-" + std::string(rawValue(type));
        value.requestsPerSecond = rate;
        return value;
    }

    test::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "settings.json"};
};

TEST_F(ProviderManagerTest, FirstStartHasDefaultLimitersForEveryType) {
    ProviderManager manager(defaults_, folder_.path() / "cache");
    EXPECT_TRUE(manager.providersSnapshot().empty());
    for (ProviderType type : allProviderTypes()) {
        auto limiter = manager.rateLimiter(type);
        ASSERT_TRUE(limiter);
        EXPECT_EQ(limiter->requestsPerSecond(), type == ProviderType::tmdb ? 4.0 : 1.0);
    }
    EXPECT_EQ(allProviderTypes().size(), 8u);
    EXPECT_EQ(rawValue(ProviderType::openSubtitles), "opensubtitles");
    EXPECT_EQ(displayName(ProviderType::lastfm), "Last.fm");
    EXPECT_FALSE(providerTypeFromRawValue("TMDB"));
}

TEST_F(ProviderManagerTest, AddRemovePersistAndFirstOfTypeSetsTheRate) {
    std::string firstId;
    {
        ProviderManager manager(defaults_, folder_.path() / "cache");
        auto first = configuration(ProviderType::tmdb, 2.5);
        firstId = first.id;
        manager.addProvider(first);
        manager.addProvider(configuration(ProviderType::tmdb, 10));
        manager.addProvider(configuration(ProviderType::omdb));
        EXPECT_EQ(manager.rateLimiter(ProviderType::tmdb)->bucketCapacity(), 5);
        EXPECT_EQ(manager.rateLimiter(ProviderType::omdb)->requestsPerSecond(), 1.0);
        const auto tmdb =
            ProviderManager::providerConfigurations(ProviderType::tmdb, manager.providersSnapshot());
        ASSERT_EQ(tmdb.size(), 2u);
        EXPECT_EQ(tmdb.front().id, firstId);

        // Writing the list directly does not reach the snapshot or the store.
        manager.setProviders({});
        EXPECT_EQ(manager.providersSnapshot().size(), 3u);
    }
    const auto stored = nlohmann::json::parse(defaults_.stringForKey(ProviderManager::kProvidersKey).value());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].size(), 3u);  // no rate, no user name: "id", "type" and "apiKey" only
    EXPECT_EQ(stored[0]["type"], "tmdb");

    ProviderManager reloaded(defaults_, folder_.path() / "cache");
    ASSERT_EQ(reloaded.providers().size(), 3u);
    std::string lowerId = firstId;
    for (char& c : lowerId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reloaded.removeProvider(lowerId);
    EXPECT_EQ(reloaded.providersSnapshot().size(), 2u);
    EXPECT_EQ(reloaded.rateLimiter(ProviderType::tmdb)->requestsPerSecond(), 10.0);
}

TEST_F(ProviderManagerTest, UnusableRatesFallBackToTheTypeDefault) {
    ProviderManager manager(defaults_, folder_.path() / "cache");
    for (double rate : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        manager.removeProvider(manager.providers().empty() ? "" : manager.providers().front().id);
        manager.addProvider(configuration(ProviderType::tmdb, rate));
        EXPECT_EQ(manager.rateLimiter(ProviderType::tmdb)->requestsPerSecond(), 4.0) << rate;
    }
}

TEST_F(ProviderManagerTest, UndecodableStoredListIsKeptAsideBeforeAnyChange) {
    // One element of an unknown type makes the whole list unreadable.
    const std::string stored =
        R"([{"id":"6F1C1B8A-9A43-4C43-9D55-1D7C9F0B9C11","type":"tmdb","apiKey":"secret"},)"
        R"({"id":"7F1C1B8A-9A43-4C43-9D55-1D7C9F0B9C11","type":"imdb","apiKey":"k"}])";
    defaults_.set(ProviderManager::kProvidersKey, stored);
    ProviderManager manager(defaults_, folder_.path() / "cache");
    EXPECT_TRUE(manager.providers().empty());
    manager.addProvider(configuration(ProviderType::omdb));
    EXPECT_EQ(defaults_.stringForKey(ProviderManager::kUnreadableProvidersKey), stored);
}

}  // namespace
}  // namespace quillmoor
