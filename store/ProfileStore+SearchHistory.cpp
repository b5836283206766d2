#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"
#include "store/SQLiteBinding.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr int64_t kSearchHistoryLimit = 25;
constexpr size_t kMaximumQueryLength = 512;

}  // namespace

std::vector<SearchHistoryRecord> ProfileStore::readSearchHistory(const std::string& profileID) {
    std::vector<SearchHistoryRecord> records;
    for (const auto& row :
         query("SELECT mode, query, searched_at FROM profile_search_history WHERE profile_id = ? "
               "ORDER BY searched_at DESC, id DESC LIMIT ?",
               {profileID, kSearchHistoryLimit})) {
        auto mode = readText(row.at(0));
        auto text = readText(row.at(1));
        if (!mode || !text) continue;
        records.push_back({*mode, *text, sqliteDouble(row.at(2)).value_or(0)});
    }
    return records;
}

std::vector<SearchHistoryRecord> ProfileStore::getSearchHistory(const std::string& profileID) {
    return performRead("Failed to fetch search history: ", [&] { return readSearchHistory(profileID); });
}

std::vector<SearchHistoryRecord> ProfileStore::recordSearchHistory(
    const std::string& profileID, const std::vector<SearchHistoryQuery>& queries) {
    std::vector<SearchHistoryQuery> kept;
    for (const auto& entry : queries) {
        std::string trimmed = trimmingWhitespaceAndNewlines(entry.query);
        if (trimmed.empty() || entry.mode.empty() || text::graphemeCount(trimmed) > kMaximumQueryLength)
            continue;
        kept.push_back({entry.mode, std::move(trimmed)});
    }
    if (kept.empty()) return getSearchHistory(profileID);

    return perform("Failed to record search history: ", [&] {
        inTransaction(TransactionMode::deferred, [&] {
            double now = nowSeconds();
            for (size_t i = 0; i < kept.size(); ++i) {
                // Microsecond steps keep the entries of one call in their given order.
                run("INSERT INTO profile_search_history (profile_id, mode, query, searched_at) VALUES (?, ?, "
                    "?, ?) "
                    "ON CONFLICT(profile_id, mode, query) DO UPDATE SET searched_at = excluded.searched_at",
                    {profileID, kept[i].mode, kept[i].query, now + static_cast<double>(i) * 0.000001});
            }
            run("DELETE FROM profile_search_history WHERE profile_id = ? AND id NOT IN (SELECT id FROM "
                "profile_search_history WHERE profile_id = ? ORDER BY searched_at DESC, id DESC LIMIT ?)",
                {profileID, profileID, kSearchHistoryLimit});
        });
        return readSearchHistory(profileID);
    });
}

std::vector<SearchHistoryRecord> ProfileStore::clearSearchHistory(
    const std::string& profileID, const std::optional<std::string>& mode,
    const std::optional<std::string>& queryText) {
    return perform("Failed to clear search history: ", [&] {
        if (!mode) {
            run("DELETE FROM profile_search_history WHERE profile_id = ?", {profileID});
        } else if (!queryText) {
            run("DELETE FROM profile_search_history WHERE profile_id = ? AND mode = ?", {profileID, *mode});
        } else {
            run("DELETE FROM profile_search_history WHERE profile_id = ? AND mode = ? AND query = ?",
                {profileID, *mode, *queryText});
        }
        return readSearchHistory(profileID);
    });
}

}  // namespace quillmoor
