#include "foundation/RecencySections.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace quillmoor {

namespace {

// The grouping calendar: Gregorian in the time zone, weeks from Sunday, first week of one day.
class GroupingCalendar {
  public:
    explicit GroupingCalendar(const std::string& timeZone) {
        UErrorCode status = U_ZERO_ERROR;
        icu::TimeZone* zone = timeZone.empty()
                                  ? icu::TimeZone::createDefault()
                                  : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone));
        calendar_ = std::make_unique<icu::GregorianCalendar>(zone, status);
        if (U_FAILURE(status)) throw std::runtime_error("Cannot make a calendar for time zone " + timeZone);
        calendar_->setFirstDayOfWeek(UCAL_SUNDAY);
        calendar_->setMinimalDaysInFirstWeek(1);
    }

    void set(RecencyClock::time_point time) {
        UErrorCode status = U_ZERO_ERROR;
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
        calendar_->setTime(static_cast<UDate>(millis), status);
    }
    RecencyClock::time_point time() const {
        UErrorCode status = U_ZERO_ERROR;
        const UDate millis = calendar_->getTime(status);
        return RecencyClock::time_point(std::chrono::milliseconds(static_cast<int64_t>(millis)));
    }
    int field(UCalendarDateFields name) const {
        UErrorCode status = U_ZERO_ERROR;
        const int value = calendar_->get(name, status);
        return U_FAILURE(status) ? 0 : value;
    }
    void addDays(int days) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->add(UCAL_DATE, days, status);
    }
    void toStartOfDay() {
        calendar_->set(UCAL_HOUR_OF_DAY, 0);
        calendar_->set(UCAL_MINUTE, 0);
        calendar_->set(UCAL_SECOND, 0);
        calendar_->set(UCAL_MILLISECOND, 0);
        // Read back so later arithmetic starts from the normalised moment.
        set(time());
    }

  private:
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

RecencyClock::time_point startOfDay(GroupingCalendar& calendar, RecencyClock::time_point date) {
    calendar.set(date);
    calendar.toStartOfDay();
    return calendar.time();
}

RecencyClock::time_point daysBefore(GroupingCalendar& calendar, RecencyClock::time_point date, int days) {
    calendar.set(date);
    calendar.addDays(-days);
    return calendar.time();
}

RecencyClock::time_point weekStart(GroupingCalendar& calendar, RecencyClock::time_point date) {
    const auto dayStart = startOfDay(calendar, date);
    const int weekday = calendar.field(UCAL_DAY_OF_WEEK);  // 1 is Sunday
    return daysBefore(calendar, dayStart, (weekday + 6) % 7);
}

// Year, month (1-12) and day of the moment in the grouping calendar; 0 for a missing one.
std::tuple<int, int, int> calendarDay(RecencyClock::time_point time, const std::string& timeZone) {
    GroupingCalendar calendar(timeZone);
    calendar.set(time);
    return {calendar.field(UCAL_YEAR), calendar.field(UCAL_MONTH) + 1, calendar.field(UCAL_DATE)};
}

}  // namespace

RecencyClock::time_point startOfRecencyWeek(RecencyClock::time_point date, const std::string& timeZone) {
    GroupingCalendar calendar(timeZone);
    return weekStart(calendar, date);
}

std::vector<RecencyBucket> recencyBuckets(const std::vector<RecencyClock::time_point>& dates,
                                          const std::string& timeZone, RecencyClock::time_point now) {
    GroupingCalendar calendar(timeZone);
    const auto todayStart = startOfDay(calendar, now);
    const auto yesterdayStart = daysBefore(calendar, todayStart, 1);
    const auto thisWeekStart = weekStart(calendar, now);
    const auto lastWeekStart = daysBefore(calendar, thisWeekStart, 7);

    std::vector<RecencyBucket> buckets;
    buckets.reserve(dates.size());
    for (const auto date : dates) {
        if (date >= todayStart) {
            buckets.push_back({RecencyBucket::Kind::today, {}});
        } else if (date >= yesterdayStart) {
            buckets.push_back({RecencyBucket::Kind::yesterday, {}});
        } else if (date >= thisWeekStart) {
            buckets.push_back({RecencyBucket::Kind::thisWeek, {}});
        } else if (date >= lastWeekStart) {
            buckets.push_back({RecencyBucket::Kind::lastWeek, {}});
        } else {
            buckets.push_back({RecencyBucket::Kind::weekOf, weekStart(calendar, date)});
        }
    }
    return buckets;
}

const std::vector<RecencyBucket>& RecencyBucket::fixedBuckets() {
    static const std::vector<RecencyBucket> buckets{
        {Kind::today, {}}, {Kind::yesterday, {}}, {Kind::thisWeek, {}}, {Kind::lastWeek, {}}};
    return buckets;
}

std::string RecencyBucket::sectionID(const std::string& timeZone) const {
    switch (kind) {
        case Kind::today:
            return "today";
        case Kind::yesterday:
            return "yesterday";
        case Kind::thisWeek:
            return "this-week";
        case Kind::lastWeek:
            return "last-week";
        case Kind::weekOf:
            break;
    }
    const auto [year, month, day] = calendarDay(weekStart, timeZone);
    char text[32];
    std::snprintf(text, sizeof text, "week-%04d-%02d-%02d", year, month, day);
    return text;
}

std::string RecencyBucket::title(const std::string& timeZone) const {
    switch (kind) {
        case Kind::today:
            return "Today";
        case Kind::yesterday:
            return "Yesterday";
        case Kind::thisWeek:
            return "This Week";
        case Kind::lastWeek:
            return "Last Week";
        case Kind::weekOf:
            break;
    }
    const auto [year, month, day] = calendarDay(weekStart, timeZone);
    char text[32];
    std::snprintf(text, sizeof text, "Week of %02d/%02d", month, day);
    return text;
}

}  // namespace quillmoor
