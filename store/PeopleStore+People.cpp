#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

// Billing order: position ascending with an absent position counted as 999999, then name.
constexpr const char* kBillingOrder = "COALESCE(link.cast_order, 999999) ASC, p.name ASC";

std::vector<CastMemberDetail> castDetails(const std::vector<SQLRow>& rows) {
    std::vector<CastMemberDetail> members;
    members.reserve(rows.size());
    for (const auto& row : rows) {
        auto name = readText(row.at(0));
        if (!name) continue;
        CastMemberDetail member;
        member.name = std::move(*name);
        member.character = readText(row.at(1));
        member.photoUrl = readText(row.at(2));
        members.push_back(std::move(member));
    }
    return members;
}

}  // namespace

int64_t PeopleStore::getOrCreatePerson(const std::string& name, std::optional<std::string> photoUrl,
                                       std::optional<std::string> externalId,
                                       std::optional<std::string> externalSource) {
    return perform("Failed to get or create person: ", [&] {
        auto rows = query("SELECT id FROM people WHERE name = ?", {name});
        if (!rows.empty()) {
            if (auto id = readInt64(rows.front().at(0))) {
                if (photoUrl || externalId) {
                    run("UPDATE people SET photo_url = COALESCE(photo_url, ?), external_id = "
                        "COALESCE(external_id, ?), "
                        "external_source = COALESCE(external_source, ?) WHERE id = ?",
                        {bindValue(photoUrl), bindValue(externalId), bindValue(externalSource), *id});
                }
                return *id;
            }
        }
        run("INSERT INTO people (name, photo_url, external_id, external_source) VALUES (?, ?, ?, ?)",
            {name, bindValue(photoUrl), bindValue(externalId), bindValue(externalSource)});
        int64_t id = lastInsertRowId();
        logger_.debug("Created person: " + name + " (id: " + std::to_string(id) + ")");
        return id;
    });
}

void PeopleStore::linkPeople(std::string_view linkTable, std::string_view itemColumn,
                             std::string_view itemWord, int64_t itemId,
                             const std::vector<CastMemberInfo>& castMembers, const std::string& role,
                             std::string_view failurePrefix) {
    perform(failurePrefix, [&] {
        inTransaction(TransactionMode::deferred, [&] {
            std::string sql = "INSERT OR REPLACE INTO " + std::string(linkTable) + " (" +
                              std::string(itemColumn) +
                              ", person_id, role, character_name, cast_order) VALUES (?, ?, ?, ?, ?)";
            for (const auto& member : castMembers) {
                if (member.name.empty()) continue;
                int64_t personId =
                    getOrCreatePerson(member.name, member.photoUrl, member.externalId, member.externalSource);
                run(sql, {itemId, personId, role, bindValue(member.character), bindValue(member.order)});
            }
        });
    });
    logger_.debug("Linked " + std::to_string(castMembers.size()) + " cast member(s) to " +
                  std::string(itemWord) + " " + std::to_string(itemId) + " with role " + role);
}

void PeopleStore::linkPeopleToMovie(int64_t movieId, const std::vector<CastMemberInfo>& castMembers,
                                    const std::string& role) {
    linkPeople("movie_people", "movie_id", "movie", movieId, castMembers, role,
               "Failed to link people to movie: ");
}

void PeopleStore::linkPeopleToShow(int64_t showId, const std::vector<CastMemberInfo>& castMembers,
                                   const std::string& role) {
    linkPeople("show_people", "show_id", "show", showId, castMembers, role,
               "Failed to link people to show: ");
}

std::vector<CastMemberDetail> PeopleStore::getCastMembersForMovie(int64_t movieId, const std::string& role) {
    return performRead("Failed to get cast members for movie: ", [&] {
        return castDetails(
            query(std::string("SELECT p.name, link.character_name, p.photo_url FROM movie_people link "
                              "JOIN people p ON p.id = link.person_id WHERE link.movie_id = ? "
                              "AND link.role = ? ORDER BY ") +
                      kBillingOrder,
                  {movieId, role}));
    });
}

std::vector<CastMemberDetail> PeopleStore::getCastMembersForShow(int64_t showId, const std::string& role) {
    return performRead("Failed to get cast members for show: ", [&] {
        return castDetails(
            query(std::string("SELECT p.name, link.character_name, p.photo_url FROM show_people link "
                              "JOIN people p ON p.id = link.person_id WHERE link.show_id = ? "
                              "AND link.role = ? ORDER BY ") +
                      kBillingOrder,
                  {showId, role}));
    });
}

std::vector<std::string> PeopleStore::getCastNamesForMovie(int64_t movieId, const std::string& role) {
    std::vector<std::string> names;
    for (auto& member : getCastMembersForMovie(movieId, role)) names.push_back(std::move(member.name));
    return names;
}

std::vector<std::string> PeopleStore::getCastNamesForShow(int64_t showId, const std::string& role) {
    std::vector<std::string> names;
    for (auto& member : getCastMembersForShow(showId, role)) names.push_back(std::move(member.name));
    return names;
}

std::unordered_map<int64_t, std::vector<std::string>> PeopleStore::getPeopleBatchForMovies(
    const std::vector<int64_t>& movieIds, const std::string& role) {
    if (movieIds.empty()) return {};
    return performRead("Failed to batch get people for movies: ", [&] {
        std::vector<SQLValue> bindings(movieIds.begin(), movieIds.end());
        bindings.push_back(role);
        return namesByItemId(
            query("SELECT link.movie_id, p.name FROM movie_people link INNER JOIN people p "
                  "ON p.id = link.person_id WHERE link.movie_id IN (" +
                      placeholders(movieIds.size()) + ") AND link.role = ? ORDER BY link.movie_id, " +
                      kBillingOrder,
                  bindings));
    });
}

std::unordered_map<int64_t, std::vector<std::string>> PeopleStore::getPeopleBatchForShows(
    const std::vector<int64_t>& showIds, const std::string& role) {
    if (showIds.empty()) return {};
    return performRead("Failed to batch get people for shows: ", [&] {
        std::vector<SQLValue> bindings(showIds.begin(), showIds.end());
        bindings.push_back(role);
        return namesByItemId(query(
            "SELECT link.show_id, p.name FROM show_people link INNER JOIN people p "
            "ON p.id = link.person_id WHERE link.show_id IN (" +
                placeholders(showIds.size()) + ") AND link.role = ? ORDER BY link.show_id, " + kBillingOrder,
            bindings));
    });
}

std::vector<std::string> PeopleStore::getAllCastMembers() {
    return performRead("Failed to get all cast members: ", [&] {
        auto rows = query(
            "SELECT DISTINCT name FROM people WHERE EXISTS (SELECT 1 FROM movie_people mp "
            "WHERE mp.person_id = people.id AND mp.role = 'cast') OR EXISTS (SELECT 1 FROM show_people sp "
            "WHERE sp.person_id = people.id AND sp.role = 'cast') ORDER BY name");
        std::vector<std::string> names;
        for (const auto& row : rows) {
            if (auto name = readText(row.at(0))) names.push_back(std::move(*name));
        }
        logger_.debug("Retrieved " + std::to_string(names.size()) + " cast members");
        return names;
    });
}

std::optional<int64_t> PeopleStore::getPersonId(const std::string& name) {
    return performRead("Failed to get person ID: ", [&]() -> std::optional<int64_t> {
        auto rows = query("SELECT id FROM people WHERE name = ?", {name});
        if (rows.empty()) return std::nullopt;
        return readInt64(rows.front().at(0));
    });
}

std::optional<std::string> PeopleStore::getPersonPhotoUrl(const std::string& name) {
    return performRead("Failed to get person photo URL: ", [&]() -> std::optional<std::string> {
        auto rows = query("SELECT photo_url FROM people WHERE name = ?", {name});
        if (rows.empty()) return std::nullopt;
        return readText(rows.front().at(0));
    });
}

void PeopleStore::deleteMoviePeople(int64_t movieId) {
    perform("Failed to delete movie people: ", [&] {
        run("DELETE FROM movie_people WHERE movie_id = ?", {movieId});
        logger_.info("Deleted people for movie " + std::to_string(movieId));
    });
}

void PeopleStore::deleteShowPeople(int64_t showId) {
    perform("Failed to delete show people: ", [&] {
        run("DELETE FROM show_people WHERE show_id = ?", {showId});
        logger_.info("Deleted people for show " + std::to_string(showId));
    });
}

}  // namespace quillmoor
