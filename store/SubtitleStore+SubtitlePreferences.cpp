#include <nlohmann/json.hpp>

#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

constexpr const char* kSelectionColumns =
    "profile_id, location_id, relative_path, source_revision_key, selection_kind, embedded_track_index, "
    "external_content_sha256, selected_at";

// Only a BLOB holding a JSON array of strings gives languages; anything else an empty list.
std::vector<std::string> languagesFromValue(const SQLValue& value) {
    auto bytes = readBytes(value);
    if (!bytes) return {};
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!json.is_array()) return {};
    std::vector<std::string> languages;
    for (const auto& element : json) {
        if (!element.is_string()) return {};
        languages.push_back(element.get<std::string>());
    }
    return languages;
}

SubtitleProfileSelection selectionFromRow(const SQLRow& row) {
    SubtitleProfileSelection selection;
    selection.profileID = readText(row.at(0)).value_or("");
    selection.locationID = readText(row.at(1)).value_or("");
    selection.relativePath = readText(row.at(2)).value_or("");
    selection.sourceRevisionKey = readText(row.at(3)).value_or("");
    selection.kind = subtitleSelectionKindFromRawValue(readText(row.at(4)).value_or(""))
                         .value_or(SubtitleSelectionKind::off);
    selection.embeddedTrackIndex = sqliteInt(row.at(5));
    selection.externalContentSHA256 = readText(row.at(6));
    selection.selectedAt = sqliteDouble(row.at(7)).value_or(0);
    return selection;
}

}  // namespace

std::optional<SubtitleProfilePreferences> SubtitleStore::getSubtitlePreferences(
    const std::string& profileID) {
    return performRead(
        "Failed to fetch subtitle preferences: ", [&]() -> std::optional<SubtitleProfilePreferences> {
            auto rows = query(
                "SELECT profile_id, preferred_languages_json, hearing_impaired_policy, "
                "include_machine_translated, created_at, updated_at FROM profile_subtitle_preferences "
                "WHERE profile_id = ?",
                {profileID});
            if (rows.empty()) return std::nullopt;
            const auto& row = rows.front();
            SubtitleProfilePreferences preferences;
            preferences.profileID = readText(row.at(0)).value_or("");
            preferences.preferredLanguages = languagesFromValue(row.at(1));
            preferences.hearingImpairedPolicy =
                subtitleHearingImpairedPolicyFromRawValue(readText(row.at(2)).value_or(""))
                    .value_or(SubtitleHearingImpairedPolicy::include);
            auto flag = sqliteInt64(row.at(3));
            preferences.includeMachineTranslated = flag && *flag != 0;
            preferences.createdAt = sqliteDouble(row.at(4)).value_or(0);
            preferences.updatedAt = sqliteDouble(row.at(5)).value_or(0);
            return preferences;
        });
}

void SubtitleStore::upsertSubtitlePreferences(const SubtitleProfilePreferences& preferences) {
    perform("Failed to upsert subtitle preferences: ", [&] {
        const std::string json = nlohmann::json(preferences.preferredLanguages).dump();
        run("INSERT INTO profile_subtitle_preferences (profile_id, preferred_languages_json, "
            "hearing_impaired_policy, "
            "include_machine_translated, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(profile_id) DO UPDATE SET preferred_languages_json = "
            "excluded.preferred_languages_json, "
            "hearing_impaired_policy = excluded.hearing_impaired_policy, "
            "include_machine_translated = excluded.include_machine_translated, updated_at = "
            "excluded.updated_at",
            {preferences.profileID, std::vector<uint8_t>(json.begin(), json.end()),
             std::string(rawValue(preferences.hearingImpairedPolicy)),
             int64_t{preferences.includeMachineTranslated ? 1 : 0}, preferences.createdAt,
             preferences.updatedAt});
    });
}

std::optional<SubtitleProfileSelection> SubtitleStore::getSubtitleSelection(
    const std::string& profileID, const std::string& locationID, const std::string& relativePath,
    const std::string& sourceRevisionKey) {
    return performRead(
        "Failed to fetch subtitle selection: ", [&]() -> std::optional<SubtitleProfileSelection> {
            auto rows = query(
                std::string("SELECT ") + kSelectionColumns +
                    " FROM profile_file_subtitle_selections WHERE profile_id = ? AND location_id = ? AND "
                    "relative_path = ? AND source_revision_key = ?",
                {profileID, locationID, relativePath, sourceRevisionKey});
            if (rows.empty()) return std::nullopt;
            return selectionFromRow(rows.front());
        });
}

std::optional<SubtitleProfileSelection> SubtitleStore::getLatestSubtitleSelection(
    const std::string& profileID, const std::string& locationID, const std::string& relativePath) {
    return performRead(
        "Failed to fetch latest subtitle selection: ", [&]() -> std::optional<SubtitleProfileSelection> {
            auto rows = query(
                std::string("SELECT ") + kSelectionColumns +
                    " FROM profile_file_subtitle_selections WHERE profile_id = ? AND location_id = ? AND "
                    "relative_path = ? ORDER BY selected_at DESC LIMIT 1",
                {profileID, locationID, relativePath});
            if (rows.empty()) return std::nullopt;
            return selectionFromRow(rows.front());
        });
}

void SubtitleStore::upsertSubtitleSelection(const SubtitleProfileSelection& selection) {
    perform("Failed to upsert subtitle selection: ", [&] {
        run(std::string("INSERT OR REPLACE INTO profile_file_subtitle_selections (") + kSelectionColumns +
                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {selection.profileID, selection.locationID, selection.relativePath, selection.sourceRevisionKey,
             std::string(rawValue(selection.kind)), bindValue(selection.embeddedTrackIndex),
             bindValue(selection.externalContentSHA256), selection.selectedAt});
    });
}

}  // namespace quillmoor
