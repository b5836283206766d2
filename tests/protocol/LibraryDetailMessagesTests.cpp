#include "library_detail.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(LibraryDetailMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::GetMovieDetailRequest::default_instance(),
        &pb::MovieFile::default_instance(),
        &pb::GetMovieDetailResponse::default_instance(),
        &pb::ShowEpisodeItem::default_instance(),
        &pb::ShowSeasonGroup::default_instance(),
        &pb::GetShowDetailRequest::default_instance(),
        &pb::YouTubeCollectionMembership::default_instance(),
        &pb::GetShowDetailResponse::default_instance(),
        &pb::GetEpisodeDetailRequest::default_instance(),
        &pb::GetEpisodeDetailResponse::default_instance(),
        &pb::GetGenreMediaRequest::default_instance(),
        &pb::GetGenreMediaResponse::default_instance(),
        &pb::GetActorMediaRequest::default_instance(),
        &pb::GetActorMediaResponse::default_instance(),
        &pb::GetGenreListsRequest::default_instance(),
        &pb::GetGenreListsResponse::default_instance(),
        &pb::AlbumSongItem::default_instance(),
        &pb::GetAlbumDetailRequest::default_instance(),
        &pb::AlbumArtworkItem::default_instance(),
        &pb::GetAlbumDetailResponse::default_instance(),
        &pb::ArtistAlbumItem::default_instance(),
        &pb::GetArtistDetailRequest::default_instance(),
        &pb::GetArtistDetailResponse::default_instance(),
    });
    protocol_test::expectUnknownFieldsKept({&pb::GetGenreListsRequest::default_instance()});
}

TEST(LibraryDetailMessages, WireFormat)
{
    pb::GetShowDetailResponse emptyMembership;
    emptyMembership.mutable_youtube_collection_membership();

    pb::GetMovieDetailResponse trailer;
    trailer.set_trailer_available(true);
    trailer.set_error_message("e");

    pb::GetMovieDetailResponse emptyElements;
    emptyElements.add_genres("");
    emptyElements.add_files();

    pb::ShowEpisodeItem negative;
    negative.set_episode_number(-1);
    negative.set_watch_progress_seconds(-0.0);

    pb::GetAlbumDetailResponse pending;
    pending.set_artwork_pending(true);

    pb::GetGenreMediaRequest all;
    all.set_genre_name("g");
    all.set_media_type(pb::ALL);

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"id 0 encodes to nothing", pb::GetMovieDetailRequest().SerializeAsString(), ""},
        {"present empty membership", emptyMembership.SerializeAsString(), std::string("\x7A\x00", 2)},
        {"error 11 before trailer 14", trailer.SerializeAsString(), "\x5A\x01" "e\x70\x01"},
        {"empty elements keep their place", emptyElements.SerializeAsString(), std::string("\x42\x00\x6A\x00", 4)},
        {"negative episode number and negative zero progress", negative.SerializeAsString(),
         std::string("\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\x21\x00\x00\x00\x00\x00\x00\x00\x80", 20)},
        {"artwork pending", pending.SerializeAsString(), "\x40\x01"},
        {"ALL is not written", all.SerializeAsString(), "\x0A\x01g"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }

    pb::GetShowDetailResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(std::string("\x7A\x00", 2)));
    EXPECT_TRUE(decoded.has_youtube_collection_membership());
    EXPECT_EQ(decoded.youtube_collection_membership().video_ids_size(), 0);
    EXPECT_FALSE(pb::GetShowDetailResponse().has_youtube_collection_membership());

    pb::GetGenreMediaRequest undeclared;
    ASSERT_TRUE(undeclared.ParseFromString("\x10\x09"));
    EXPECT_EQ(static_cast<int>(undeclared.media_type()), 9);
    EXPECT_EQ(undeclared.SerializeAsString(), "\x10\x09");
}

} // namespace
} // namespace quillmoor
