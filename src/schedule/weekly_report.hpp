// The weekly report: every Friday from 18:00 local time, a summary of the last seven days of
// agent work goes to the user's most recent direct chat, else into a desktop notification.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rt/cancel.hpp"
#include "schedule/schedule_runs.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::schedule {

// The site whose agent page sends remote commands, as the report names it.
inline constexpr const char* kSiteHost = "quorvane.kr";

inline constexpr const char* kWeeklyEnabledKey = "weekly-report-enabled";
inline constexpr const char* kWeeklyLastKey = "weekly-report-last";
inline constexpr const char* kWeeklyStringsKey = "weekly-report-strings";
inline constexpr std::chrono::seconds kWeeklyPeriod{600};
inline constexpr std::int64_t kWeekMs = 604'800'000;
inline constexpr std::size_t kMaxReportStringChars = 200;
// The longest a due report waits for the chat gateways' start before it picks its delivery.
inline constexpr std::chrono::seconds kGatewayStartWait{60};

// The eight keys of the report's texts, in the order the report uses them.
const std::vector<std::string_view>& report_text_keys();
// The built-in text of a key; empty for an unknown key.
std::string builtin_report_text(std::string_view key);
// The stored override when `stored` is an object whose member of that key is a text, else
// the built-in text.
std::string report_text(const nlohmann::json& stored, std::string_view key);
// The key is one of the eight and the text has at most 200 characters.
bool is_allowed_report_string(std::string_view key, std::string_view text);

// Every "{{key}}" of each pair in turn, replaced in the text so far.
std::string fill_placeholders(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& pairs);
// "06/07" in local time; empty outside the calendar range.
std::string format_month_day(std::int64_t ms);

// On unless the setting holds the boolean false (a database error counts as on).
bool weekly_report_enabled(const core::Core& core);
// The report of the seven days that end at `now`, or none (fewer than three finished tasks,
// or the tasks could not be read).
std::optional<std::string> build_weekly_report(const core::Core& core, std::int64_t now);
// The most recent Friday 18:00 local time at or before the local date of `now` (the earlier
// instant of a repeated time); none when the clock skips that time or the date is out of range.
std::optional<std::int64_t> weekly_report_due_at(std::int64_t now);

// One check: sends a report that is due and not yet handled. A due report first waits (at
// most kGatewayStartWait) for the chat gateways' start, so that a chat whose bot is still
// starting is not passed over; `stop` ends that wait and leaves the week owed.
void weekly_report_tick(const std::shared_ptr<core::Core>& core, const SchedulePorts& ports,
                        const rt::CancelToken& stop = rt::CancelToken());
// Checks at once and then every period until cancelled or Core is gone. Blocks.
void weekly_report_loop(const std::weak_ptr<core::Core>& core, const rt::CancelToken& stop,
                        rt::Clock::duration period = kWeeklyPeriod);
void start_weekly_report_loop(const std::shared_ptr<core::Core>& core, rt::CancelToken stop);

}  // namespace vantrel::schedule
