/*
 * Serves the kit catalog and kit activation, the weekly report's settings, and the monitor's views
 * of agent tasks. Two record readers turn JSON arguments into typed values before a body runs; the
 * bodies then call the schedule layer, the settings or the database and write the result as JSON.
 * Failures from those layers leave a body early through VTRY as the call's rejection. The bodies
 * keep no state of their own between calls.
 */
#include "commands/kit_commands.hpp"

#include <any>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/agent_tasks.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "schedule/kits.hpp"
#include "schedule/monitor.hpp"
#include "schedule/schedule_runs.hpp"
#include "schedule/weekly_report.hpp"
#include "store/sql_row.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"

namespace vantrel::commands {
namespace {

namespace jr = util::json_read;
using nlohmann::json;
using store::detail::with_db;

// What the command reads; turned into the schedule layer's record after reading.
struct KitActivateArgs {
    std::string kit_id;
    std::optional<std::string> schedule_id;
    std::optional<std::string> agent_id;
    std::optional<std::string> time_hhmm;
    std::optional<std::uint64_t> weekdays;  // a negative mask is refused
    json deliver;
    json inputs;
};

// Ties each camelCase JSON key to the member it fills, so a new argument needs a member, an entry
// here and a move in the reader below.
constexpr jr::Field kKitActivateFields[] = {
    jr::field<&KitActivateArgs::kit_id>("kitId", true),
    jr::field<&KitActivateArgs::schedule_id>("scheduleId"),
    jr::field<&KitActivateArgs::agent_id>("agentId"),
    jr::field<&KitActivateArgs::time_hhmm>("timeHhmm"),
    jr::field<&KitActivateArgs::weekdays>("weekdays"),
    jr::field<&KitActivateArgs::deliver>("deliver", true),
    jr::field<&KitActivateArgs::inputs>("inputs"),
};
constexpr jr::Record kKitActivate{"struct KitActivateInput", kKitActivateFields};

// Reads in two steps: the field table fills the plain struct, then its members move into the
// schedule layer's record. The returned any must hold schedule::KitActivateInput itself, because
// kit_activate looks it up by that exact type.
std::expected<std::any, std::string> read_kit_activate_input(const json& v) {
    KitActivateArgs args;
    if (auto e = jr::read_record(v, kKitActivate, &args)) return std::unexpected(*e);
    schedule::KitActivateInput in;
    in.kit_id = std::move(args.kit_id);
    in.schedule_id = std::move(args.schedule_id);
    in.agent_id = std::move(args.agent_id);
    in.time_hhmm = std::move(args.time_hhmm);
    // Only the low seven bits count; the rest is dropped so the mask stays a small number.
    if (args.weekdays) in.weekdays = static_cast<std::int64_t>(*args.weekdays & 0xFF);
    in.deliver = std::move(args.deliver);
    in.inputs = std::move(args.inputs);
    return std::any(std::move(in));
}

std::expected<std::any, std::string> read_text_map(const json& v) {
    std::map<std::string, std::string> out;
    if (auto e = jr::read_json(v, out)) return std::unexpected(*e);
    return std::any(std::move(out));
}

// Takes ordered_json because its objects keep insertion order, while plain json, which answer_json
// accepts, sorts keys. Invalid UTF-8 in a text is written as the replacement character instead of
// throwing.
Answer answer_ordered(const nlohmann::ordered_json& value) {
    return answer_text_json(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

Answer kits_catalog(Call&) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& kit : schedule::builtin_kits()) list.push_back(schedule::write_kit(kit));
    return answer_ordered(list);
}

Answer kit_activate(Call& call) {
    const auto& in = call.args.record<schedule::KitActivateInput>("input");
    auto saved = VTRY(schedule::kit_activate(call.core, in, schedule::schedule_ports().now()));
    return answer_ordered(schedule::write_schedule(saved));
}

Answer weekly_report_get(Call& call) {
    return answer_json(schedule::weekly_report_enabled(*call.core));
}

Answer weekly_report_set(Call& call) {
    VTRY_VOID(core::upsert_setting(*call.core, schedule::kWeeklyEnabledKey,
                                   json(call.args.boolean("enabled"))));
    return answer_null();
}

// Only the eight report keys with texts of at most 200 characters are kept; the stored
// object is replaced whole, keys in byte order.
Answer weekly_report_strings(Call& call) {
    const auto& strings = call.args.record<std::map<std::string, std::string>>("strings");
    // Entries that are not allowed are left out without refusing the call. If none is allowed, an
    // empty object is still stored, which clears the earlier texts.
    json kept = json::object();
    for (const auto& [key, text] : strings)
        if (schedule::is_allowed_report_string(key, text)) kept[key] = text;
    VTRY_VOID(core::upsert_setting(*call.core, schedule::kWeeklyStringsKey, kept));
    return answer_null();
}

Answer monitor_timeline(Call& call) {
    const std::int64_t window = schedule::timeline_window_min(call.args.number("windowMin"));
    // Read once, so the end of the queried span and the "now" in the answer are the same instant.
    // Times are in milliseconds: a window of 60 minutes starts 60 * 60'000 = 3'600'000 before it.
    const std::int64_t now = util::now_ms();
    auto tasks = VTRY(with_db(*call.core, [&](core::Db& db) {
        return core::query_agent_tasks(db, now - window * 60'000, now, 500);
    }));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& t : tasks) list.push_back(t);
    return answer_ordered(nlohmann::ordered_json{
        {"now", now}, {"tickSec", schedule::kMonitorTickSec}, {"tasks", std::move(list)}});
}

Answer monitor_task(Call& call) {
    const std::string& id = call.args.text("id");
    auto task =
        VTRY(with_db(*call.core, [&](core::Db& db) { return core::load_agent_task(db, id); }));
    // Checked before the samples are read, so an unknown id is refused, while a known task without
    // samples answers with an empty list.
    if (!task) return fail(AppError::not_found("Task not found"));
    auto samples =
        VTRY(with_db(*call.core, [&](core::Db& db) { return core::load_task_samples(db, id); }));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : samples) list.push_back(s);
    return answer_ordered(nlohmann::ordered_json{{"task", *task}, {"samples", std::move(list)}});
}

}  // namespace

// The reader names must match the record names in the command table. A record without a reader
// arrives as raw JSON, and the typed record() calls above would then dereference null.
void bind_kit_commands() {
    register_record_reader("KitActivateInput", read_kit_activate_input);
    register_record_reader("TextMap", read_text_map);
    register_command("kits_catalog", kits_catalog);
    register_command("kit_activate", kit_activate);
    register_command("weekly_report_get", weekly_report_get);
    register_command("weekly_report_set", weekly_report_set);
    register_command("weekly_report_strings", weekly_report_strings);
    register_command("monitor_timeline", monitor_timeline);
    register_command("monitor_task", monitor_task);
}

}  // namespace vantrel::commands
