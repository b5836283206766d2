#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kRadioStationColumns =
    "SELECT id, station_uuid, name, stream_url, homepage, favicon_url, tags, country_code, language, codec, "
    "bitrate, is_hls, sort_order, added_at, last_played_at, unavailable_reason ";

std::optional<LiveSourceStore::RadioStationRow> firstStation(const std::vector<SQLRow>& rows) {
    if (rows.empty()) return std::nullopt;
    return LiveSourceStore::parseRadioStationRow(rows.front());
}

}  // namespace

LiveSourceStore::RadioStationRow LiveSourceStore::parseRadioStationRow(const SQLRow& row) {
    RadioStationRow station;
    station.id = sqliteInt64(row.at(0)).value_or(0);
    station.stationUUID = readText(row.at(1));
    station.name = readText(row.at(2)).value_or("");
    station.streamURL = readText(row.at(3)).value_or("");
    station.homepage = readText(row.at(4));
    station.faviconURL = readText(row.at(5));
    station.tags = readText(row.at(6));
    station.countryCode = readText(row.at(7));
    station.language = readText(row.at(8));
    station.codec = readText(row.at(9));
    station.bitrate = sqliteInt(row.at(10)).value_or(0);
    auto hls = sqliteInt64(row.at(11));
    station.isHLS = hls && *hls != 0;
    station.sortOrder = sqliteInt(row.at(12)).value_or(0);
    station.addedAt = sqliteDouble(row.at(13)).value_or(0);
    station.lastPlayedAt = sqliteDouble(row.at(14));
    station.unavailableReason = readText(row.at(15));
    return station;
}

std::vector<LiveSourceStore::RadioStationRow> LiveSourceStore::getRadioStations() {
    return performRead("Failed to list radio stations: ", [&] {
        std::vector<RadioStationRow> stations;
        for (const auto& row :
             query(std::string(kRadioStationColumns) +
                   "FROM radio_stations ORDER BY sort_order ASC, name COLLATE NOCASE ASC")) {
            stations.push_back(parseRadioStationRow(row));
        }
        return stations;
    });
}

std::optional<LiveSourceStore::RadioStationRow> LiveSourceStore::getRadioStation(int64_t id) {
    return performRead(
        FailureText("Failed to load radio station " + std::to_string(id) + ": ",
                    "Failed to load radio station: "),
        [&] {
            return firstStation(
                query(std::string(kRadioStationColumns) + "FROM radio_stations WHERE id = ? LIMIT 1", {id}));
        });
}

std::optional<LiveSourceStore::RadioStationRow> LiveSourceStore::findRadioStation(
    const std::string& stationUUID) {
    const std::string trimmed = text::trimWhitespaceAndLineBreaks(stationUUID);
    if (trimmed.empty()) return std::nullopt;
    return performRead(
        FailureText("Failed to look up radio station by uuid: ", "Failed to look up radio station: "), [&] {
            return firstStation(query(
                std::string(kRadioStationColumns) + "FROM radio_stations WHERE station_uuid = ? LIMIT 1",
                {trimmed}));
        });
}

int64_t LiveSourceStore::addRadioStation(const RadioStationInsert& station, double addedAt) {
    return perform("Failed to add radio station: ", [&] {
        run("INSERT INTO radio_stations (station_uuid, name, stream_url, homepage, favicon_url, tags, "
            "country_code, "
            "language, codec, bitrate, is_hls, sort_order, added_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
            {bindValue(station.stationUUID), station.name, station.streamURL, bindValue(station.homepage),
             bindValue(station.faviconURL), bindValue(station.tags), bindValue(station.countryCode),
             bindValue(station.language), bindValue(station.codec), station.bitrate,
             int64_t{station.isHLS ? 1 : 0}, addedAt});
        return lastInsertRowId();
    });
}

bool LiveSourceStore::removeRadioStation(int64_t id) {
    return perform(FailureText("Failed to remove radio station " + std::to_string(id) + ": ",
                               "Failed to remove radio station: "),
                   [&] {
                       run("DELETE FROM radio_stations WHERE id = ?", {id});
                       return changes() > 0;
                   });
}

bool LiveSourceStore::renameRadioStation(int64_t id, const std::string& name) {
    const std::string trimmed = text::trimWhitespaceAndLineBreaks(name);
    if (trimmed.empty()) return false;
    return perform(FailureText("Failed to rename radio station " + std::to_string(id) + ": ",
                               "Failed to rename radio station: "),
                   [&] {
                       run("UPDATE radio_stations SET name = ? WHERE id = ?", {trimmed, id});
                       return changes() > 0;
                   });
}

void LiveSourceStore::touchRadioStationPlayed(int64_t id, double at) {
    Access access(core_);
    try {
        run("UPDATE radio_stations SET last_played_at = ? WHERE id = ?", {at, id});
    } catch (const std::exception& error) {
        logger_.warning("Failed to stamp radio station " + std::to_string(id) +
                        " last_played_at: " + describeError(error));
    }
}

void LiveSourceStore::setRadioStationUnavailable(int64_t id, const std::optional<std::string>& reason) {
    perform(FailureText("Failed to set radio station " + std::to_string(id) + " unavailable_reason: ",
                        "Failed to update radio station: "),
            [&] {
                run("UPDATE radio_stations SET unavailable_reason = ? WHERE id = ?", {bindValue(reason), id});
            });
}

}  // namespace quillmoor
