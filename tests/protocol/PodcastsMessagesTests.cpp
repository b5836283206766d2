#include "podcasts.pb.h"
#include "protocol/MessageFilling.h"
#include "protocol/BackfillDepth.h"
#include "protocol/PodcastMessageRules.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(PodcastsMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::PodcastSubscriptionInfo::default_instance(),
        &pb::PodcastSearchResult::default_instance(),
        &pb::ListPodcastSubscriptionsResponse::default_instance(),
        &pb::AddPodcastSubscriptionRequest::default_instance(),
        &pb::AddPodcastSubscriptionResponse::default_instance(),
        &pb::RemovePodcastSubscriptionRequest::default_instance(),
        &pb::RemovePodcastSubscriptionResponse::default_instance(),
        &pb::UpdatePodcastSubscriptionRequest::default_instance(),
        &pb::UpdatePodcastSubscriptionResponse::default_instance(),
        &pb::RefreshPodcastSubscriptionRequest::default_instance(),
        &pb::RefreshPodcastSubscriptionResponse::default_instance(),
        &pb::SearchPodcastsRequest::default_instance(),
        &pb::SearchPodcastsResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::ListPodcastSubscriptionsRequest::default_instance()});
}

TEST(PodcastsMessages, WireFormat)
{
    pb::AddPodcastSubscriptionRequest negativeDepth;
    negativeDepth.set_feed_url("u");
    negativeDepth.set_backfill_depth(-5);

    pb::RefreshPodcastSubscriptionResponse refused;
    refused.set_refresh_status("failed");
    refused.set_error_message("Administrator access required");

    pb::PodcastSearchResult artwork;
    artwork.set_artwork_jpeg(std::string("\xFF\xD8\x00\xFF", 4));

    pb::PodcastSubscriptionInfo neverRefreshed;
    neverRefreshed.set_id(12);
    neverRefreshed.set_thumbnail_path("podcast-subscription-poster:12");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"negative depth travels as sent", negativeDepth.SerializeAsString(),
         "\x0A\x01u\x10\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"},
        {"refused refresh has no subscription", refused.SerializeAsString(),
         "\x12\x06"
         "failed\x1A\x1D"
         "Administrator access required"},
        {"artwork bytes with a zero byte", artwork.SerializeAsString(), std::string("\x32\x04\xFF\xD8\x00\xFF", 6)},
        {"never refreshed leaves time and status out", neverRefreshed.SerializeAsString(),
         "\x08\x0C\x5A\x1Epodcast-subscription-poster:12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(PodcastsMessages, FailedAnswersCarryNoSubscription)
{
    pb::AddPodcastSubscriptionResponse refused;
    ASSERT_TRUE(refused.ParseFromString("\x1A\x01x"));
    EXPECT_FALSE(refused.has_subscription());
    EXPECT_FALSE(refused.refresh_started());

    pb::AddPodcastSubscriptionResponse added;
    added.mutable_subscription()->set_id(3);
    added.set_refresh_started(true);
    pb::AddPodcastSubscriptionResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(added.SerializeAsString()));
    ASSERT_TRUE(decoded.has_subscription());
    EXPECT_EQ(decoded.subscription().id(), 3);
}


TEST(PodcastsMessages, DepthLimitAndDerivedValues)
{
    const struct {
        int64_t requested;
        int32_t depth;
    } depths[] = {{0, 50}, {-5, 1}, {1, 1}, {499, 499}, {500, 500}, {10000, 500}, {int64_t{1} << 40, 500},
                  {-(int64_t{1} << 40), 1}};
    for (const auto& d : depths) {
        EXPECT_EQ(BackfillDepth::normalized(d.requested), d.depth) << d.requested;
    }

    const struct {
        int32_t requested;
        int32_t limit;
    } limits[] = {{0, 15}, {-1, 15}, {1, 1}, {25, 25}, {30, 25}};
    for (const auto& l : limits) {
        EXPECT_EQ(PodcastMessageRules::searchLimit(l.requested), l.limit) << l.requested;
    }

    EXPECT_EQ(PodcastMessageRules::thumbnailPath(12), "podcast-subscription-poster:12");
    EXPECT_EQ(PodcastMessageRules::trimmedInput("  \n"), "");
    EXPECT_EQ(PodcastMessageRules::trimmedInput(" https://example.invalid/feed.xml\n"),
              "https://example.invalid/feed.xml");
}

} // namespace
} // namespace quillmoor
