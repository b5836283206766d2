#include "MetadataServiceStandIn.h"
#include "library/MetadataRecords.h"
#include "library/MusicBrainzProvider.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

class MusicBrainzProviderTest : public ::testing::Test {
  protected:
    test::MetadataServiceStandIn standIn_;
    MusicBrainzProvider musicBrainz_{std::make_shared<const HttpClient>()};
};

TEST_F(MusicBrainzProviderTest, ReleaseSearchEscapesAndMaps) {
    standIn_.json("/ws/2/release", 200, R"json({"releases":[
        {"id":"r1","title":"Kid A","date":"2000-10-02","score":100,
         "artist-credit":[{"name":"Radiohead","artist":{"id":"a1","name":"Radiohead (band)"}},{"name":"Other"}],
         "release-group":{"id":"g1"}},
        {"id":"r2","title":"Kid A","date":"20","artist-credit":[{"artist":{"id":"a1","name":"Radiohead"}}]}]})json");
    const auto albums = musicBrainz_.searchReleases("AC/DC: Live!", "Guns N' Roses");
    const auto request = standIn_.lastRequest();
    EXPECT_EQ(
        request.target,
        "/ws/2/release?query=release%3AAC%5C%2FDC%5C%3A%20Live%5C%21%20AND%20artist%3AGuns%20N%27%20Roses"
        "&fmt=json&limit=10");
    EXPECT_EQ(request.headers.at("user-agent"), kMetadataUserAgent);
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0].artistName, "Radiohead");
    EXPECT_EQ(albums[0].year, 2000);
    EXPECT_EQ(albums[0].releaseGroupId, "g1");
    EXPECT_EQ(albums[0].matchScore, 100);
    EXPECT_FALSE(albums[0].artUrl);
    EXPECT_EQ(albums[1].artistName, "Radiohead");
    EXPECT_FALSE(albums[1].year);

    // One release that does not decode empties the whole list.
    standIn_.json("/ws/2/release", 200, R"({"releases":[{"id":"r1","title":"A"},{"id":"r2"}]})");
    EXPECT_TRUE(musicBrainz_.searchReleases("A", std::nullopt).empty());
    EXPECT_EQ(standIn_.lastRequest().target, "/ws/2/release?query=release%3AA&fmt=json&limit=10");
    standIn_.json("/ws/2/release", 503, "");
    EXPECT_THROW(musicBrainz_.searchReleases("A", std::nullopt), MetadataProviderError);
    standIn_.json("/ws/2/release", 200, "<html/>");
    EXPECT_THROW(musicBrainz_.searchReleases("A", std::nullopt), nlohmann::json::exception);
}

TEST_F(MusicBrainzProviderTest, CoverArtListing) {
    standIn_.json("/release/r1", 200, R"({"images":[{"id":12345,"image":"HTTP://coverartarchive.org/a.jpg",
        "types":["Front"],"front":true,"approved":"yes","thumbnails":{"250":"http://c/250.jpg"}},
        {"id":"67","image":"https://c/b.jpg"}]})");
    const auto manifest = musicBrainz_.fetchCoverArt("release/r1");
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->images.size(), 2u);
    EXPECT_EQ(manifest->images[0].id, "12345");
    EXPECT_EQ(manifest->images[0].image, "https://coverartarchive.org/a.jpg");
    EXPECT_TRUE(manifest->images[0].front);
    EXPECT_FALSE(manifest->images[0].approved);
    EXPECT_EQ(manifest->images[0].thumbnails.at("250"), "https://c/250.jpg");
    EXPECT_EQ(manifest->images[1].id, "67");

    standIn_.json("/release/r2", 404, "");
    EXPECT_FALSE(musicBrainz_.fetchCoverArt("release/r2"));
    standIn_.json("/release/r3", 200, R"({"images":[{"id":1.5,"image":"x"}]})");
    EXPECT_TRUE(musicBrainz_.fetchCoverArt("release/r3")->images.empty());
    standIn_.json("/release/r4", 500, "");
    EXPECT_THROW(musicBrainz_.fetchCoverArt("release/r4"), MetadataProviderError);
}

}  // namespace
}  // namespace quillmoor
