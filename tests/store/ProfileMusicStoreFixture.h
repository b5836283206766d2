#pragma once

#include <memory>
#include <string>

#include "foundation/KeychainHelper.h"
#include "store/CatalogueStoreFixture.h"

namespace quillmoor::testing {

// The error a store call throws; a failure of the test when it throws none.
template <class Body>
DataStoreError storeError(Body&& body) {
    try {
        body();
    } catch (const DataStoreError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a DataStoreError";
    return DataStoreError::queryFailed("none");
}

// The catalogue store fixture with its own pass-code keychain and builders for profiles and the
// music catalogue.
class ProfileMusicStoreTest : public CatalogueStoreTest {
  protected:
    void SetUp() override {
        CatalogueStoreTest::SetUp();
        keychain_ = std::make_unique<KeychainHelper>(folder_ / "secrets");
        store_->setPasscodeKeychain(*keychain_);
    }

    void TearDown() override {
        CatalogueStoreTest::TearDown();
        keychain_.reset();
    }

    Profile profile(const std::string& id, const std::string& name = "Name") {
        return store_->createProfile(id, name, "avatar");
    }

    int64_t scalar(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        auto result = rows(sql, bindings);
        return result.empty() ? -1 : sqliteInt64(result.front().at(0)).value_or(-1);
    }

    Artist artist(const std::string& name) {
        Artist a;
        a.name = name;
        a.createdAt = 10;
        a.updatedAt = 11;
        return store_->createArtist(a);
    }

    Album album(int64_t artistId, const std::string& title, std::optional<int64_t> year = std::nullopt) {
        Album a;
        a.title = title;
        a.artistId = artistId;
        a.year = year;
        a.createdAt = 10;
        a.updatedAt = 11;
        return store_->createAlbum(a);
    }

    Song song(const Album& onAlbum, const std::string& title, std::optional<int64_t> track = std::nullopt,
              std::optional<int64_t> disc = std::nullopt, std::optional<double> duration = 200.0,
              std::optional<int64_t> artistId = std::nullopt) {
        Song s;
        s.title = title;
        s.albumId = *onAlbum.id;
        s.artistId = artistId.value_or(onAlbum.artistId);
        s.trackNumber = track;
        s.discNumber = disc;
        s.durationSeconds = duration;
        s.createdAt = 10;
        s.updatedAt = 11;
        return store_->createSong(s);
    }

    // A song file of the library, linked to the song.
    MediaFile songFile(const Song& linkedSong, const std::string& path) {
        MediaFile f = file("music", path);
        store_->linkSongToFile(*linkedSong.id, *f.id);
        return f;
    }

    std::unique_ptr<KeychainHelper> keychain_;
};

}  // namespace quillmoor::testing
