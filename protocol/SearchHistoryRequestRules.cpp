#include "protocol/SearchHistoryRequestRules.h"

#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

bool SearchHistoryRequestRules::isRecordableMode(pb::SearchHistoryMode mode)
{
    return mode == pb::SEARCH_HISTORY_MODE_LIBRARY || mode == pb::SEARCH_HISTORY_MODE_FILES;
}

std::vector<pb::SearchHistoryItem> SearchHistoryRequestRules::entriesToRecord(
    const pb::RecordSearchHistoryRequest& request)
{
    std::vector<pb::SearchHistoryItem> entries;
    const int count = request.entries_size();
    const int first = count > static_cast<int>(maxRecordedEntries) ? count - static_cast<int>(maxRecordedEntries) : 0;
    for (int i = first; i < count; ++i) {
        const auto& entry = request.entries(i);
        if (!isRecordableMode(entry.mode())) continue;
        pb::SearchHistoryItem item;
        item.set_mode(entry.mode());
        item.set_query(entry.query());
        entries.push_back(std::move(item));
    }
    return entries;
}

SearchHistoryRequestRules::ClearScope SearchHistoryRequestRules::clearScope(const pb::ClearSearchHistoryRequest& request)
{
    ClearScope scope;
    std::string query = trimmingWhitespaceAndNewlines(request.query());
    const bool hasMode = isRecordableMode(request.mode());
    if (!hasMode) {
        scope.kind = query.empty() ? ClearScope::Kind::wholeHistory : ClearScope::Kind::refused;
        return scope;
    }
    scope.mode = request.mode();
    if (query.empty()) {
        scope.kind = ClearScope::Kind::wholeMode;
    } else {
        scope.kind = ClearScope::Kind::singleQuery;
        scope.query = std::move(query);
    }
    return scope;
}

pb::SearchHistoryMode SearchHistoryRequestRules::reportedMode(int storedMode)
{
    const auto mode = static_cast<pb::SearchHistoryMode>(storedMode);
    return isRecordableMode(mode) ? mode : pb::SEARCH_HISTORY_MODE_UNSPECIFIED;
}

}  // namespace quillmoor
