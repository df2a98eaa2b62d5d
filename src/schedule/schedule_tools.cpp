/*
 * Answers the agent's schedule tool calls and hooks their dispatcher into the tool registry.
 * run_schedule_tool picks a handler by tool name; the handlers reach the database through with_db
 * and turn a failed result into an error answer carrying its message. Creation goes through
 * parse_schedule_args, which saves before it returns, so the success text describes a stored row.
 * The creation answer and the list share next_text, so both show the next run in the same form.
 */
#include "schedule/schedule_tools.hpp"

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/settings.hpp"
#include "schedule/local_time.hpp"
#include "schedule/schedule_rules.hpp"
#include "schedule/schedule_runs.hpp"
#include "store/sql_row.hpp"
#include "tools/agent_tools.hpp"
#include "tools/args.hpp"
#include "tools/providers.hpp"

namespace vantrel::schedule {

using nlohmann::json;
using store::detail::with_db;

namespace {

// Indexed by weekday bit, so the order must stay Sunday first to agree with the mask in
// Schedule::weekdays.
constexpr const char* kDayKeys[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Missing or non-array weekdays give an empty list, and entries that are not strings are skipped,
// so bad input reaches weekday_mask as fewer names rather than as an exception.
std::vector<std::string> day_names(const json& args) {
    std::vector<std::string> out;
    if (!args.is_object()) return out;
    auto it = args.find("weekdays");
    if (it == args.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// A weekly mask of 42 has bits 1, 3 and 5 set, so with time 09:00 it reads "mon,wed,fri 09:00". An
// absent interval prints as 0, and a kind outside the three known ones is shown as it is stored.
std::string when_text(const Schedule& s) {
    const std::string time = s.time_hhmm.value_or("");
    if (s.kind == "interval") return "every " + std::to_string(s.interval_min.value_or(0)) + " min";
    if (s.kind == "daily") return "daily " + time;
    if (s.kind == "weekly") {
        std::string days;
        const std::int64_t mask = s.weekdays.value_or(0);
        for (int bit = 0; bit < 7; ++bit) {
            if (!(mask & (std::int64_t{1} << bit))) continue;
            if (!days.empty()) days += ',';
            days += kDayKeys[bit];
        }
        return days + " " + time;
    }
    return s.kind;
}

std::string next_text(const Schedule& s) {
    return s.next_run_at ? format_local_datetime(*s.next_run_at) : "-";
}

model::ToolOutput create(const std::shared_ptr<core::Core>& core, const json& args) {
    auto saved = parse_schedule_args(core, args, schedule_ports().now());
    if (!saved) return model::tool_error(saved.error());
    return model::tool_ok("Scheduled \"" + saved->name + "\" (id " + saved->id +
                          "). Next run: " + next_text(*saved));
}

model::ToolOutput list(const std::shared_ptr<core::Core>& core) {
    auto schedules = with_db(*core, [](core::Db& db) { return load_schedules(db); });
    if (!schedules) return model::tool_error(schedules.error().message);
    if (schedules->empty()) return model::tool_ok(kNoSchedules);
    std::string out;
    for (const auto& line : format_schedule_list(*schedules)) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return model::tool_ok(std::move(out));
}

model::ToolOutput remove(const std::shared_ptr<core::Core>& core, const json& args) {
    auto id = tools::text_arg(args, "id");
    if (!id) return model::tool_error(kIdRequired);
    auto deleted = with_db(*core, [&](core::Db& db) { return delete_schedule(db, *id); });
    if (!deleted) return model::tool_error(deleted.error().message);
    // The result has two layers: the outer one fails on a database error, the inner bool is false
    // when no row had this id. Both become error answers, but with different texts.
    if (!*deleted) return model::tool_error("No scheduled task " + *id);
    return model::tool_ok("Deleted.");
}

}  // namespace

std::expected<Schedule, std::string> parse_schedule_args(const std::shared_ptr<core::Core>& core,
                                                         const json& args, std::int64_t now) {
    // Settings come first because the engine and working folder are taken from them, not from the
    // tool's arguments; if they can't be loaded, nothing is validated or saved.
    auto settings = core::load_settings(*core);
    if (!settings) return std::unexpected(settings.error().message);

    ScheduleDraft draft;
    draft.name = tools::str_arg(args, "name");
    draft.prompt = tools::str_arg(args, "prompt");
    draft.kind = tools::str_arg(args, "kind");
    draft.interval_min = tools::int_arg(args, "interval_min");  // 30.0 and "30" are absent
    draft.time = tools::opt_str_arg(args, "time");
    draft.weekdays = weekday_mask(day_names(args));
    // Without a deliver argument the target is {"kind":"notify"}. With deliver "telegram" and
    // chat_id "42" it becomes {"kind":"telegram","chatId":"42"}; the chat id is added whatever the
    // kind is.
    const std::string deliver = tools::opt_str_arg(args, "deliver").value_or("notify");
    json target{{"kind", deliver}};
    if (auto chat = tools::opt_str_arg(args, "chat_id")) target["chatId"] = *chat;
    draft.deliver = std::move(target);
    draft.engine = settings->default_engine;
    draft.workdir = settings->default_workdir;
    draft.enabled = true;

    // The draft holds raw argument values. Only the record that validation returns is saved, and
    // that same record goes back to the caller.
    auto schedule = validate_schedule(draft, now);
    if (!schedule) return std::unexpected(schedule.error());
    if (auto st = with_db(*core, [&](core::Db& db) { return save_schedule(db, *schedule); }); !st)
        return std::unexpected(st.error().message);
    return schedule;
}

std::vector<std::string> format_schedule_list(std::span<const Schedule> schedules) {
    std::vector<std::string> out;
    for (const auto& s : schedules) {
        // A daily schedule yields, for example, "a1 | News | daily 08:30 | next - | off" when it
        // has no next run.
        out.push_back(s.id + " | " + s.name + " | " + when_text(s) + " | next " + next_text(s) +
                      " | " + (s.enabled ? "on" : "off"));
    }
    return out;
}

model::ToolOutput run_schedule_tool(const std::shared_ptr<core::Core>& core,
                                    const std::string& name, const json& args) {
    if (name == "schedule_create") return create(core, args);
    if (name == "schedule_list") return list(core);
    if (name == "schedule_delete") return remove(core, args);
    return model::tool_error("Unknown tool " + name);
}

void install_schedule_tools() {
    tools::ToolProviders p;
    // The lambda captures nothing; the core arrives with each call, so the registry holds no
    // reference to it through this hook.
    p.schedule_tool = [](const std::shared_ptr<core::Core>& core, const std::string& name,
                         const store::JsonValue& args) {
        return run_schedule_tool(core, name, *args);
    };
    tools::set_tool_providers(std::move(p));
}

}  // namespace vantrel::schedule
