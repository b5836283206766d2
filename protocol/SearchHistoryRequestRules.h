#pragma once

#include "searchhistory.pb.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// How the search history requests are read and how stored modes appear in the messages.
class SearchHistoryRequestRules {
public:
    static constexpr std::size_t maxRecordedEntries = 25;

    static constexpr std::string_view noProfileMessage = "No profile selected for this session";
    static constexpr std::string_view recordFailedMessage = "Failed to record search history";
    static constexpr std::string_view loadFailedMessage = "Failed to load search history";
    static constexpr std::string_view clearFailedMessage = "Failed to clear search history";
    static constexpr std::string_view modeRequiredMessage =
        "A search history mode is required when clearing a single query";

    // What a ClearSearchHistoryRequest removes.
    struct ClearScope {
        enum class Kind { wholeHistory, wholeMode, singleQuery, refused };
        Kind kind = Kind::wholeHistory;
        pb::SearchHistoryMode mode = pb::SEARCH_HISTORY_MODE_UNSPECIFIED;
        std::string query;  // trimmed; set for singleQuery
    };

    // True for the library and the file search; false for unspecified and undeclared numbers.
    static bool isRecordableMode(pb::SearchHistoryMode mode);
    // The entries that a record request adds, in list order: of the last 25 entries, those with a
    // recordable mode, each with its mode and query only (the time is the server's).
    static std::vector<pb::SearchHistoryItem> entriesToRecord(const pb::RecordSearchHistoryRequest& request);
    // Unspecified or undeclared mode with an empty trimmed query clears everything; a recordable
    // mode with an empty query clears that mode, with a query that one entry; a query without a
    // mode is refused with modeRequiredMessage.
    static ClearScope clearScope(const pb::ClearSearchHistoryRequest& request);
    // The mode reported for a stored entry: the stored number when it is the library or the file
    // search, else unspecified.
    static pb::SearchHistoryMode reportedMode(int storedMode);
};

}  // namespace quillmoor
