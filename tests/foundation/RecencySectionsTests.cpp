#include "foundation/RecencySections.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quillmoor {
namespace {

const std::string kZone = "America/New_York";

// Wall-clock time in New York in May 2024 (UTC-4).
RecencyClock::time_point newYork(int year, int month, int day, int hour = 12, int minute = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return RecencyClock::from_time_t(::timegm(&fields) + 4 * 3600);
}

struct Item {
    std::string name;
    RecencyClock::time_point date;
};

// Section id, title and item names.
std::vector<std::string> describe(const std::vector<Item>& items, RecencyClock::time_point now) {
    std::vector<std::string> lines;
    for (const auto& section : recencySections(
             items, [](const Item& item) { return item.date; }, kZone, now)) {
        std::string line = section.id + " " + section.bucket + ":";
        for (const Item& item : section.items) line += " " + item.name;
        lines.push_back(line);
    }
    return lines;
}

TEST(RecencySections, GroupsByDayAndSundayWeeks) {
    const auto wednesday = newYork(2024, 5, 15, 10);
    const std::vector<Item> items{
        {"future", newYork(2024, 5, 16)},          {"midnight", newYork(2024, 5, 15, 0, 0)},
        {"late", newYork(2024, 5, 14, 23, 59)},    {"sunday", newYork(2024, 5, 12, 8)},
        {"lastSunday", newYork(2024, 5, 5, 0, 0)}, {"saturday", newYork(2024, 5, 4)},
        {"april7", newYork(2024, 4, 9)},           {"april21", newYork(2024, 4, 22)},
        {"april21b", newYork(2024, 4, 27)},        {"newYear", newYork(2024, 1, 2)},
    };
    EXPECT_EQ(describe(items, wednesday), (std::vector<std::string>{
                                              "today Today: future midnight",
                                              "yesterday Yesterday: late",
                                              "this-week This Week: sunday",
                                              "last-week Last Week: lastSunday",
                                              "week-2024-04-28 Week of 04/28: saturday",
                                              "week-2024-04-21 Week of 04/21: april21 april21b",
                                              "week-2024-04-07 Week of 04/07: april7",
                                              "week-2023-12-31 Week of 12/31: newYear",
                                          }));
}

TEST(RecencySections, OnMondaySundayIsYesterdayAndNothingIsThisWeek) {
    const auto monday = newYork(2024, 5, 13, 10);
    EXPECT_EQ(describe({{"sunday", newYork(2024, 5, 12)}, {"saturday", newYork(2024, 5, 11)}}, monday),
              (std::vector<std::string>{"yesterday Yesterday: sunday", "last-week Last Week: saturday"}));
    EXPECT_TRUE(describe({}, monday).empty());
}

TEST(RecencySections, WeekStartIsSundayMidnightInTheZone) {
    EXPECT_EQ(startOfRecencyWeek(newYork(2024, 5, 15, 10), kZone), newYork(2024, 5, 12, 0, 0));
    EXPECT_EQ(startOfRecencyWeek(newYork(2024, 5, 12, 0, 0), kZone), newYork(2024, 5, 12, 0, 0));
    // In UTC the same moment late on Saturday evening in New York is already Sunday.
    EXPECT_EQ(startOfRecencyWeek(newYork(2024, 5, 11, 22), "UTC"), newYork(2024, 5, 11, 20));
}

}  // namespace
}  // namespace quillmoor
