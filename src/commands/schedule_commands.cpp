/*
 * Serves the front end's schedule commands by passing them on to the schedule layer, with database
 * work going through with_db and a failed step ending the command early through VTRY. A save
 * travels furthest: read_schedule_input turns the JSON into a ScheduleInput, schedule_save copies
 * that into a draft, validate_schedule makes a Schedule of it, and the row read back after the
 * write is the answer. The commands keep no state between calls, so what must survive an edit is
 * fetched from the stored row each time.
 */
#include "commands/schedule_commands.hpp"

#include <any>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "run/run_message.hpp"
#include "schedule/schedule_rules.hpp"
#include "schedule/schedule_runs.hpp"
#include "schedule/schedules.hpp"
#include "store/sql_row.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace vantrel::commands {
namespace {

namespace jr = util::json_read;
using schedule::Schedule;
using store::detail::with_db;

// The argument of schedule_save.
struct ScheduleInput {
    // When absent, an edit keeps the stored schedule's agent.
    std::optional<std::string> agent_id;
    // Present for an edit. An id that matches no row leaves nothing to carry over, and the save
    // goes on with that id.
    std::optional<std::string> id;
    std::string name;
    std::string prompt;
    std::string kind;
    std::optional<std::int64_t> interval_min;
    std::optional<std::string> time_hhmm;
    std::optional<std::int64_t> weekdays;
    std::string engine;
    std::optional<std::string> workdir;
    nlohmann::json deliver;
    bool enabled = false;
};

// The fields flagged true are those held as plain values; the others are std::optional, so
// schedule_save can tell a left-out value from a given one.
constexpr jr::Field kScheduleInputFields[] = {
    jr::field<&ScheduleInput::agent_id>("agentId"),
    jr::field<&ScheduleInput::id>("id"),
    jr::field<&ScheduleInput::name>("name", true),
    jr::field<&ScheduleInput::prompt>("prompt", true),
    jr::field<&ScheduleInput::kind>("kind", true),
    jr::field<&ScheduleInput::interval_min>("intervalMin"),
    jr::field<&ScheduleInput::time_hhmm>("timeHhmm"),
    jr::field<&ScheduleInput::weekdays>("weekdays"),
    jr::field<&ScheduleInput::engine>("engine", true),
    jr::field<&ScheduleInput::workdir>("workdir"),
    jr::field<&ScheduleInput::deliver>("deliver", true),
    jr::field<&ScheduleInput::enabled>("enabled", true),
};
constexpr jr::Record kScheduleInput{"struct ScheduleInput", kScheduleInputFields};

// The std::any must hold exactly a ScheduleInput, since schedule_save asks for the record by that
// type. A refusal comes back as text.
std::expected<std::any, std::string> read_schedule_input(const nlohmann::json& v) {
    ScheduleInput input;
    if (auto e = jr::read_record(v, kScheduleInput, &input)) return std::unexpected(*e);
    return std::any(std::move(input));
}

Answer schedule_answer(const nlohmann::ordered_json& value) {
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw on it,
    // and one bad byte in a prompt would cost the whole answer.
    return answer_text_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The folder is checked only when it is new or changed: switching off a schedule whose folder
// has gone since must still work.
Result<std::optional<std::string>> checked_workdir(const ScheduleInput& in,
                                                   const std::optional<Schedule>& stored) {
    if (stored) {
        std::optional<std::string> wanted;
        // Blank and missing both count as no folder, and the comparison is on trimmed text: with
        // "/srv/a" stored, " /srv/a " is unchanged and skips the check, while "/srv/b" goes on to
        // validate_workdir.
        if (in.workdir && !util::trim(*in.workdir).empty())
            wanted = std::string(util::trim(*in.workdir));
        if (wanted == stored->workdir) return wanted;
    }
    return schedule::validate_workdir(in.workdir);
}

Answer schedules_list(Call& call) {
    auto schedules =
        VTRY(with_db(*call.core, [](core::Db& db) { return schedule::load_schedules(db); }));
    // Starts as an array so that having no schedules answers [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : schedules) list.push_back(schedule::write_schedule(s));
    return schedule_answer(list);
}

Answer schedule_save(Call& call) {
    const auto& in = call.args.record<ScheduleInput>("input");
    std::optional<Schedule> stored;
    if (in.id) {
        stored = VTRY(
            with_db(*call.core, [&](core::Db& db) { return schedule::get_schedule(db, *in.id); }));
    }
    auto workdir = VTRY(checked_workdir(in, stored));

    schedule::ScheduleDraft draft;
    draft.id = in.id;
    draft.name = in.name;
    draft.prompt = in.prompt;
    draft.kind = in.kind;
    draft.interval_min = in.interval_min;
    draft.time = in.time_hhmm;
    // A missing weekdays value reaches the validation as 0.
    draft.weekdays = in.weekdays.value_or(0);
    draft.engine = in.engine;
    draft.workdir = std::move(workdir);
    draft.deliver = in.deliver;
    draft.enabled = in.enabled;
    // The current time comes from the schedule ports, not from a direct clock call, so the
    // validation follows whatever clock they supply.
    auto built = schedule::validate_schedule(draft, schedule::schedule_ports().now());
    if (!built) return fail(AppError::validation(built.error()));
    Schedule s = std::move(*built);

    // A given agent wins over the stored one, and resolve_agent's failure ends the save before
    // anything is written.
    if (in.agent_id) {
        auto agent = VTRY(
            with_db(*call.core, [&](core::Db& db) { return run::resolve_agent(db, in.agent_id); }));
        s.agent_id = agent.id;
    } else if (stored) {
        s.agent_id = stored->agent_id;
    }
    // The new Schedule is built from the draft alone, which has no place for these values. Without
    // the copy, an edit would lose the creation time, the last run and the kit data.
    if (stored) {
        s.created_at = stored->created_at;
        s.last_run_at = stored->last_run_at;
        s.last_status = stored->last_status;
        s.kit_id = stored->kit_id;
        s.kit_inputs = stored->kit_inputs;
    }
    // A run that ends between the read above and this write keeps its outcome; the answer is
    // the row as it now stands.
    auto saved = VTRY(with_db(*call.core, [&](core::Db& db) -> Result<Schedule> {
        VTRY_VOID(schedule::save_schedule_keeping_runs(db, s));
        auto back = VTRY(schedule::get_schedule(db, s.id));
        // If the row can't be found again after the write, the answer falls back to the schedule
        // as it was sent to be saved.
        return back ? std::move(*back) : s;
    }));
    return schedule_answer(schedule::write_schedule(saved));
}

Answer schedule_delete(Call& call) {
    VTRY(with_db(*call.core, [&](core::Db& db) {
        return schedule::delete_schedule(db, call.args.text("id"));
    }));
    return answer_null();
}

// Starts the run and answers at once; an unknown id is refused rather than reported as started.
Answer schedule_run_now(Call& call) {
    const std::string& id = call.args.text("id");
    auto found =
        VTRY(with_db(*call.core, [&](core::Db& db) { return schedule::get_schedule(db, id); }));
    // The loaded row serves only as proof that the id exists; the job is handed the id, not this
    // copy.
    if (!found) return fail(AppError::not_found(schedule::kScheduleNotFound));
    schedule::start_schedule_job(call.core, id, schedule::schedule_ports());
    return answer_null();
}

}  // namespace

void bind_schedule_commands() {
    // The reader is registered beside the commands because schedule_save depends on the record it
    // produces.
    register_record_reader("ScheduleInput", read_schedule_input);
    register_command("schedules_list", schedules_list);
    register_command("schedule_save", schedule_save);
    register_command("schedule_delete", schedule_delete);
    register_command("schedule_run_now", schedule_run_now);
}

}  // namespace vantrel::commands
