#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "store/SQLiteDataStore.h"
#include "support/TestDirectories.h"

namespace quillmoor::testing {

// A store on a fresh "media.db" in its own temporary folder, initialised to the current schema.
class CatalogueStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temporaryFolder_.path();
        setenv("QUILLMOOR_DATA_DIR", folder_.c_str(), 1);
        setenv("QUILLMOOR_CACHE_DIR", (folder_ / "cache").c_str(), 1);
        setenv("QUILLMOOR_CONFIG_DIR", (folder_ / "config").c_str(), 1);
        store_ = std::make_unique<SQLiteDataStore>((folder_ / "media.db").string());
        store_->initialize();
        raw_ = std::make_unique<SQLite::Database>((folder_ / "media.db").string(), SQLite::OPEN_READWRITE);
        // Writes of catalogue rows run the search-table triggers and sort-key indexes.
        registerStoreFunctions(*raw_);
    }

    void TearDown() override {
        raw_.reset();
        store_.reset();
    }

    // A second connection for arranging rows the operations cannot write and for checking stored values.
    SQLite::Database& db() { return *raw_; }
    std::vector<SQLRow> rows(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        return fetchAllRows(sql, bindings, *raw_);
    }
    void exec(const std::string& sql) { raw_->exec(sql); }

    void addYouTubeSubscription(int64_t id, std::optional<int64_t> showId, bool includeShorts = true,
                                double createdAt = 1) {
        fetchAllRows("INSERT INTO youtube_subscriptions (id, kind, external_id, display_name, show_id, created_at, "
                     "include_shorts_in_discovery) VALUES (?, 'channel', ?, 'Channel', ?, ?, ?)",
                     {id, "UC" + std::to_string(id), bindValue(showId), createdAt, int64_t{includeShorts ? 1 : 0}},
                     *raw_);
    }

    void addPodcastSubscription(int64_t id, std::optional<int64_t> showId, double createdAt = 1) {
        fetchAllRows("INSERT INTO podcast_subscriptions (id, feed_url, title, show_id, created_at) "
                     "VALUES (?, ?, 'Podcast', ?, ?)",
                     {id, "https://feeds.example/" + std::to_string(id), bindValue(showId), createdAt}, *raw_);
    }

    static double now() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    Movie movie(const std::string& title, std::optional<int64_t> year = std::nullopt,
                std::optional<std::string> tmdbId = std::nullopt) {
        Movie m;
        m.title = title;
        m.year = year;
        m.tmdbId = std::move(tmdbId);
        m.createdAt = 1000.25;
        m.updatedAt = 1000.5;
        return store_->createMovie(m);
    }

    Show show(const std::string& title) {
        Show s;
        s.title = title;
        s.createdAt = 1000;
        s.updatedAt = 1000;
        return store_->createShow(s);
    }

    Episode episode(int64_t showId, int64_t season, int64_t number, std::optional<std::string> title = std::nullopt) {
        Episode e;
        e.showId = showId;
        e.seasonNumber = season;
        e.episodeNumber = number;
        e.title = std::move(title);
        e.createdAt = 1000;
        e.updatedAt = 1000;
        return store_->createEpisode(e);
    }

    MediaFile file(const std::string& location, const std::string& path, std::optional<double> duration = std::nullopt,
                   std::optional<int64_t> size = std::nullopt, std::optional<double> modified = std::nullopt) {
        MediaFile f;
        f.locationId = location;
        f.path = path;
        f.durationSeconds = duration;
        f.fileSizeBytes = size;
        f.fileModificationDate = modified;
        f.createdAt = 1000;
        f.updatedAt = 1000;
        return store_->createOrGetFile(f);
    }

    test::TemporaryFolder temporaryFolder_;
    std::filesystem::path folder_;
    std::unique_ptr<SQLiteDataStore> store_;
    std::unique_ptr<SQLite::Database> raw_;
};

}  // namespace quillmoor::testing
