// Schedules: a saved prompt that an agent runs at set times, the rows of the schedules table
// and their JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/json_value.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Db;
}

namespace vantrel::schedule {

struct Schedule {
    std::string id;
    std::string name;
    std::string prompt;
    std::string kind;  // "interval", "daily" or "weekly"
    std::optional<std::int64_t> interval_min;
    std::optional<std::string> time_hhmm;  // "HH:MM"
    std::optional<std::int64_t> weekdays;  // bit 0 Sunday ... bit 6 Saturday
    std::string engine;
    std::optional<std::string> workdir;
    store::JsonValue deliver;  // {"kind": "notify"} or {"kind": platform, "chatId"?}
    bool enabled = true;
    std::optional<std::int64_t> last_run_at;
    std::optional<std::int64_t> next_run_at;
    std::optional<std::string> last_status;  // "ok" or "error"
    std::int64_t created_at = 0;
    std::optional<std::string> agent_id;
    std::optional<std::string> kit_id;
    std::optional<store::JsonValue> kit_inputs;
    bool operator==(const Schedule&) const = default;
};

// Inserts, or replaces every column but id and created_at of the row with this id.
Status save_schedule(core::Db& db, const Schedule& s);
// The same upsert, except that a stored row keeps its last_run_at and last_status: an edit
// never undoes the outcome of a run that finished while it was being made.
Status save_schedule_keeping_runs(core::Db& db, const Schedule& s);
// Oldest created first.
Result<std::vector<Schedule>> load_schedules(core::Db& db);
Result<std::optional<Schedule>> get_schedule(core::Db& db, std::string_view id);
// True when a row was deleted.
Result<bool> delete_schedule(core::Db& db, std::string_view id);

// Narrow writes of the scheduler, so a run or a tick never brings back a schedule deleted
// meanwhile nor undoes an edit: the outcome of a run, and the next planned time.
Status record_schedule_run(core::Db& db, std::string_view id, std::int64_t started,
                           std::string_view status);
Status set_next_run(core::Db& db, std::string_view id, std::optional<std::int64_t> next_run_at);

// The eighteen keys in record order; absent values as null.
nlohmann::ordered_json write_schedule(const Schedule& s);

}  // namespace vantrel::schedule
