#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillmoor {

// Groups dated items into "Today", "Yesterday", "This Week", "Last Week" and one section per older
// week. Weeks start on Sunday at midnight in the grouping time zone, whatever the locale prefers.
// A time zone is an IANA identifier; the empty text means the system's own.

using RecencyClock = std::chrono::system_clock;

struct RecencyBucket {
    enum class Kind { today, yesterday, thisWeek, lastWeek, weekOf };

    Kind kind = Kind::today;
    // For `weekOf`: the first moment of the week.
    RecencyClock::time_point weekStart{};

    bool operator==(const RecencyBucket&) const = default;

    // "today", "yesterday", "this-week", "last-week" or "week-yyyy-MM-dd".
    std::string sectionID(const std::string& timeZone) const;
    // "Today", "Yesterday", "This Week", "Last Week" or "Week of MM/dd".
    std::string title(const std::string& timeZone) const;

    // today, yesterday, thisWeek, lastWeek: the fixed buckets in display order.
    static const std::vector<RecencyBucket>& fixedBuckets();
};

template <class Item>
struct RecencySection {
    std::string id;
    // The section's title.
    std::string bucket;
    std::vector<Item> items;
};

// The first moment (Sunday, midnight) of the week that holds `date`.
RecencyClock::time_point startOfRecencyWeek(RecencyClock::time_point date, const std::string& timeZone);

// The bucket of each date, in input order.
std::vector<RecencyBucket> recencyBuckets(const std::vector<RecencyClock::time_point>& dates,
                                          const std::string& timeZone, RecencyClock::time_point now);

// The sections in display order: the fixed buckets that hold items, then the older weeks, newest
// first. Items keep their input order within a section.
template <class Item, class DateOf>
std::vector<RecencySection<Item>> recencySections(const std::vector<Item>& items, DateOf&& dateOf,
                                                  const std::string& timeZone, RecencyClock::time_point now) {
    std::vector<RecencyClock::time_point> dates;
    dates.reserve(items.size());
    for (const Item& item : items) dates.push_back(dateOf(item));
    const std::vector<RecencyBucket> buckets = recencyBuckets(dates, timeZone, now);

    std::vector<RecencyBucket> order = RecencyBucket::fixedBuckets();
    std::vector<RecencyClock::time_point> weeks;
    for (const RecencyBucket& bucket : buckets) {
        if (bucket.kind == RecencyBucket::Kind::weekOf) weeks.push_back(bucket.weekStart);
    }
    std::sort(weeks.begin(), weeks.end(), std::greater<>());
    weeks.erase(std::unique(weeks.begin(), weeks.end()), weeks.end());
    for (const auto week : weeks) order.push_back({RecencyBucket::Kind::weekOf, week});

    std::vector<RecencySection<Item>> sections;
    for (const RecencyBucket& bucket : order) {
        RecencySection<Item> section{bucket.sectionID(timeZone), bucket.title(timeZone), {}};
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (buckets[i] == bucket) section.items.push_back(items[i]);
        }
        if (!section.items.empty()) sections.push_back(std::move(section));
    }
    return sections;
}

}  // namespace quillmoor
