// The checks of a new or changed schedule, its next run time, and the two small text rules
// that kits share: HH:MM times of day and weekday names.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "schedule/schedules.hpp"
#include "store/json_value.hpp"
#include "util/app_error.hpp"

namespace vantrel::schedule {

inline constexpr const char* kNameRule = "Give the task a name (max 80 characters)";
inline constexpr const char* kPromptRule = "Describe what to do (max 8000 characters)";
inline constexpr const char* kUnknownEngine = "Unknown engine";
inline constexpr const char* kKindRule = "kind must be interval, daily or weekly";
inline constexpr const char* kIntervalRequired = "interval_min is required";
inline constexpr const char* kIntervalRule = "Interval must be between 5 minutes and 7 days";
inline constexpr const char* kTimeRule = "time must be HH:MM";
inline constexpr const char* kWeekdayRule = "Pick at least one weekday";
inline constexpr const char* kNoSuchFolder = "That folder does not exist";

inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::size_t kMaxPromptChars = 8000;
inline constexpr std::int64_t kMinIntervalMin = 5;
inline constexpr std::int64_t kMaxIntervalMin = 10080;
inline constexpr std::int64_t kEveryDay = 127;

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    bool operator==(const TimeOfDay&) const = default;
};

// Trimmed; hour and minute of one or two digits around a colon (blanks after the colon
// allowed), hour 0-23, minute 0-59, nothing else.
std::optional<TimeOfDay> parse_hhmm(std::string_view text);
std::string format_hhmm(TimeOfDay t);  // "07:05"

// Each name trimmed and lower-cased sets the bit of the first of sun, mon, ... sat it
// starts with; other names are skipped.
std::int64_t weekday_mask(std::span<const std::string> names);

// "telegram", "discord", "slack", "signal" or "email".
bool is_chat_platform(std::string_view kind);
// Kept when an object whose "kind" is "notify" or a chat platform, else {"kind":"notify"}.
store::JsonValue normalize_deliver(const store::JsonValue& deliver);

// What a caller hands to validate_schedule.
struct ScheduleDraft {
    std::optional<std::string> id;  // none: a new id
    std::string name;
    std::string prompt;
    std::string kind;
    std::optional<std::int64_t> interval_min;
    std::optional<std::string> time;
    std::int64_t weekdays = 0;  // low seven bits; a negative mask counts as no day
    std::string engine;
    std::optional<std::string> workdir;  // already checked
    store::JsonValue deliver;
    bool enabled = true;
};

// The complete record (created now, no run, agent or kit yet), or the first failing rule's
// message.
std::expected<Schedule, std::string> validate_schedule(const ScheduleDraft& draft,
                                                       std::int64_t now);

// The first planned time strictly after now: now + the interval (at least 5 minutes), or the
// schedule's local time on the first of today and the next seven days in its day set
// (skipping a day whose time the clock jumps over, the earlier of a repeated time).
std::optional<std::int64_t> next_run_at(const Schedule& s, std::int64_t now);

// Absent or blank: no folder; otherwise the trimmed text when it names a directory, else
// VALIDATION_ERROR "That folder does not exist".
Result<std::optional<std::string>> validate_workdir(const std::optional<std::string>& dir);

}  // namespace vantrel::schedule
