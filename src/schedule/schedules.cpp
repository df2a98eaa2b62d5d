/*
 * Stores schedules in a SQLite table, reads them back and writes them as JSON. One column list
 * feeds the insert and both selects, and the row reader and the upsert binder follow its order by
 * position. Full saves go through upsert with one of two statements that differ in whether an
 * existing row's run outcome is replaced. The run and next-time updates touch just their own
 * columns, so they can be interleaved with edits without overwriting them.
 */
#include "schedule/schedules.hpp"

#include <nlohmann/json.hpp>

#include "store/messages.hpp"
#include "store/sql_row.hpp"

namespace vantrel::schedule {

using namespace store::detail;

namespace {

// This order is a contract: schedule_from_row reads column i counting from 0, and upsert binds the
// same field as parameter i + 1. Deliver, for instance, is column 9 and parameter 10. A new column
// has to be added here, in the placeholders, in the update list and in both functions.
#define SCHEDULE_COLUMNS                                                                    \
    "id, name, prompt, kind, interval_min, time_hhmm, weekdays, engine, workdir, deliver, " \
    "enabled, last_run_at, next_run_at, last_status, created_at, agent_id, kit_id, kit_inputs"

// The text stops after a comma on purpose: each statement built from it must append the rest of
// the SET list. created_at is missing from that list, so saving over an existing id keeps the
// stored creation time and with it the row's place in kLoad's order.
#define SCHEDULE_INSERT                                                                      \
    "INSERT INTO schedules(" SCHEDULE_COLUMNS                                                \
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, " \
    "?18) ON CONFLICT(id) DO UPDATE SET name = excluded.name, prompt = excluded.prompt, "    \
    "kind = excluded.kind, interval_min = excluded.interval_min, "                           \
    "time_hhmm = excluded.time_hhmm, weekdays = excluded.weekdays, "                         \
    "engine = excluded.engine, workdir = excluded.workdir, deliver = excluded.deliver, "     \
    "enabled = excluded.enabled, next_run_at = excluded.next_run_at, "

constexpr const char* kSave = SCHEDULE_INSERT
    "last_run_at = excluded.last_run_at, last_status = excluded.last_status, "
    "agent_id = excluded.agent_id, kit_id = excluded.kit_id, kit_inputs = excluded.kit_inputs";
// Differs from kSave only on conflict, where last_run_at and last_status are left alone. A new row
// still receives both from the VALUES list.
constexpr const char* kSaveKeepingRuns = SCHEDULE_INSERT
    "agent_id = excluded.agent_id, kit_id = excluded.kit_id, kit_inputs = excluded.kit_inputs";
constexpr const char* kLoad = "SELECT " SCHEDULE_COLUMNS " FROM schedules ORDER BY created_at";
constexpr const char* kGet = "SELECT " SCHEDULE_COLUMNS " FROM schedules WHERE id = ?1";
constexpr const char* kDelete = "DELETE FROM schedules WHERE id = ?1";
// A plain UPDATE, so an id that is no longer in the table matches nothing and no row is created.
constexpr const char* kRecordRun =
    "UPDATE schedules SET last_run_at = ?2, last_status = ?3 WHERE id = ?1";
constexpr const char* kSetNextRun = "UPDATE schedules SET next_run_at = ?2 WHERE id = ?1";

#undef SCHEDULE_INSERT
#undef SCHEDULE_COLUMNS

// Writes one line without indentation and keeps non-ASCII characters as UTF-8. The replace handler
// puts U+FFFD in place of invalid bytes; the default handler would throw and the save would be
// lost.
std::string compact(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// NULL is tested first because SQLite converts it to 0 when read as an integer, which would make
// an absent interval or time look like a real zero.
std::optional<std::int64_t> col_opt_int(const SQLite::Statement& st, int i) {
    if (st.getColumn(i).isNull()) return std::nullopt;
    return col_int(st, i);
}

// The one-argument bind sets the parameter to NULL.
void bind_opt_int(SQLite::Statement& st, int i, const std::optional<std::int64_t>& v) {
    if (v) {
        st.bind(i, static_cast<int64_t>(*v));
    } else {
        st.bind(i);
    }
}

// Indexes count from 0 in the order of the shared column list, so this fits only statements that
// select exactly that list.
Schedule schedule_from_row(const SQLite::Statement& st) {
    Schedule s;
    s.id = col_text(st, 0);
    s.name = col_text(st, 1);
    s.prompt = col_text(st, 2);
    s.kind = col_text(st, 3);
    s.interval_min = col_opt_int(st, 4);
    s.time_hhmm = col_opt_text(st, 5);
    s.weekdays = col_opt_int(st, 6);
    s.engine = col_text(st, 7);
    s.workdir = col_opt_text(st, 8);
    // A damaged deliver text reads as null (delivered as a notification) rather than
    // failing the whole list.
    s.deliver = store::parse_payload(col_text(st, 9)).value_or(store::JsonValue());
    s.enabled = col_int(st, 10) != 0;
    s.last_run_at = col_opt_int(st, 11);
    s.next_run_at = col_opt_int(st, 12);
    s.last_status = col_opt_text(st, 13);
    s.created_at = col_int(st, 14);
    s.agent_id = col_opt_text(st, 15);
    s.kit_id = col_opt_text(st, 16);
    s.kit_inputs = store::parse_payload(col_opt_text(st, 17));
    return s;
}

// Both save statements have the same eighteen placeholders, so one binder serves them;
// kSaveKeepingRuns needs the run fields bound too, for the case where the row is new.
Status upsert(core::Db& db, const char* sql, const Schedule& s) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(sql));
        st->bind(1, s.id);
        st->bind(2, s.name);
        st->bind(3, s.prompt);
        st->bind(4, s.kind);
        bind_opt_int(*st, 5, s.interval_min);
        bind_opt(*st, 6, s.time_hhmm);
        bind_opt_int(*st, 7, s.weekdays);
        st->bind(8, s.engine);
        bind_opt(*st, 9, s.workdir);
        st->bind(10, compact(*s.deliver));
        st->bind(11, s.enabled ? 1 : 0);
        bind_opt_int(*st, 12, s.last_run_at);
        bind_opt_int(*st, 13, s.next_run_at);
        bind_opt(*st, 14, s.last_status);
        st->bind(15, static_cast<int64_t>(s.created_at));
        bind_opt(*st, 16, s.agent_id);
        bind_opt(*st, 17, s.kit_id);
        // Absent kit inputs are stored as SQL NULL, while inputs holding a JSON null are stored as
        // the text "null". The double dereference goes through the optional and then the
        // JsonValue.
        bind_opt(*st, 18,
                 s.kit_inputs ? std::optional<std::string>(compact(**s.kit_inputs)) : std::nullopt);
        st->exec();
    });
}

// Keeps the key in the output with a null value, so readers find the same set of keys in each
// record.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Status save_schedule(core::Db& db, const Schedule& s) {
    return upsert(db, kSave, s);
}

Status save_schedule_keeping_runs(core::Db& db, const Schedule& s) {
    return upsert(db, kSaveKeepingRuns, s);
}

Result<std::vector<Schedule>> load_schedules(core::Db& db) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kLoad));
        std::vector<Schedule> out;
        while (st->executeStep()) out.push_back(schedule_from_row(*st));
        return out;
    });
}

Result<std::optional<Schedule>> get_schedule(core::Db& db, std::string_view id) {
    return core::sql_call([&]() -> std::optional<Schedule> {
        StatementScope st(db.prepared(kGet));
        st->bind(1, std::string(id));
        // No matching row is a successful result holding nullopt, which callers can tell apart
        // from a database error.
        if (!st->executeStep()) return std::nullopt;
        return schedule_from_row(*st);
    });
}

Result<bool> delete_schedule(core::Db& db, std::string_view id) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kDelete));
        st->bind(1, std::string(id));
        // exec returns the number of changed rows, so a missing id gives false, not an error.
        return st->exec() > 0;
    });
}

Status record_schedule_run(core::Db& db, std::string_view id, std::int64_t started,
                           std::string_view status) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kRecordRun));
        st->bind(1, std::string(id));
        st->bind(2, static_cast<int64_t>(started));
        st->bind(3, std::string(status));
        st->exec();
    });
}

// Passing nullopt writes NULL, which clears the planned time.
Status set_next_run(core::Db& db, std::string_view id, std::optional<std::int64_t> next_run_at) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kSetNextRun));
        st->bind(1, std::string(id));
        bind_opt_int(*st, 2, next_run_at);
        st->exec();
    });
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json write_schedule(const Schedule& s) {
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["name"] = s.name;
    j["prompt"] = s.prompt;
    j["kind"] = s.kind;
    j["intervalMin"] = or_null(s.interval_min);
    j["timeHhmm"] = or_null(s.time_hhmm);
    j["weekdays"] = or_null(s.weekdays);
    j["engine"] = s.engine;
    j["workdir"] = or_null(s.workdir);
    j["deliver"] = nlohmann::ordered_json(*s.deliver);
    j["enabled"] = s.enabled;
    j["lastRunAt"] = or_null(s.last_run_at);
    j["nextRunAt"] = or_null(s.next_run_at);
    j["lastStatus"] = or_null(s.last_status);
    j["createdAt"] = s.created_at;
    j["agentId"] = or_null(s.agent_id);
    j["kitId"] = or_null(s.kit_id);
    j["kitInputs"] =
        s.kit_inputs ? nlohmann::ordered_json(**s.kit_inputs) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace vantrel::schedule
