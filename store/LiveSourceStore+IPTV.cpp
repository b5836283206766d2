#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

IPTVProviderRow providerFromRow(const SQLRow& row) {
    IPTVProviderRow provider;
    provider.id = readText(row.at(0)).value_or("");
    provider.displayName = readText(row.at(1)).value_or("");
    provider.providerType = readText(row.at(2)).value_or("");
    provider.lastSyncedAt = sqliteDouble(row.at(3));
    provider.lastSyncError = readText(row.at(4));
    provider.createdAt = sqliteDouble(row.at(5)).value_or(0);
    return provider;
}

IPTVCategoryRow categoryFromRow(const SQLRow& row) {
    IPTVCategoryRow category;
    category.id = sqliteInt64(row.at(0)).value_or(0);
    category.providerId = readText(row.at(1)).value_or("");
    category.externalId = readText(row.at(2));
    category.name = readText(row.at(3)).value_or("");
    category.sortOrder = sqliteInt(row.at(4)).value_or(0);
    return category;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared by the keep-list prunes of the IPTV areas.

int64_t LiveSourceStore::countScalar(const std::string& sql, const std::vector<SQLValue>& bindings) {
    auto rows = query(sql, bindings);
    if (rows.empty()) return 0;
    return readInt64(rows.front().at(0)).value_or(0);
}

int64_t LiveSourceStore::pruneKeepingKeys(const std::string& countSql, const std::string& deleteSql,
                                          const std::string& providerId,
                                          const std::unordered_set<std::string>& keys) {
    // The kept keys go into a temporary table of the connection, filled in the prune's own
    // transaction; the delete reads it with a sub-select, so its text and its number of bindings
    // stay the same however many keys a provider keeps.
    int64_t removed = 0;
    inTransaction(TransactionMode::immediate, [&] {
        run("CREATE TEMP TABLE IF NOT EXISTS live_source_keep_keys (key TEXT PRIMARY KEY) WITHOUT ROWID");
        run("DELETE FROM temp.live_source_keep_keys");
        for (const auto& key : keys)
            run("INSERT OR IGNORE INTO temp.live_source_keep_keys (key) VALUES (?)", {key});
        const int64_t before = countScalar(countSql, {providerId});
        run(deleteSql, {providerId});
        removed = before - countScalar(countSql, {providerId});
        run("DELETE FROM temp.live_source_keep_keys");
    });
    return removed;
}

// ---------------------------------------------------------------------------------------------
// Providers.

std::vector<IPTVProviderRow> LiveSourceStore::getIPTVProviders() {
    return performRead("Failed to list IPTV providers: ", [&] {
        std::vector<IPTVProviderRow> providers;
        for (const auto& row :
             query("SELECT id, display_name, provider_type, last_synced_at, last_sync_error, "
                   "created_at\nFROM iptv_providers\nORDER BY display_name COLLATE NOCASE ASC")) {
            providers.push_back(providerFromRow(row));
        }
        return providers;
    });
}

void LiveSourceStore::upsertIPTVProvider(const IPTVProviderUpsert& provider) {
    perform("Failed to upsert IPTV provider: ", [&] {
        run("INSERT INTO iptv_providers (id, display_name, provider_type, created_at)\nVALUES (?, ?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET\n\tdisplay_name = excluded.display_name,\n"
            "\tprovider_type = excluded.provider_type",
            {provider.id, provider.displayName, provider.providerType, provider.createdAt});
    });
}

void LiveSourceStore::setIPTVProviderSyncResult(const std::string& providerId, double lastSyncedAt,
                                                const std::optional<std::string>& lastSyncError) {
    perform("Failed to update IPTV provider sync result: ", [&] {
        run("UPDATE iptv_providers\nSET last_synced_at = ?, last_sync_error = ?\nWHERE id = ?",
            {lastSyncedAt, bindValue(lastSyncError), providerId});
    });
}

bool LiveSourceStore::deleteIPTVProvider(const std::string& id) {
    return perform(
        FailureText("Failed to delete IPTV provider " + id + ": ", "Failed to delete IPTV provider: "), [&] {
            run("DELETE FROM iptv_providers WHERE id = ?", {id});
            return changes() > 0;
        });
}

// ---------------------------------------------------------------------------------------------
// Categories.

std::vector<IPTVCategoryRow> LiveSourceStore::getIPTVCategories(const std::string& providerId) {
    return performRead("Failed to list IPTV categories: ", [&] {
        std::vector<IPTVCategoryRow> categories;
        for (const auto& row :
             query("SELECT id, provider_id, external_id, name, sort_order\nFROM iptv_categories\n"
                   "WHERE provider_id = ?\nORDER BY sort_order ASC, name COLLATE NOCASE ASC",
                   {providerId})) {
            categories.push_back(categoryFromRow(row));
        }
        return categories;
    });
}

std::unordered_map<std::string, int64_t> LiveSourceStore::upsertIPTVCategories(
    const std::string& providerId, const std::vector<IPTVCategoryUpsert>& categories) {
    return perform("Failed to upsert IPTV categories: ", [&] {
        std::unordered_map<std::string, int64_t> idsByKey;
        inTransaction(TransactionMode::immediate, [&] {
            for (const auto& category : categories) {
                std::vector<SQLRow> rows;
                if (category.externalId) {
                    rows = query(
                        "INSERT INTO iptv_categories (provider_id, external_id, name, sort_order)\n"
                        "VALUES (?, ?, ?, ?)\nON CONFLICT(provider_id, external_id, name) DO UPDATE SET\n"
                        "\tname = excluded.name\nRETURNING id",
                        {providerId, *category.externalId, category.name, category.sortOrder});
                } else {
                    rows = query(
                        "SELECT id FROM iptv_categories\nWHERE provider_id = ? AND external_id IS NULL AND "
                        "name = ?\nORDER BY id\nLIMIT 1",
                        {providerId, category.name});
                    if (rows.empty()) {
                        rows = query(
                            "INSERT INTO iptv_categories (provider_id, external_id, name, sort_order)\n"
                            "VALUES (?, NULL, ?, ?)\nRETURNING id",
                            {providerId, category.name, category.sortOrder});
                    }
                }
                if (rows.empty()) continue;
                auto id = readInt64(rows.front().at(0));
                if (!id) continue;
                idsByKey[category.externalId ? *category.externalId : category.name] = *id;
            }
        });
        return idsByKey;
    });
}

int64_t LiveSourceStore::pruneIPTVCategories(const std::string& providerId,
                                             const std::unordered_set<std::string>& keepingExternalIDs) {
    if (keepingExternalIDs.empty()) {
        logger_.warning("pruneIPTVCategories called with empty keep set for provider " + providerId +
                        "; refusing to wipe all categories");
        return 0;
    }
    return perform("Failed to prune IPTV categories: ", [&] {
        return pruneKeepingKeys(
            "SELECT COUNT(*) FROM iptv_categories WHERE provider_id = ?",
            "DELETE FROM iptv_categories\nWHERE provider_id = ?\n  AND NOT (\n"
            "\t(external_id IS NOT NULL AND external_id IN (SELECT key FROM temp.live_source_keep_keys))\n"
            "\tOR (external_id IS NULL AND name IN (SELECT key FROM temp.live_source_keep_keys))\n  )",
            providerId, keepingExternalIDs);
    });
}

}  // namespace quillmoor
