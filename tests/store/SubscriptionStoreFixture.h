#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "tests/store/CatalogueStoreFixture.h"

namespace quillmoor::testing {

// Seconds since 1970 of a UTC calendar time.
inline double utcSeconds(int year, int month, int day, int hour = 0, int minute = 0) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    return static_cast<double>(timegm(&parts));
}

// Expects `body` to throw a DataStoreError of `kind` whose message begins with `prefix`.
inline void expectStoreError(const std::function<void()>& body, DataStoreError::Kind kind, const std::string& prefix) {
    try {
        body();
        ADD_FAILURE() << "expected a DataStoreError beginning with \"" << prefix << "\"";
    } catch (const DataStoreError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
    }
}

// The catalogue fixture with the rows that subscription and subtitle tests hang on.
class SubscriptionStoreTest : public CatalogueStoreTest {
protected:
    void SetUp() override {
        CatalogueStoreTest::SetUp();
        exec("INSERT INTO profiles (id, name, icon_name, created_at, updated_at) VALUES ('p1', 'One', 'star', 1, 1)");
    }

    int64_t scalar(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        auto result = rows(sql, bindings);
        if (result.empty()) return -1;
        return sqliteInt64(result.front().at(0)).value_or(-1);
    }

    std::optional<std::string> text(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        auto result = rows(sql, bindings);
        if (result.empty()) return std::nullopt;
        return readText(result.front().at(0));
    }

    // Links a new file to the episode, so that the episode counts as having a file.
    void linkFile(int64_t episodeID) {
        auto f = file("loc", "/media/" + std::to_string(episodeID) + ".mkv");
        rows("INSERT INTO episode_files (episode_id, file_id) VALUES (?, ?)", {episodeID, *f.id});
    }

    void addPlayHistory(const std::string& path) {
        rows("INSERT INTO play_history (profile_id, media_type, file_path, played_at) VALUES ('p1', 'episode', ?, 1)",
             {path});
    }

    int64_t playHistoryCount(const std::string& path) {
        return scalar("SELECT COUNT(*) FROM play_history WHERE file_path = ?", {path});
    }
};

}  // namespace quillmoor::testing
