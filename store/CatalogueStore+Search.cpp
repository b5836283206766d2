#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "foundation/Text.h"
#include "store/AuxiliarySchema.h"
#include "store/SQLiteDataStore.h"

namespace quillmoor {

namespace {

// A long query would otherwise build a condition deeper than SQLite's expression limit.
constexpr size_t kMaximumSearchTokens = 32;

// Titles compare without a leading "the", "a" or "an" followed by white space.
std::string titleWithoutArticle(const std::string& title) {
    size_t length = 0;
    auto startsWithWord = [&](std::string_view word) {
        if (title.size() <= word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
            char c = title[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    for (std::string_view word : {"the", "an", "a"}) {
        if (startsWithWord(word)) {
            length = word.size();
            break;
        }
    }
    if (length == 0) return title;
    // The article must be followed by at least one white-space character.
    size_t end = length;
    while (end < title.size() && (title[end] == ' ' || title[end] == '\t' || title[end] == '\n' ||
                                  title[end] == '\r' || title[end] == '\f' || title[end] == '\v')) {
        ++end;
    }
    if (end == length) return title;
    return title.substr(end);
}

bool titleLess(const std::string& a, const std::string& b) {
    return text::compareLocalized(text::foldCase(a), text::foldCase(b)) < 0;
}

bool isYearQuery(const std::string& query, int64_t& year) {
    // Exactly four characters that read as a decimal integer, an optional sign included.
    if (query.size() != 4) return false;
    size_t start = (query[0] == '+' || query[0] == '-') ? 1 : 0;
    if (start >= query.size()) return false;
    for (size_t i = start; i < query.size(); ++i) {
        if (query[i] < '0' || query[i] > '9') return false;
    }
    year = std::stoll(query.substr(start));
    if (query[0] == '-') year = -year;
    return true;
}

}  // namespace

std::string escapeLikePattern(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> normalizedSearchTokens(std::string_view text) {
    std::string normalized = text::normalizeSearchText(text);
    std::vector<std::string> tokens;
    std::unordered_set<std::string> seen;
    size_t start = 0;
    while (start <= normalized.size()) {
        size_t space = normalized.find(' ', start);
        if (space == std::string::npos) space = normalized.size();
        if (space > start) {
            std::string token = normalized.substr(start, space - start);
            if (seen.insert(token).second) tokens.push_back(std::move(token));
        }
        start = space + 1;
    }
    return tokens;
}

SQLCondition searchCondition(std::string_view column, const std::vector<std::string>& tokens) {
    SQLCondition condition;
    for (const auto& token : tokens) {
        if (!condition.text.empty()) condition.text += " AND ";
        condition.text += "normalize_search(" + std::string(column) + ") LIKE ? ESCAPE '\\'";
        condition.bindings.push_back("%" + escapeLikePattern(token) + "%");
    }
    return condition;
}

namespace {

size_t characterCount(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

// Episodes a title or overview term may match before the episode search walks shows in title
// order instead of sorting every match.
constexpr int64_t kManyEpisodeMatches = 2000;

// The trigram query matching every token of three characters or more (each a quoted phrase);
// none when every token is shorter.
std::optional<std::string> trigramMatch(const std::vector<std::string>& tokens) {
    std::string match;
    for (const auto& token : tokens) {
        if (characterCount(token) < 3) continue;
        if (!match.empty()) match += " AND ";
        match += '"';
        for (char c : token) {
            if (c == '"') match += '"';
            match += c;
        }
        match += '"';
    }
    if (match.empty()) return std::nullopt;
    return match;
}

}  // namespace

SQLCondition indexedSearchCondition(std::string_view alias, std::string_view column,
                                    const std::vector<std::string>& tokens, std::string_view searchTable) {
    std::string qualified =
        alias.empty() ? std::string(column) : std::string(alias) + "." + std::string(column);
    SQLCondition like = searchCondition(qualified, tokens);
    if (searchTable.empty()) return like;
    // The trigram index finds tokens of three characters or more; shorter ones are left to the LIKE.
    std::optional<std::string> match = trigramMatch(tokens);
    if (!match) return like;
    std::string id = alias.empty() ? std::string("id") : std::string(alias) + ".id";
    SQLCondition condition;
    condition.text = id + " IN (SELECT rowid FROM " + std::string(searchTable) + " WHERE " +
                     std::string(column) + " MATCH ?) AND " + like.text;
    condition.bindings.push_back(std::move(*match));
    condition.bindings.insert(condition.bindings.end(), like.bindings.begin(), like.bindings.end());
    return condition;
}

SQLSearchSource indexedSearchSource(std::string_view table, std::string_view alias, std::string_view column,
                                    const std::vector<std::string>& tokens, std::string_view searchTable) {
    std::string qualified = std::string(alias) + "." + std::string(column);
    SQLSearchSource source{std::string(table) + " " + std::string(alias), searchCondition(qualified, tokens),
                           ""};
    std::optional<std::string> match = searchTable.empty() ? std::nullopt : trigramMatch(tokens);
    if (!match) return source;
    source.from = std::string(searchTable) + " search_hit CROSS JOIN " + source.from;
    source.condition.text = std::string(alias) + ".id = search_hit.rowid AND search_hit." +
                            std::string(column) + " MATCH ? AND " + source.condition.text;
    source.condition.bindings.insert(source.condition.bindings.begin(), std::move(*match));
    source.order = " ORDER BY search_hit.rowid";
    return source;
}

std::vector<MovieListItem> CatalogueStore::movieItemsFromRows(const std::vector<SQLRow>& rows,
                                                              size_t pathColumn,
                                                              size_t locationColumn) const {
    std::vector<MovieListItem> items;
    items.reserve(rows.size());
    for (const auto& row : rows) {
        items.push_back(
            MovieListItem{movieFromRow(row), fileKeyFromValues(row.at(locationColumn), row.at(pathColumn))});
    }
    return items;
}

std::vector<ShowListItem> CatalogueStore::showItemsFromRows(const std::vector<SQLRow>& rows,
                                                            size_t pathColumn, size_t locationColumn) const {
    std::vector<ShowListItem> items;
    items.reserve(rows.size());
    for (const auto& row : rows) {
        items.push_back(
            ShowListItem{showFromRow(row), fileKeyFromValues(row.at(locationColumn), row.at(pathColumn))});
    }
    return items;
}

// ---------------------------------------------------------------------------------------------
// Library search.

LibrarySearchResults CatalogueStore::searchLibrary(const std::string& queryText, uint32_t fields,
                                                   int64_t limit) {
    std::vector<std::string> tokens = normalizedSearchTokens(queryText);
    LibrarySearchResults results;
    if (tokens.empty() || fields == 0) return results;
    if (tokens.size() > kMaximumSearchTokens) {
        throw DataStoreError::invalidData("Search query has too many words (at most " +
                                          std::to_string(kMaximumSearchTokens) + ")");
    }

    ReadAccess access(core_);
    std::unordered_set<int64_t> takenEpisodes;
    const std::string movieSelect =
        "SELECT " + movieColumns("m") + movieThumbnailColumns("m") + " FROM movies m";
    const std::string episodeSelect =
        "SELECT " + episodeColumns("e") + ", s.title AS show_title" +
        ", (SELECT thumb_f.location_id FROM episode_files thumb_ef INNER JOIN files thumb_f ON thumb_f.id = "
        "thumb_ef.file_id WHERE thumb_ef.episode_id = e.id ORDER BY thumb_f.id LIMIT 1) AS "
        "thumbnail_location_id"
        ", (SELECT thumb_f.path FROM episode_files thumb_ef INNER JOIN files thumb_f ON thumb_f.id = "
        "thumb_ef.file_id WHERE thumb_ef.episode_id = e.id ORDER BY thumb_f.id LIMIT 1) AS thumbnail_path"
        " FROM episodes e INNER JOIN shows s ON s.id = e.show_id";

    auto withLimit = [&](std::vector<SQLValue> bindings) {
        bindings.push_back(limit);
        return bindings;
    };
    auto movieIdsSoFar = [&] {
        std::unordered_set<int64_t> ids;
        for (const auto& item : results.movies) {
            if (item.movie.id) ids.insert(*item.movie.id);
        }
        return ids;
    };
    auto showIdsSoFar = [&] {
        std::vector<int64_t> ids;
        std::unordered_set<int64_t> seen;
        for (const auto& item : results.shows) {
            if (item.show.id && seen.insert(*item.show.id).second) ids.push_back(*item.show.id);
        }
        return ids;
    };
    auto appendNewMovies = [&](const std::vector<SQLRow>& rows) {
        auto existing = movieIdsSoFar();
        for (auto& item : movieItemsFromRows(rows, 17, 18)) {
            if (!item.movie.id || existing.count(*item.movie.id) > 0) continue;
            existing.insert(*item.movie.id);
            results.movies.push_back(std::move(item));
        }
    };
    auto appendNewShows = [&](const std::vector<SQLRow>& rows, bool dropKnown) {
        std::unordered_set<int64_t> existing;
        if (dropKnown) {
            for (int64_t id : showIdsSoFar()) existing.insert(id);
        }
        for (auto& item : showItemsFromRows(rows, 14, 15)) {
            if (dropKnown && (!item.show.id || existing.count(*item.show.id) > 0)) continue;
            if (item.show.id) existing.insert(*item.show.id);
            results.shows.push_back(std::move(item));
        }
    };
    auto appendEpisodes = [&](const std::vector<SQLRow>& rows) {
        for (const auto& row : rows) {
            Episode episode = episodeFromRow(row);
            if (!episode.id || !takenEpisodes.insert(*episode.id).second) continue;
            results.episodes.push_back(EpisodeSearchHit{std::move(episode), readText(row.at(17)).value_or(""),
                                                        fileKeyFromValues(row.at(18), row.at(19))});
        }
    };
    const std::set<std::string> searchTables = presentSearchTables(connection());
    auto searchTable = [&](const char* name) {
        return std::string_view(searchTables.count(name) ? name : "");
    };
    // The episodes whose `column` holds every long token, when the trigram index serves the query
    // and they are few: their search condition, picked by identifier. Otherwise none, and the
    // episode reads walk shows in order and stop at the limit.
    auto fewEpisodeMatches = [&](std::string_view column) -> std::optional<SQLCondition> {
        std::string_view table = searchTable("aux_search_episodes");
        std::optional<std::string> match = trigramMatch(tokens);
        if (table.empty() || !match) return std::nullopt;
        auto hits = query(
            "SELECT rowid FROM " + std::string(table) + " WHERE " + std::string(column) + " MATCH ? LIMIT ?",
            {*match, kManyEpisodeMatches + 1});
        if (hits.size() > static_cast<size_t>(kManyEpisodeMatches)) return std::nullopt;
        std::vector<int64_t> ids;
        for (const auto& row : hits) ids.push_back(sqliteInt64(row.at(0)).value_or(0));
        SQLCondition like = searchCondition("e." + std::string(column), tokens);
        SQLCondition condition{"e.id IN (SELECT value FROM json_each(?)) AND " + like.text,
                               {jsonIdentifierArray(ids)}};
        condition.bindings.insert(condition.bindings.end(), like.bindings.begin(), like.bindings.end());
        return condition;
    };
    // Episodes in show title order: few matches are picked by identifier and sorted; otherwise the
    // shows are walked in title order (through their title index) until the limit. The page is
    // chosen on the order columns alone; the full columns are read for its rows only.
    auto searchEpisodes = [&](std::string_view column, const std::optional<SQLCondition>& few) {
        const std::string order = " ORDER BY s.title COLLATE NOCASE, e.season_number, e.episode_number, e.id";
        SQLCondition condition = few ? *few : searchCondition("e." + std::string(column), tokens);
        std::string from = few ? " FROM episodes e INNER JOIN shows s ON s.id = e.show_id"
                               : " FROM shows s CROSS JOIN episodes e ON s.id = e.show_id";
        std::string page = "SELECT e.id" + from + " WHERE " + condition.text + " AND " +
                           shortsVisibleInDiscoveryPredicate("e") + order + " LIMIT ?";
        appendEpisodes(
            query(episodeSelect + " WHERE e.id IN (" + page + ")" + order, withLimit(condition.bindings)));
    };
    // Shows with a matching episode, in identifier order, not found yet. Subscription episodes are
    // few: each kind is read through its own partial index. Other episodes are picked through the
    // trigram index when they are few; otherwise the shows are walked until the limit.
    auto showsThroughEpisodes = [&](std::string_view column, bool subscriptionEpisodesOnly,
                                    const std::optional<SQLCondition>& few) {
        std::vector<int64_t> known = showIdsSoFar();
        SQLCondition condition = few ? *few : searchCondition("e." + std::string(column), tokens);
        std::string matching = " AND " + condition.text + " AND " + shortsVisibleInDiscoveryPredicate("e");
        std::vector<SQLValue> bindings = condition.bindings;
        std::string showsWithMatch;
        if (subscriptionEpisodesOnly) {
            showsWithMatch =
                "s.id IN (SELECT e.show_id FROM episodes e WHERE " + youTubeEpisodePredicate("e") + matching +
                " UNION ALL SELECT e.show_id FROM episodes e WHERE e.podcast_subscription_id IS NOT NULL "
                "AND " +
                activePodcastEpisodePredicate("e") + matching + ")";
            bindings.insert(bindings.end(), condition.bindings.begin(), condition.bindings.end());
        } else if (few) {
            showsWithMatch = "s.id IN (SELECT e.show_id FROM episodes e WHERE 1=1" + matching + ")";
        } else {
            showsWithMatch = "EXISTS (SELECT 1 FROM episodes e WHERE e.show_id = s.id" + matching + ")";
        }
        std::string sql = "SELECT " + showColumns("s") + showThumbnailColumns("s") + " FROM shows s WHERE " +
                          showsWithMatch + " AND s.id NOT IN (" +
                          (known.empty() ? std::string("0") : placeholders(known.size())) +
                          ") ORDER BY s.id LIMIT ?";
        for (int64_t id : known) bindings.push_back(id);
        appendNewShows(query(sql, withLimit(bindings)), false);
    };

    auto group = [&](std::string_view prefix, auto&& body) {
        try {
            body();
        } catch (const std::exception& error) {
            fail(prefix, error, std::source_location::current());
        }
    };

    const std::string movieColumnList = movieColumns("m") + movieThumbnailColumns("m");
    const std::string showColumnList = showColumns("s") + showThumbnailColumns("s");
    auto searchRows = [&](const std::string& columnList, std::string_view table, std::string_view alias,
                          std::string_view column, const char* searchTableName) {
        SQLSearchSource source =
            indexedSearchSource(table, alias, column, tokens, searchTable(searchTableName));
        return query("SELECT " + columnList + " FROM " + source.from + " WHERE " + source.condition.text +
                         source.order + " LIMIT ?",
                     withLimit(source.condition.bindings));
    };
    if (fields & librarySearchTitles) {
        group("Failed title search: ", [&] {
            appendNewMovies(searchRows(movieColumnList, "movies", "m", "title", "aux_search_movies"));
            appendNewShows(searchRows(showColumnList, "shows", "s", "title", "aux_search_shows"), false);
            searchEpisodes("title", fewEpisodeMatches("title"));
            showsThroughEpisodes("title", true, std::nullopt);
        });
    }
    if (fields & librarySearchOverviews) {
        group("Failed overview search: ", [&] {
            appendNewMovies(searchRows(movieColumnList, "movies", "m", "overview", "aux_search_movies"));
            appendNewShows(searchRows(showColumnList, "shows", "s", "overview", "aux_search_shows"), true);
            std::optional<SQLCondition> few = fewEpisodeMatches("overview");
            searchEpisodes("overview", few);
            showsThroughEpisodes("overview", false, few);
        });
    }
    if (fields & librarySearchGenres) {
        group("Failed genre search: ", [&] {
            SQLCondition name =
                indexedSearchCondition("genres", "name", tokens, searchTable("aux_search_genres"));
            for (const auto& row :
                 query("SELECT name FROM genres WHERE " + name.text + " ORDER BY name LIMIT ?",
                       withLimit(name.bindings))) {
                if (auto text = readText(row.at(0))) results.genres.push_back(std::move(*text));
            }
        });
    }
    if (fields & librarySearchPeople) {
        group("Failed actor search: ", [&] {
            SQLCondition name =
                indexedSearchCondition("people", "name", tokens, searchTable("aux_search_people"));
            for (const auto& row :
                 query("SELECT name, photo_url FROM people WHERE " + name.text +
                           " AND (EXISTS (SELECT 1 FROM movie_people WHERE movie_people.person_id = "
                           "people.id) OR EXISTS (SELECT 1 FROM show_people WHERE "
                           "show_people.person_id = people.id)) ORDER BY name LIMIT ?",
                       withLimit(name.bindings))) {
                auto text = readText(row.at(0));
                if (!text) continue;
                results.actors.push_back(ActorSearchHit{std::move(*text), readText(row.at(1))});
            }
        });
    }
    int64_t year = 0;
    if ((fields & librarySearchYear) && isYearQuery(queryText, year)) {
        group("Failed year search: ", [&] {
            appendNewMovies(query(movieSelect + " WHERE m.year = ? LIMIT ?", {year, limit}));
        });
    }

    std::stable_sort(results.movies.begin(), results.movies.end(), [](const auto& a, const auto& b) {
        return titleLess(titleWithoutArticle(a.movie.title), titleWithoutArticle(b.movie.title));
    });
    std::stable_sort(results.shows.begin(), results.shows.end(), [](const auto& a, const auto& b) {
        return titleLess(titleWithoutArticle(a.show.title), titleWithoutArticle(b.show.title));
    });
    std::stable_sort(results.episodes.begin(), results.episodes.end(), [](const auto& a, const auto& b) {
        std::string showA = titleWithoutArticle(a.showTitle);
        std::string showB = titleWithoutArticle(b.showTitle);
        if (titleLess(showA, showB)) return true;
        if (titleLess(showB, showA)) return false;
        if (a.episode.seasonNumber != b.episode.seasonNumber)
            return a.episode.seasonNumber < b.episode.seasonNumber;
        if (a.episode.episodeNumber != b.episode.episodeNumber)
            return a.episode.episodeNumber < b.episode.episodeNumber;
        return a.episode.id.value_or(0) < b.episode.id.value_or(0);
    });
    return results;
}

// ---------------------------------------------------------------------------------------------
// Detail reads.

std::optional<MovieDetailResult> CatalogueStore::getMovieDetail(int64_t id) {
    std::optional<Movie> movie = getMovie(id);
    if (!movie) return std::nullopt;
    MovieDetailResult detail;
    detail.movie = std::move(*movie);
    detail.genres = getGenresForMovie(id);
    detail.castMembers = store_.getCastMembersForMovie(id, "cast");
    detail.files = store_.getFilesForMovie(id);
    return detail;
}

std::optional<ShowDetailResult> CatalogueStore::getShowDetail(int64_t id) {
    std::optional<Show> show = getShow(id);
    if (!show) return std::nullopt;
    ShowDetailResult detail;
    detail.show = std::move(*show);
    detail.genres = getGenresForShow(id);
    detail.castMembers = store_.getCastMembersForShow(id, "cast");
    std::map<int64_t, std::vector<ShowEpisodeReadItem>> bySeason;
    for (auto& item : getShowEpisodeReadItems(id)) {
        int64_t season = item.episode.seasonNumber;
        bySeason[season].push_back(std::move(item));
    }
    for (auto& [season, episodes] : bySeason)
        detail.seasons.push_back(SeasonGroup{season, std::move(episodes)});
    return detail;
}

std::optional<EpisodeDetailResult> CatalogueStore::getEpisodeDetail(int64_t id) {
    std::optional<Episode> episode = getEpisode(id);
    if (!episode) return std::nullopt;
    EpisodeDetailResult detail;
    detail.episode = std::move(*episode);
    auto files = store_.getFilesForEpisode(id);
    if (!files.empty()) {
        FileKey key;
        key.locationId = files.front().locationId;
        key.path = files.front().path;
        detail.fileKey = key;
    }
    return detail;
}

std::vector<ShowEpisodeReadItem> CatalogueStore::getShowEpisodeReadItems(int64_t showId) {
    return performRead("Failed to get show episode read items: ", [&] {
        auto rows =
            query("SELECT " + episodeColumns("e") +
                      ", (SELECT f.location_id FROM episode_files ef INNER JOIN files f ON f.id = ef.file_id "
                      "WHERE ef.episode_id = e.id ORDER BY f.id LIMIT 1) AS file_location_id"
                      ", (SELECT f.path FROM episode_files ef INNER JOIN files f ON f.id = ef.file_id "
                      "WHERE ef.episode_id = e.id ORDER BY f.id LIMIT 1) AS file_path"
                      " FROM episodes e WHERE e.show_id = ? ORDER BY e.season_number, e.episode_number, e.id",
                  {showId});
        std::vector<ShowEpisodeReadItem> items;
        items.reserve(rows.size());
        for (const auto& row : rows) {
            items.push_back(
                ShowEpisodeReadItem{episodeFromRow(row), fileKeyFromValues(row.at(17), row.at(18))});
        }
        return items;
    });
}

// ---------------------------------------------------------------------------------------------
// List pages.

template <class Page, class Decode>
Page CatalogueStore::listPage(std::string_view prefix, const std::string& columns, const std::string& table,
                              const std::string& alias, const std::string& keyColumn,
                              std::optional<LibraryPageCursor> after, int64_t limit, Decode&& decode) {
    return performRead(prefix, [&] {
        int64_t size = std::clamp<int64_t>(limit, 1, 200);
        std::string key = "article_sort_key(" + alias + "." + keyColumn + ") COLLATE NOCASE";
        // The page is chosen on (key, id) alone; the full columns, with their per-row subqueries, are
        // read only for the rows of the page. The cursor is written as a range on the key with the
        // identifier as tie-break, so the sort-key index is entered at the cursor rather than
        // scanned from its start.
        std::string inner = "SELECT " + alias + ".id FROM " + table + " " + alias;
        std::vector<SQLValue> bindings;
        if (after) {
            inner += " WHERE " + key + " >= ? AND (" + key + " > ? OR " + alias + ".id > ?)";
            bindings = {after->sortTitle, after->sortTitle, after->id};
        }
        inner += " ORDER BY " + key + ", " + alias + ".id LIMIT ?";
        bindings.push_back(size + 1);
        std::string sql = "SELECT " + columns + " FROM " + table + " " + alias + " WHERE " + alias +
                          ".id IN (" + inner + ") ORDER BY " + key + ", " + alias + ".id";
        auto rows = query(sql, bindings);
        Page page;
        for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(size); ++i)
            page.items.push_back(decode(rows[i]));
        if (rows.size() > static_cast<size_t>(size)) {
            auto [title, id] = [&] {
                const auto& last = page.items.back();
                if constexpr (std::is_same_v<Page, ArtistListPage>) {
                    return std::pair(last.name, last.id);
                } else if constexpr (std::is_same_v<Page, MovieListPage>) {
                    return std::pair(last.movie.title, last.movie.id);
                } else {
                    return std::pair(last.show.title, last.show.id);
                }
            }();
            if (id) page.nextCursor = LibraryPageCursor{text::sortTitle(title), *id};
        }
        return page;
    });
}

MovieListPage CatalogueStore::getMovieListPage(std::optional<LibraryPageCursor> after, int64_t limit) {
    return listPage<MovieListPage>(
        "Failed to get movie list page: ", movieColumns("m") + movieThumbnailColumns("m"), "movies", "m",
        "title", after, limit, [](const SQLRow& row) {
            return MovieListItem{movieFromRow(row), fileKeyFromValues(row.at(18), row.at(17))};
        });
}

ShowListPage CatalogueStore::getShowListPage(std::optional<LibraryPageCursor> after, int64_t limit) {
    return listPage<ShowListPage>(
        "Failed to get show list page: ", showColumns("s") + showThumbnailColumns("s"), "shows", "s", "title",
        after, limit, [](const SQLRow& row) {
            return ShowListItem{showFromRow(row), fileKeyFromValues(row.at(15), row.at(14))};
        });
}

ArtistListPage CatalogueStore::getArtistListPage(std::optional<LibraryPageCursor> after, int64_t limit) {
    return listPage<ArtistListPage>("Failed to get artist list page: ", artistColumns("a"), "artists", "a",
                                    "name", after, limit,
                                    [](const SQLRow& row) { return artistFromRow(row); });
}

// ---------------------------------------------------------------------------------------------
// Media by genre and actor.

struct CatalogueStoreTitleLinks {
    const char* items;       // table of the titles
    const char* links;       // link table
    const char* itemColumn;  // the link table's column naming a title
    const char* keys;        // table of the named genres or people
    const char* keyColumn;   // the link table's column naming a genre or person
};

namespace {

constexpr int64_t kLinkedTitleLimit = 200;

const CatalogueStoreTitleLinks kMovieGenres{"movies", "movie_genres", "movie_id", "genres", "genre_id"};
const CatalogueStoreTitleLinks kShowGenres{"shows", "show_genres", "show_id", "genres", "genre_id"};
const CatalogueStoreTitleLinks kMoviePeople{"movies", "movie_people", "movie_id", "people", "person_id"};
const CatalogueStoreTitleLinks kShowPeople{"shows", "show_people", "show_id", "people", "person_id"};

// Keeps the items in the order of `ids`.
template <class Item, class Id>
std::vector<Item> inIdOrder(const std::vector<int64_t>& ids, std::vector<Item> items, Id id) {
    std::unordered_map<int64_t, size_t> position;
    for (size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        return position.at(id(a).value_or(0)) < position.at(id(b).value_or(0));
    });
    return items;
}

}  // namespace

// The titles linked to the named genre or person, ordered by title then identifier. Two ways
// answer it: reading every link and sorting, or walking the titles in title order (through the
// title index) and stopping once `limit` linked ones are found. Walking costs about
// limit * titles / links steps when the links are spread over the titles, reading the links costs
// one step per link; the links are counted only up to the point where walking wins.
std::vector<int64_t> CatalogueStore::linkedTitleIds(const CatalogueStoreTitleLinks& links,
                                                    const std::string& name, int64_t limit) {
    limit = std::clamp<int64_t>(limit, 0, kLinkedTitleLimit);
    if (limit == 0) return {};
    const std::string items(links.items), link(links.links), itemColumn(links.itemColumn),
        keyColumn(links.keyColumn);
    auto keyRows = query("SELECT id FROM " + std::string(links.keys) + " WHERE name = ?", {name});
    if (keyRows.empty()) return {};
    const int64_t key = sqliteInt64(keyRows.front().at(0)).value_or(0);
    auto spanRows = query("SELECT max(id) FROM " + items);
    const int64_t span = spanRows.empty() ? 0 : sqliteInt64(spanRows.front().at(0)).value_or(0);
    const auto walkFrom =
        static_cast<int64_t>(std::sqrt(static_cast<double>(limit) * static_cast<double>(span))) + 1;
    auto countRows =
        query("SELECT COUNT(*) FROM (SELECT 1 FROM " + link + " WHERE " + keyColumn + " = ? LIMIT ?)",
              {key, walkFrom});
    const int64_t linkCount = countRows.empty() ? 0 : sqliteInt64(countRows.front().at(0)).value_or(0);
    const std::string order = " ORDER BY t.title, t.id LIMIT ?";
    std::string sql;
    if (linkCount >= walkFrom) {
        sql = "SELECT t.id FROM " + items + " t WHERE EXISTS (SELECT 1 FROM " + link + " l WHERE l." +
              itemColumn + " = t.id AND l." + keyColumn + " = ?)" + order;
    } else {
        sql = "SELECT t.id FROM " + items + " t WHERE t.id IN (SELECT l." + itemColumn + " FROM " + link +
              " l WHERE l." + keyColumn + " = ?)" + order;
    }
    std::vector<int64_t> ids;
    for (const auto& row : query(sql, {key, limit})) {
        if (auto id = sqliteInt64(row.at(0))) ids.push_back(*id);
    }
    return ids;
}

std::vector<MovieListItem> CatalogueStore::moviesInOrder(const std::vector<int64_t>& ids) {
    if (ids.empty()) return {};
    auto rows = query("SELECT " + movieColumns("m") + movieThumbnailColumns("m") +
                          " FROM movies m WHERE m.id IN (SELECT value FROM json_each(?))",
                      {jsonIdentifierArray(ids)});
    return inIdOrder(ids, movieItemsFromRows(rows, 17, 18),
                     [](const MovieListItem& item) { return item.movie.id; });
}

std::vector<ShowListItem> CatalogueStore::showsInOrder(const std::vector<int64_t>& ids) {
    if (ids.empty()) return {};
    auto rows = query("SELECT " + showColumns("s") + showThumbnailColumns("s") +
                          " FROM shows s WHERE s.id IN (SELECT value FROM json_each(?))",
                      {jsonIdentifierArray(ids)});
    return inIdOrder(ids, showItemsFromRows(rows, 14, 15),
                     [](const ShowListItem& item) { return item.show.id; });
}

// The page is chosen on the titles and identifiers alone; the full columns, with their per-row
// thumbnail subqueries, are read for its rows only.
std::vector<MovieListItem> CatalogueStore::getMoviesByGenre(const std::string& genreName) {
    return performRead("Failed to get movies by genre: ", [&] {
        return moviesInOrder(linkedTitleIds(kMovieGenres, genreName, kLinkedTitleLimit));
    });
}

std::vector<ShowListItem> CatalogueStore::getShowsByGenre(const std::string& genreName) {
    return performRead("Failed to get shows by genre: ", [&] {
        return showsInOrder(linkedTitleIds(kShowGenres, genreName, kLinkedTitleLimit));
    });
}

std::vector<MovieListItem> CatalogueStore::getMoviesByActor(const std::string& actorName) {
    return performRead("Failed to get movies by actor: ", [&] {
        return moviesInOrder(linkedTitleIds(kMoviePeople, actorName, kLinkedTitleLimit));
    });
}

std::vector<ShowListItem> CatalogueStore::getShowsByActor(const std::string& actorName) {
    return performRead("Failed to get shows by actor: ", [&] {
        return showsInOrder(linkedTitleIds(kShowPeople, actorName, kLinkedTitleLimit));
    });
}

std::vector<int64_t> CatalogueStore::getMovieIdsByGenre(const std::string& genreName, int64_t limit) {
    return performRead("Failed to get movies by genre: ",
                       [&] { return linkedTitleIds(kMovieGenres, genreName, limit); });
}

std::vector<int64_t> CatalogueStore::getShowIdsByGenre(const std::string& genreName, int64_t limit) {
    return performRead("Failed to get shows by genre: ",
                       [&] { return linkedTitleIds(kShowGenres, genreName, limit); });
}

std::vector<int64_t> CatalogueStore::getMovieIdsByActor(const std::string& actorName, int64_t limit) {
    return performRead("Failed to get movies by actor: ",
                       [&] { return linkedTitleIds(kMoviePeople, actorName, limit); });
}

std::vector<int64_t> CatalogueStore::getShowIdsByActor(const std::string& actorName, int64_t limit) {
    return performRead("Failed to get shows by actor: ",
                       [&] { return linkedTitleIds(kShowPeople, actorName, limit); });
}

std::vector<SongGenreItem> CatalogueStore::getSongsByGenre(const std::string& genreName) {
    return performRead("Failed to get songs by genre: ", [&] {
        auto rows = query(
            "SELECT DISTINCT " + songColumns("s") +
                ", ar.name, al.title, f.path, f.location_id FROM songs s "
                "INNER JOIN song_genres sg ON s.id = sg.song_id INNER JOIN genres g ON sg.genre_id = g.id "
                "INNER JOIN artists ar ON s.artist_id = ar.id INNER JOIN albums al ON s.album_id = al.id "
                "LEFT JOIN song_files sf ON s.id = sf.song_id LEFT JOIN files f ON sf.file_id = f.id "
                "WHERE g.name = ? ORDER BY s.title LIMIT 200",
            {genreName});
        std::vector<SongGenreItem> items;
        items.reserve(rows.size());
        for (const auto& row : rows) {
            items.push_back(SongGenreItem{songFromRow(row), readText(row.at(9)).value_or(""),
                                          readText(row.at(10)).value_or(""),
                                          fileKeyFromValues(row.at(12), row.at(11))});
        }
        return items;
    });
}

std::vector<ArtistGenreItem> CatalogueStore::getArtistsByGenre(const std::string& genreName) {
    return performRead("Failed to get artists by genre: ", [&] {
        auto rows = query(
            "SELECT DISTINCT ar.id, ar.name, ar.art_url FROM artists ar INNER JOIN songs s "
            "ON ar.id = s.artist_id INNER JOIN song_genres sg ON s.id = sg.song_id INNER JOIN genres g "
            "ON sg.genre_id = g.id WHERE g.name = ? ORDER BY ar.name LIMIT 200",
            {genreName});
        std::vector<ArtistGenreItem> items;
        for (const auto& row : rows) {
            auto id = readInt64(row.at(0));
            auto name = readText(row.at(1));
            if (!id || !name) continue;
            items.push_back(ArtistGenreItem{*id, std::move(*name), readText(row.at(2))});
        }
        return items;
    });
}

std::vector<AlbumGenreItem> CatalogueStore::getAlbumsByGenre(const std::string& genreName) {
    return performRead("Failed to get albums by genre: ", [&] {
        auto rows = query(
            "SELECT DISTINCT al.id, al.title, ar.name FROM albums al INNER JOIN songs s "
            "ON al.id = s.album_id INNER JOIN song_genres sg ON s.id = sg.song_id INNER JOIN genres g "
            "ON sg.genre_id = g.id INNER JOIN artists ar ON al.artist_id = ar.id WHERE g.name = ? "
            "ORDER BY al.title LIMIT 200",
            {genreName});
        std::vector<AlbumGenreItem> items;
        for (const auto& row : rows) {
            auto id = readInt64(row.at(0));
            auto title = readText(row.at(1));
            if (!id || !title) continue;
            items.push_back(AlbumGenreItem{*id, std::move(*title), readText(row.at(2)).value_or("")});
        }
        return items;
    });
}

}  // namespace quillmoor
