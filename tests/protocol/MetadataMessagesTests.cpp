#include "metadata.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(MetadataMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::MetadataSearchRequest::default_instance(),
        &pb::MetadataSearchResult::default_instance(),
        &pb::MetadataSearchResponse::default_instance(),
        &pb::ApplyMetadataRequest::default_instance(),
        &pb::ApplyMetadataResponse::default_instance(),
        &pb::DeleteLibraryItemRequest::default_instance(),
        &pb::DeleteLibraryItemResponse::default_instance(),
        &pb::AssignFileMetadataRequest::default_instance(),
        &pb::AssignFileMetadataResponse::default_instance(),
    });

    // The filler sets the first member of the one-of; the show member round-trips here.
    pb::ApplyMetadataResponse show;
    show.set_success(true);
    protocol_test::fillEveryField(*show.mutable_show_detail());
    protocol_test::expectRoundTrip(show, 2);
}

TEST(MetadataMessages, WireFormat)
{
    pb::ApplyMetadataResponse emptyMovie;
    emptyMovie.mutable_movie_detail();

    pb::ApplyMetadataResponse failed;
    failed.set_error_message("e");

    pb::AssignFileMetadataResponse movie;
    movie.set_movie_id(3);

    pb::AssignFileMetadataResponse show;
    show.set_show_id(4);
    show.set_episode_id(5);

    pb::MetadataSearchRequest anyYear;
    anyYear.set_query("q");
    anyYear.set_year(0);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"empty movie detail is written", emptyMovie.SerializeAsString(), std::string("\x1A\x00", 2)},
        {"failure writes the error only", failed.SerializeAsString(), "\x12\x01" "e"},
        {"movie assignment", movie.SerializeAsString(), "\x18\x03"},
        {"show assignment", show.SerializeAsString(), "\x20\x04\x28\x05"},
        {"year 0 is left out", anyYear.SerializeAsString(), "\x0A\x01q"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

TEST(MetadataMessages, DetailOneOfTakesTheLastMemberAndMergesRepeats)
{
    pb::ApplyMetadataResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x1A\x00", 2)));
    EXPECT_EQ(decoded.detail_case(), pb::ApplyMetadataResponse::kMovieDetail);

    // Field 3 then field 4, and field 4 then field 3: the later one wins.
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x1A\x00\x22\x00", 4)));
    EXPECT_EQ(decoded.detail_case(), pb::ApplyMetadataResponse::kShowDetail);
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x22\x00\x1A\x00", 4)));
    EXPECT_EQ(decoded.detail_case(), pb::ApplyMetadataResponse::kMovieDetail);

    // Field 3 twice merges: title replaced, year kept, genres appended.
    pb::GetMovieDetailResponse first;
    first.set_title("old");
    first.set_year(1999);
    first.add_genres("a");
    pb::GetMovieDetailResponse second;
    second.set_title("new");
    second.add_genres("b");
    pb::ApplyMetadataResponse one;
    *one.mutable_movie_detail() = first;
    pb::ApplyMetadataResponse two;
    *two.mutable_movie_detail() = second;
    ASSERT_TRUE(decoded.ParseFromString(one.SerializeAsString() + two.SerializeAsString()));
    ASSERT_EQ(decoded.detail_case(), pb::ApplyMetadataResponse::kMovieDetail);
    EXPECT_EQ(decoded.movie_detail().title(), "new");
    EXPECT_EQ(decoded.movie_detail().year(), 1999);
    ASSERT_EQ(decoded.movie_detail().genres_size(), 2);
    EXPECT_EQ(decoded.movie_detail().genres(1), "b");
}

} // namespace
} // namespace quillmoor
