#pragma once

#include <string>

#include "tests/store/CatalogueStoreFixture.h"

namespace quillmoor::testing {

// The catalogue store fixture with helpers for the rows that live sources refer to.
class LiveSourceStoreTest : public CatalogueStoreTest {
protected:
    void SetUp() override {
        CatalogueStoreTest::SetUp();
        // Cascades of rows deleted through the test's own connection, as on the store's.
        exec("PRAGMA foreign_keys = ON");
    }

    void addProfile(const std::string& id) {
        fetchAllRows("INSERT INTO profiles (id, name, icon_name, created_at, updated_at) VALUES (?, ?, 'person', 1, 1)",
                     {id, "Profile " + id}, *raw_);
    }

    int64_t addPlaylist(const std::string& profileId, const std::string& name = "List") {
        fetchAllRows("INSERT INTO playlists (profile_id, name, type, created_at, updated_at) VALUES (?, ?, 'custom', 1, 1)",
                     {profileId, name}, *raw_);
        return raw_->getLastInsertRowid();
    }

    int64_t count(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        return readInt64(rows(sql, bindings).front().at(0)).value_or(-1);
    }

    double real(const std::string& sql, const std::vector<SQLValue>& bindings = {}) {
        return sqliteDouble(rows(sql, bindings).front().at(0)).value_or(-1);
    }

    // Runs `body` and returns the DataStoreError it throws (fails the test when it throws none).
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
};

}  // namespace quillmoor::testing
