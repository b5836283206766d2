// How the library list, recently added, genre and search history requests are read.
#include "protocol/LibraryRequestLimits.h"
#include "protocol/SearchHistoryRequestRules.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(LibraryRequestLimits, PageSizesAndSearchFields)
{
    const struct {
        int32_t requested, libraryList, recentlyAdded;
    } cases[] = {
        {0, 80, 1}, {-3, 1, 1}, {1, 1, 1}, {50, 50, 50}, {200, 200, 200}, {201, 200, 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryRequestLimits::libraryListPageSize(c.requested), c.libraryList) << c.requested;
        EXPECT_EQ(LibraryRequestLimits::recentlyAddedPageSize(c.requested), c.recentlyAdded) << c.requested;
    }
    EXPECT_EQ(LibraryRequestLimits::searchFields(0), 31u);
    EXPECT_EQ(LibraryRequestLimits::searchFields(4), 4u);
}

TEST(LibraryRequestLimits, GenreListsFollowTheMediaType)
{
    const struct {
        pb::GenreMediaType type;
        bool movies, shows, music;
    } cases[] = {
        {pb::ALL, true, true, false},
        {pb::MOVIES, true, false, false},
        {pb::SHOWS, false, true, false},
        {pb::MUSIC, false, false, true},
        {static_cast<pb::GenreMediaType>(9), true, true, false},
    };
    for (const auto& c : cases) {
        const auto lists = LibraryRequestLimits::genreLists(c.type);
        EXPECT_EQ(lists.movies, c.movies) << static_cast<int>(c.type);
        EXPECT_EQ(lists.shows, c.shows) << static_cast<int>(c.type);
        EXPECT_EQ(lists.music, c.music) << static_cast<int>(c.type);
    }
}

TEST(SearchHistoryRequestRules, RecordsTheLastTwentyFiveRecordableEntries)
{
    pb::RecordSearchHistoryRequest request;
    for (int i = 1; i <= 30; ++i) {
        auto* entry = request.add_entries();
        entry->set_mode(i == 10 ? pb::SEARCH_HISTORY_MODE_UNSPECIFIED
                                : (i == 11 ? static_cast<pb::SearchHistoryMode>(7) : pb::SEARCH_HISTORY_MODE_LIBRARY));
        entry->set_query("q" + std::to_string(i));
        entry->set_searched_at_unix(99.0);
    }
    const auto entries = SearchHistoryRequestRules::entriesToRecord(request);
    ASSERT_EQ(entries.size(), 23u);  // entries 6 to 30 without 10 and 11
    EXPECT_EQ(entries.front().query(), "q6");
    EXPECT_EQ(entries[4].query(), "q12");
    EXPECT_EQ(entries.back().query(), "q30");
    EXPECT_EQ(entries.back().searched_at_unix(), 0.0);
}

TEST(SearchHistoryRequestRules, ClearScopes)
{
    using Kind = SearchHistoryRequestRules::ClearScope::Kind;
    const struct {
        pb::SearchHistoryMode mode;
        const char* query;
        Kind kind;
        const char* expectedQuery;
    } cases[] = {
        {pb::SEARCH_HISTORY_MODE_UNSPECIFIED, "", Kind::wholeHistory, ""},
        {pb::SEARCH_HISTORY_MODE_UNSPECIFIED, " \n ", Kind::wholeHistory, ""},
        {static_cast<pb::SearchHistoryMode>(5), "", Kind::wholeHistory, ""},
        {pb::SEARCH_HISTORY_MODE_FILES, "  ", Kind::wholeMode, ""},
        {pb::SEARCH_HISTORY_MODE_LIBRARY, " dune ", Kind::singleQuery, "dune"},
        {pb::SEARCH_HISTORY_MODE_UNSPECIFIED, "dune", Kind::refused, ""},
    };
    for (const auto& c : cases) {
        pb::ClearSearchHistoryRequest request;
        request.set_mode(c.mode);
        request.set_query(c.query);
        const auto scope = SearchHistoryRequestRules::clearScope(request);
        EXPECT_EQ(scope.kind, c.kind) << static_cast<int>(c.mode) << " '" << c.query << "'";
        EXPECT_EQ(scope.query, c.expectedQuery);
    }
    EXPECT_EQ(SearchHistoryRequestRules::reportedMode(2), pb::SEARCH_HISTORY_MODE_FILES);
    EXPECT_EQ(SearchHistoryRequestRules::reportedMode(3), pb::SEARCH_HISTORY_MODE_UNSPECIFIED);
}

}  // namespace
}  // namespace quillmoor
