#include "protocol/MessageFilling.h"
#include "protocol/BackfillDepth.h"
#include "protocol/YouTubeMessageRules.h"
#include "youtube.pb.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(YouTubeMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::YouTubeSubscriptionInfo::default_instance(),
        &pb::ListYouTubeSubscriptionsResponse::default_instance(),
        &pb::AddYouTubeSubscriptionRequest::default_instance(),
        &pb::AddYouTubeSubscriptionResponse::default_instance(),
        &pb::RemoveYouTubeSubscriptionRequest::default_instance(),
        &pb::RemoveYouTubeSubscriptionResponse::default_instance(),
        &pb::UpdateYouTubeSubscriptionRequest::default_instance(),
        &pb::UpdateYouTubeSubscriptionResponse::default_instance(),
        &pb::RefreshYouTubeSubscriptionRequest::default_instance(),
        &pb::RefreshYouTubeSubscriptionResponse::default_instance(),
        &pb::CreateYouTubeCollectionRequest::default_instance(),
        &pb::CreateYouTubeCollectionResponse::default_instance(),
        &pb::UpdateYouTubeCollectionRequest::default_instance(),
        &pb::UpdateYouTubeCollectionResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::ListYouTubeSubscriptionsRequest::default_instance()});
}

TEST(YouTubeMessages, WireFormat)
{
    pb::UpdateYouTubeSubscriptionRequest shortsOff;
    shortsOff.set_subscription_id(4);
    shortsOff.set_include_shorts_in_discovery(false);

    pb::UpdateYouTubeSubscriptionRequest shortsKept;
    shortsKept.set_subscription_id(4);

    pb::UpdateYouTubeCollectionRequest emptyName;
    emptyName.set_subscription_id(4);
    emptyName.set_display_name("");

    pb::UpdateYouTubeCollectionRequest nameKept;
    nameKept.set_subscription_id(4);
    nameKept.set_replace_items(true);
    nameKept.add_ordered_video_ids("abc");

    pb::YouTubeSubscriptionInfo maxCount;
    maxCount.set_video_count(2'147'483'647);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"switch set to false is written", shortsOff.SerializeAsString(), std::string("\x08\x04\x18\x00", 4)},
        {"absent switch is left out", shortsKept.SerializeAsString(), "\x08\x04"},
        {"present empty name is written", emptyName.SerializeAsString(), std::string("\x08\x04\x12\x00", 4)},
        {"absent name is left out", nameKept.SerializeAsString(), "\x08\x04\x18\x01\x22\x03"
                                                                  "abc"},
        {"largest video count", maxCount.SerializeAsString(), "\x70\xFF\xFF\xFF\xFF\x07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(YouTubeMessages, OptionalFieldsReadBackWithPresence)
{
    pb::UpdateYouTubeSubscriptionRequest update;
    ASSERT_TRUE(update.ParseFromString(std::string("\x08\x04\x18\x00", 4)));
    EXPECT_TRUE(update.has_include_shorts_in_discovery());
    EXPECT_FALSE(update.include_shorts_in_discovery());
    ASSERT_TRUE(update.ParseFromString("\x08\x04"));
    EXPECT_FALSE(update.has_include_shorts_in_discovery());

    pb::UpdateYouTubeCollectionRequest collection;
    ASSERT_TRUE(collection.ParseFromString(std::string("\x12\x00", 2)));
    EXPECT_TRUE(collection.has_display_name());
    EXPECT_EQ(collection.display_name(), "");
    ASSERT_TRUE(collection.ParseFromString(""));
    EXPECT_FALSE(collection.has_display_name());

    pb::UpdateYouTubeCollectionResponse response;
    for (const char* rejected : {"not a link", "https://example.invalid/x"}) response.add_rejected_inputs(rejected);
    pb::UpdateYouTubeCollectionResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(response.SerializeAsString()));
    ASSERT_EQ(decoded.rejected_inputs_size(), 2);
    EXPECT_EQ(decoded.rejected_inputs(0), "not a link");
}


TEST(YouTubeMessages, HintsCountsAndThumbnailKeys)
{
    using Kind = YouTubeMessageRules::Kind;
    const struct {
        const char* hint;
        std::optional<Kind> kind;
    } hints[] = {{"channel", Kind::channel}, {"Channel ", Kind::channel}, {" PLAYLIST\n", Kind::playlist},
                 {"", std::nullopt},         {"collection", std::nullopt}, {"chan", std::nullopt}};
    for (const auto& h : hints) {
        EXPECT_EQ(YouTubeMessageRules::kindHint(h.hint), h.kind) << h.hint;
    }
    EXPECT_EQ(BackfillDepth::normalized(0), 50);
    EXPECT_EQ(BackfillDepth::normalized(1000), 500);
    EXPECT_EQ(BackfillDepth::normalized(-5), 1);

    EXPECT_EQ(YouTubeMessageRules::videoCount(3'000'000'000), 2'147'483'647);
    EXPECT_EQ(YouTubeMessageRules::videoCount(12), 12);
    EXPECT_EQ(YouTubeMessageRules::thumbnailPath(7), "youtube-subscription-poster:7");
    EXPECT_EQ(YouTubeMessageRules::thumbnailPath(7, "ab12"), "youtube-subscription-poster:7#ab12");
}

TEST(YouTubeMessages, CollectionUpdateReading)
{
    using Update = YouTubeMessageRules::CollectionUpdate;
    auto texts = [](const Update& update) {
        std::vector<std::string> result;
        for (const auto& entry : update.entries) result.push_back((entry.fromOrderedIds ? "id:" : "in:") + entry.text);
        return result;
    };

    pb::UpdateYouTubeCollectionRequest orderedWithoutReplace;
    orderedWithoutReplace.add_ordered_inputs("abc");
    auto refused = YouTubeMessageRules::collectionUpdate(orderedWithoutReplace);
    ASSERT_TRUE(std::holds_alternative<std::string_view>(refused));
    EXPECT_EQ(std::get<std::string_view>(refused), "An ordered input list requires replacement mode");

    pb::UpdateYouTubeCollectionRequest blankName;
    blankName.set_display_name(" \n");
    refused = YouTubeMessageRules::collectionUpdate(blankName);
    ASSERT_TRUE(std::holds_alternative<std::string_view>(refused));
    EXPECT_EQ(std::get<std::string_view>(refused), "Collection name is required");

    pb::UpdateYouTubeCollectionRequest add;
    add.add_ordered_video_ids("ignored");
    add.add_add_inputs("https://youtu.be/x");
    add.add_add_inputs(" y ");
    auto read = YouTubeMessageRules::collectionUpdate(add);
    ASSERT_TRUE(std::holds_alternative<Update>(read));
    EXPECT_FALSE(std::get<Update>(read).newName.has_value());
    EXPECT_FALSE(std::get<Update>(read).replaceItems);
    EXPECT_EQ(texts(std::get<Update>(read)), (std::vector<std::string>{"in:https://youtu.be/x", "in: y "}));

    pb::UpdateYouTubeCollectionRequest replace;
    replace.set_display_name("  Favourites ");
    replace.set_replace_items(true);
    replace.add_ordered_video_ids("a");
    replace.add_ordered_video_ids("b");
    replace.add_add_inputs("c");
    read = YouTubeMessageRules::collectionUpdate(replace);
    ASSERT_TRUE(std::holds_alternative<Update>(read));
    EXPECT_EQ(std::get<Update>(read).newName, "Favourites");
    EXPECT_EQ(texts(std::get<Update>(read)), (std::vector<std::string>{"id:a", "id:b", "in:c"}));

    replace.add_ordered_inputs("z");
    replace.add_ordered_inputs("y");
    read = YouTubeMessageRules::collectionUpdate(replace);
    ASSERT_TRUE(std::holds_alternative<Update>(read));
    EXPECT_EQ(texts(std::get<Update>(read)), (std::vector<std::string>{"in:z", "in:y"}));
}

} // namespace
} // namespace quillmoor
