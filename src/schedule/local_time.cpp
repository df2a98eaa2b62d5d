/*
 * Converts between milliseconds since 1970 and the local calendar and clock. The date arithmetic
 * is plain integer work on day numbers, with 1970-01-01 as day 0, and knows no time zone. The zone
 * comes in only through the C library, in to_local and, the other way, in local_instants. The text
 * functions build on to_local and return an empty string when it fails.
 */
#include "schedule/local_time.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace vantrel::schedule {
namespace {

constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Rounds down where C++ division rounds towards zero. With -1 and 1000 it gives -1, so a
// millisecond before 1970 falls in the second before it and not in second 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string two(int v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string date_text(const CivilDate& d) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

}  // namespace

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t days_from_civil(CivilDate date) {
    // Counts years from March, so a leap day is the last day of its year. For 1970-01-01, y is
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (date.month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out first, so that dividing by 365 gives the year: 135080 - 92 + 3 is
    // 134991, which gives 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year), month, day};
}

// Adding 11 keeps the sum positive for days before 1970: day 0 gives 4, day -1 gives 3. Sunday is
// 0, as in kDayNames.
int weekday_of(std::int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days % 7) + 11) % 7);
}

std::optional<LocalDateTime> to_local(std::int64_t ms) {
    const auto seconds = static_cast<std::time_t>(floor_div(ms, 1000));
    std::tm tm{};
    if (!localtime_r(&seconds, &tm)) return std::nullopt;
    LocalDateTime out;
    out.date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

std::vector<std::int64_t> local_instants(CivilDate date, int hour, int minute) {
    // Asking once as standard time and once as daylight-saving time, and keeping the answers
    // whose clock reading comes back unchanged, finds both sides of a fold and nothing in a gap.
    std::vector<std::int64_t> out;
    for (int dst : {0, 1}) {
        // Filled anew for each pass because mktime rewrites the fields it is given.
        std::tm tm{};
        tm.tm_year = date.year - 1900;
        tm.tm_mon = date.month - 1;
        tm.tm_mday = date.day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) continue;
        std::tm back{};
        if (!localtime_r(&t, &back)) continue;
        if (back.tm_year + 1900 != date.year || back.tm_mon + 1 != date.month ||
            back.tm_mday != date.day || back.tm_hour != hour || back.tm_min != minute ||
            back.tm_sec != 0)
            continue;
        out.push_back(static_cast<std::int64_t>(t) * 1000);
    }
    std::sort(out.begin(), out.end());
    // Both passes can find the same instant, which must be listed once. The result holds none, one
    // or two instants, earliest first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string format_local_datetime(std::int64_t ms) {
    auto local = to_local(ms);
    if (!local) return {};
    return date_text(local->date) + " " + two(local->hour) + ":" + two(local->minute);
}

std::string format_local_day(std::int64_t ms) {
    auto local = to_local(ms);
    if (!local) return {};
    // Taken from the local date, so the day name agrees with the date beside it even when UTC is
    // on another day.
    const int wd = weekday_of(days_from_civil(local->date));
    return std::string(kDayNames[static_cast<std::size_t>(wd)]) + ", " + date_text(local->date);
}

}  // namespace vantrel::schedule
