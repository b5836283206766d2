#include "library.pb.h"
#include "protocol/MessageFilling.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using protocol_test::hex;

TEST(LibraryMessages, EveryFieldSurvivesARoundTrip)
{
    protocol_test::expectFilledRoundTrips({
        &pb::LibraryMovieResult::default_instance(),
        &pb::LibraryShowResult::default_instance(),
        &pb::LibraryEpisodeResult::default_instance(),
        &pb::LibraryGenreResult::default_instance(),
        &pb::LibraryActorResult::default_instance(),
        &pb::CastMember::default_instance(),
        &pb::LibraryArtistResult::default_instance(),
        &pb::LibraryAlbumResult::default_instance(),
        &pb::LibrarySongResult::default_instance(),
        &pb::LibraryPhotoAlbumResult::default_instance(),
        &pb::LibrarySearchRequest::default_instance(),
        &pb::LibrarySearchResponse::default_instance(),
        &pb::GetLibraryListRequest::default_instance(),
        &pb::GetLibraryListResponse::default_instance(),
    });
}

TEST(LibraryMessages, EnumerationValues)
{
    // Names and numbers that clients depend on, including the gap at 3 and the unprefixed genre kinds.
    EXPECT_EQ(pb::RECENTLY_ADDED_ALBUM, 4);
    EXPECT_EQ(pb::RECENTLY_ADDED_SONG, 5);
    EXPECT_FALSE(pb::RecentlyAddedItemType_IsValid(3));
    EXPECT_EQ(pb::GenreMediaType_Name(pb::ALL), "ALL");
    EXPECT_EQ(pb::GenreMediaType_Name(pb::MUSIC), "MUSIC");
    EXPECT_EQ(pb::LIBRARY_FILE_SORT_KEY_NAME, 0);
    EXPECT_EQ(pb::RECENTLY_ADDED_CATEGORY_ALL, 0);
    EXPECT_EQ(pb::SEARCH_HISTORY_MODE_FILES, 2);
    EXPECT_EQ(pb::LIBRARY_LIST_CATEGORY_MUSIC, 3);
}

TEST(LibraryMessages, WireFormat)
{
    pb::LibraryShowResult flags;
    flags.set_has_youtube_episodes(false);
    flags.set_has_podcast_episodes(true);

    pb::LibraryPhotoAlbumResult numericId;
    numericId.set_id("42");

    pb::LibrarySongResult negativeZero;
    negativeZero.set_duration_seconds(-0.0);

    pb::LibrarySearchRequest all;
    all.set_search_fields(31);

    pb::GetLibraryListRequest cursor;
    cursor.set_cursor(std::string("\x00\xFF\xFE", 3));

    pb::GetLibraryListResponse lastPage;
    lastPage.set_has_more(false);
    lastPage.set_next_cursor("");

    pb::LibrarySearchResponse errorAndEpisode;
    errorAndEpisode.add_episodes()->set_id(1);
    errorAndEpisode.set_error_message("e");

    const struct {
        const char* label;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"only the true flag, as a single byte", flags.SerializeAsString(), "\x30\x01"},
        {"photo album id is a string", numericId.SerializeAsString(), "\x0A\x02" "42"},
        {"negative zero duration is written", negativeZero.SerializeAsString(),
         std::string("\x29\x00\x00\x00\x00\x00\x00\x00\x80", 9)},
        {"search fields 31", all.SerializeAsString(), "\x10\x1F"},
        {"cursor bytes are kept", cursor.SerializeAsString(), std::string("\x1A\x03\x00\xFF\xFE", 5)},
        {"last page writes nothing", lastPage.SerializeAsString(), ""},
        {"field 5 before field 10", errorAndEpisode.SerializeAsString(), "\x2A\x01" "e\x52\x02\x08\x01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.label;
    }
}

} // namespace
} // namespace quillmoor
