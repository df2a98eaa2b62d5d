// The computer's local time zone (TZ, else /etc/localtime) over the C library's
// localtime_r/mktime: calendar dates, local wall-clock times of instants, the instants of a
// local time with its daylight-saving gaps and folds, and the date texts of schedules. Texts
// are built from integers (never strftime: the process locale may be anything).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::schedule {

struct CivilDate {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    bool operator==(const CivilDate&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(std::int64_t days);
// 0 Sunday ... 6 Saturday.
int weekday_of(std::int64_t days);

struct LocalDateTime {
    CivilDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// What the local clock shows at an instant (ms); none outside the calendar range.
std::optional<LocalDateTime> to_local(std::int64_t ms);

// The instants (ms) at which the local clock shows this date at hour:minute:00, earliest
// first: none when the clock jumps over it, two when it falls back over it.
std::vector<std::int64_t> local_instants(CivilDate date, int hour, int minute);

// "2026-03-02 08:00" in local time; empty outside the calendar range.
std::string format_local_datetime(std::int64_t ms);
// "Monday, 2026-03-02" in local time (English day names); empty outside the range.
std::string format_local_day(std::int64_t ms);

}  // namespace vantrel::schedule
