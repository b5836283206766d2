#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kProgramColumns =
    "SELECT id, provider_id, tvg_id, start_time, end_time, title, description\n";

IPTVEPGProgramRow programFromRow(const SQLRow& row) {
    IPTVEPGProgramRow program;
    program.id = sqliteInt64(row.at(0)).value_or(0);
    program.providerId = readText(row.at(1)).value_or("");
    program.tvgId = readText(row.at(2)).value_or("");
    program.startTime = sqliteDouble(row.at(3)).value_or(0);
    program.endTime = sqliteDouble(row.at(4)).value_or(0);
    program.title = readText(row.at(5)).value_or("");
    program.description = readText(row.at(6));
    return program;
}

std::optional<IPTVEPGProgramRow> firstProgram(const std::vector<SQLRow>& rows) {
    if (rows.empty()) return std::nullopt;
    return programFromRow(rows.front());
}

}  // namespace

void LiveSourceStore::upsertIPTVEPGPrograms(const std::string& providerId,
                                            const std::vector<IPTVEPGProgramUpsert>& programs) {
    perform("Failed to upsert IPTV EPG programs: ", [&] {
        inTransaction(TransactionMode::immediate, [&] {
            for (const auto& program : programs) {
                run("INSERT INTO iptv_epg_programs (\n\tprovider_id, tvg_id, start_time, end_time, title, "
                    "description\n)\nVALUES (?, ?, ?, ?, ?, ?)\nON CONFLICT(provider_id, tvg_id, start_time) "
                    "DO "
                    "UPDATE SET\n\tend_time = excluded.end_time,\n\ttitle = excluded.title,\n"
                    "\tdescription = excluded.description",
                    {providerId, program.tvgId, program.startTime, program.endTime, program.title,
                     bindValue(program.description)});
            }
        });
    });
}

IPTVEPGNowNext LiveSourceStore::getIPTVEPGNowNext(int64_t channelId, double now) {
    return performRead("Failed to fetch IPTV now/next EPG: ", [&] {
        IPTVEPGNowNext result;
        auto keys =
            query("SELECT provider_id, tvg_id\nFROM iptv_channels\nWHERE id = ?\nLIMIT 1", {channelId});
        if (keys.empty()) return result;
        auto providerId = readText(keys.front().at(0));
        auto tvgId = readText(keys.front().at(1));
        if (!providerId || !tvgId || tvgId->empty()) return result;
        result.now =
            firstProgram(query(std::string(kProgramColumns) +
                                   "FROM iptv_epg_programs\nWHERE provider_id = ?\n  AND tvg_id = ?\n"
                                   "  AND start_time <= ?\n  AND end_time > ?\nORDER BY start_time DESC\n"
                                   "LIMIT 1",
                               {*providerId, *tvgId, now, now}));
        result.next = firstProgram(query(
            std::string(kProgramColumns) + "FROM iptv_epg_programs\nWHERE provider_id = ?\n  AND tvg_id = ?\n"
                                           "  AND start_time > ?\nORDER BY start_time ASC\nLIMIT 1",
            {*providerId, *tvgId, now}));
        return result;
    });
}

int64_t LiveSourceStore::pruneIPTVEPGProgramsForMissingTVGIDs(
    const std::string& providerId, const std::unordered_set<std::string>& keepingTvgIDs) {
    if (keepingTvgIDs.empty()) return 0;
    return perform("Failed to prune IPTV EPG programs by tvg_id: ", [&] {
        return pruneKeepingKeys("SELECT COUNT(*) FROM iptv_epg_programs WHERE provider_id = ?",
                                "DELETE FROM iptv_epg_programs WHERE provider_id = ? AND tvg_id NOT IN "
                                "(SELECT key FROM temp.live_source_keep_keys)",
                                providerId, keepingTvgIDs);
    });
}

int64_t LiveSourceStore::pruneIPTVEPGProgramsOlderThan(const std::string& providerId, double cutoff) {
    return perform("Failed to prune IPTV EPG programs: ", [&] {
        const std::string count = "SELECT COUNT(*) FROM iptv_epg_programs WHERE provider_id = ?";
        const int64_t before = countScalar(count, {providerId});
        run("DELETE FROM iptv_epg_programs WHERE provider_id = ? AND end_time < ?", {providerId, cutoff});
        return before - countScalar(count, {providerId});
    });
}

}  // namespace quillmoor
