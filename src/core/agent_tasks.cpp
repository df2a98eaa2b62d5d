/*
 * Moves agent tasks and their time samples between structs, SQLite rows and camelCase JSON. The
 * four write functions differ only in the statement they hand to write_task or write_sample, which
 * take the lock, bind by position and run it. Reads work on a connection the caller already holds
 * and copy each row into a struct by column index, so column lists, bind numbers and indexes must
 * change together. Database work runs inside sql_call, which also catches the type errors thrown
 * by the column readers.
 */
#include "core/agent_tasks.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/database.hpp"

namespace vantrel::core {
namespace {

// An upsert, because INSERT OR REPLACE would write the whole row anew and lose the first values of
// the columns left out of SET.
constexpr const char* kUpsertTask = R"SQL(
INSERT INTO agent_tasks (id, agent_id, session_id, title, origin, status, started_at, ended_at,
  updated_at, services, steps, note, waiting, tool_count, error_count, input_tokens,
  output_tokens, after_task_id)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)
ON CONFLICT(id) DO UPDATE SET
  title = excluded.title, status = excluded.status, ended_at = excluded.ended_at,
  updated_at = excluded.updated_at, services = excluded.services, steps = excluded.steps,
  note = excluded.note, waiting = excluded.waiting, tool_count = excluded.tool_count,
  error_count = excluded.error_count, input_tokens = excluded.input_tokens,
  output_tokens = excluded.output_tokens
)SQL";

// A second sample for the same task and time displaces the first as a whole; nothing is merged.
constexpr const char* kInsertSample = R"SQL(
INSERT OR REPLACE INTO agent_task_samples
  (task_id, at, status, tool_count, error_count, input_tokens, output_tokens, step)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
)SQL";

// The final WHERE guards only the update branch, so a new id is still inserted. For a stored row
// with ended_at 500, a late copy with status "running" and no end changes no row and still
// succeeds; without the guard it would set ended_at back to null.
constexpr const char* kUpsertLiveTask = R"SQL(
INSERT INTO agent_tasks (id, agent_id, session_id, title, origin, status, started_at, ended_at,
  updated_at, services, steps, note, waiting, tool_count, error_count, input_tokens,
  output_tokens, after_task_id)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)
ON CONFLICT(id) DO UPDATE SET
  title = excluded.title, status = excluded.status, ended_at = excluded.ended_at,
  updated_at = excluded.updated_at, services = excluded.services, steps = excluded.steps,
  note = excluded.note, waiting = excluded.waiting, tool_count = excluded.tool_count,
  error_count = excluded.error_count, input_tokens = excluded.input_tokens,
  output_tokens = excluded.output_tokens
WHERE agent_tasks.ended_at IS NULL
)SQL";

// The SELECT has no FROM, so it yields one row or none. For an ended or missing task nothing is
// inserted and the statement still succeeds, unlike kInsertSample.
constexpr const char* kInsertLiveSample = R"SQL(
INSERT OR REPLACE INTO agent_task_samples
  (task_id, at, status, tool_count, error_count, input_tokens, output_tokens, step)
SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8
WHERE EXISTS (SELECT 1 FROM agent_tasks WHERE id = ?1 AND ended_at IS NULL)
)SQL";

// The order here is what read_agent_task_row indexes from 0 to 17. Callers append their own
// clause, starting with a space.
constexpr const char* kTaskColumns =
    "SELECT id, agent_id, session_id, title, origin, status, started_at, ended_at, updated_at, "
    "services, steps, note, waiting, tool_count, error_count, input_tokens, output_tokens, "
    "after_task_id FROM agent_tasks";

// Throws, so the column readers may only run where sql_call or another handler catches it.
[[noreturn]] void wrong_type(const SQLite::Statement& st, int i) {
    throw std::runtime_error(std::string("Invalid column type at index ") + std::to_string(i) +
                             " (" + st.getColumnName(i) + ")");
}

// The type is checked first because SQLite would otherwise convert silently, turning an integer 5
// into "5". Copying by size keeps text that contains NUL bytes whole.
std::string text_at(const SQLite::Statement& st, int i) {
    SQLite::Column c = st.getColumn(i);
    if (!c.isText()) wrong_type(st, i);
    return std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.size()));
}

// Only NULL reads as absent; a non-null value of another type still throws.
std::optional<std::string> opt_text_at(const SQLite::Statement& st, int i) {
    if (st.getColumn(i).isNull()) return std::nullopt;
    return text_at(st, i);
}

// A value stored as text or real throws instead of being rounded or read as 0.
std::int64_t int_at(const SQLite::Statement& st, int i) {
    SQLite::Column c = st.getColumn(i);
    if (!c.isInteger()) wrong_type(st, i);
    return c.getInt64();
}

std::optional<std::int64_t> opt_int_at(const SQLite::Statement& st, int i) {
    if (st.getColumn(i).isNull()) return std::nullopt;
    return int_at(st, i);
}

// All or nothing: ["a", 1] gives an empty list, not ["a"]. With exceptions off, malformed text
// parses to a discarded value, which fails the array test.
std::vector<std::string> string_list(const std::string& text) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& item : v) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Binding an index without a value stores NULL.
template <typename T>
void bind_opt(SQLite::Statement& st, int i, const std::optional<T>& v) {
    if (v)
        st.bind(i, *v);
    else
        st.bind(i);
}

// Serves both task upserts, whose parameters share one numbering. Parameters count from 1 but
// result columns from 0, so ended_at is 8 here and 7 in read_agent_task_row.
void bind_task(SQLite::Statement& st, const AgentTask& t) {
    st.bind(1, t.id);
    st.bind(2, t.agent_id);
    st.bind(3, t.session_id);
    st.bind(4, t.title);
    st.bind(5, t.origin);
    st.bind(6, t.status);
    st.bind(7, t.started_at);
    bind_opt(st, 8, t.ended_at);
    st.bind(9, t.updated_at);
    st.bind(10, json_string_list(t.services));
    st.bind(11, json_string_list(t.steps));
    bind_opt(st, 12, t.note);
    bind_opt(st, 13, t.waiting);
    st.bind(14, t.tool_count);
    st.bind(15, t.error_count);
    st.bind(16, t.input_tokens);
    st.bind(17, t.output_tokens);
    bind_opt(st, 18, t.after_task_id);
}

void bind_sample(SQLite::Statement& st, const AgentTask& t, std::int64_t at) {
    st.bind(1, t.id);
    st.bind(2, at);
    st.bind(3, t.status);
    st.bind(4, t.tool_count);
    st.bind(5, t.error_count);
    st.bind(6, t.input_tokens);
    st.bind(7, t.output_tokens);
    // Steps run oldest first, so the sample keeps the latest label: "read", "edit" stores "edit".
    // With no steps yet the column is NULL.
    if (t.steps.empty())
        st.bind(8);
    else
        st.bind(8, t.steps.back());
}

// The guard lives outside the lambda, so the statement is finalized before the lock is released.
Status write_task(Locked<Db>& db, const char* sql, const AgentTask& t) {
    auto guard = VTRY(db.lock());
    return sql_call([&] {
        SQLite::Statement st(**guard, sql);
        bind_task(st, t);
        st.exec();
    });
}

Status write_sample(Locked<Db>& db, const char* sql, const AgentTask& t, std::int64_t at) {
    auto guard = VTRY(db.lock());
    return sql_call([&] {
        SQLite::Statement st(**guard, sql);
        bind_sample(st, t, at);
        st.exec();
    });
}

}  // namespace

// Invalid UTF-8 is replaced with U+FFFD; the default handler would throw and the task could not be
// saved.
std::string json_string_list(const std::vector<std::string>& items) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& s : items) arr.push_back(s);
    return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Has no check on the stored end, so this copy wins even over a finished row.
Status save_agent_task(Locked<Db>& db, const AgentTask& t) {
    return write_task(db, kUpsertTask, t);
}

Status insert_task_sample(Locked<Db>& db, const AgentTask& t, std::int64_t at) {
    return write_sample(db, kInsertSample, t, at);
}

Status save_live_agent_task(Locked<Db>& db, const AgentTask& t) {
    return write_task(db, kUpsertLiveTask, t);
}

// A skipped sample is reported as success. For a task that may have no row yet, call
// save_live_agent_task first, or the sample is silently dropped.
Status insert_live_task_sample(Locked<Db>& db, const AgentTask& t, std::int64_t at) {
    return write_sample(db, kInsertLiveSample, t, at);
}

// The statement must stand on a row, that is, executeStep has just returned true.
AgentTask read_agent_task_row(const SQLite::Statement& st) {
    AgentTask t;
    t.id = text_at(st, 0);
    t.agent_id = text_at(st, 1);
    t.session_id = text_at(st, 2);
    t.title = text_at(st, 3);
    t.origin = text_at(st, 4);
    t.status = text_at(st, 5);
    t.started_at = int_at(st, 6);
    t.ended_at = opt_int_at(st, 7);
    t.updated_at = int_at(st, 8);
    // Strict on the column type, lenient on the content: NULL throws, while text that is not a
    // list of strings gives an empty list.
    t.services = string_list(text_at(st, 9));
    t.steps = string_list(text_at(st, 10));
    t.note = opt_text_at(st, 11);
    t.waiting = opt_text_at(st, 12);
    t.tool_count = int_at(st, 13);
    t.error_count = int_at(st, 14);
    t.input_tokens = int_at(st, 15);
    t.output_tokens = int_at(st, 16);
    t.after_task_id = opt_text_at(st, 17);
    return t;
}

Result<std::vector<AgentTask>> query_agent_tasks(Db& db, std::int64_t from, std::int64_t to,
                                                 std::int64_t limit) {
    return sql_call([&] {
        // Both edges count. With from 100 and to 200, a task running 50 to 100 is included, one
        // running 50 to 99 is not, and one started at 200 without an end is. A negative limit
        // means no limit in SQLite.
        SQLite::Statement st(*db, std::string(kTaskColumns) +
                                      " WHERE started_at <= ?2 AND (ended_at IS NULL OR ended_at "
                                      ">= ?1) ORDER BY started_at DESC LIMIT ?3");
        st.bind(1, from);
        st.bind(2, to);
        st.bind(3, limit);
        std::vector<AgentTask> out;
        while (st.executeStep()) out.push_back(read_agent_task_row(st));
        return out;
    });
}

Result<std::optional<AgentTask>> load_agent_task(Db& db, std::string_view id) {
    // The return type is spelled out because nullopt and AgentTask would not deduce to one type.
    // An unknown id is a success holding nothing, not an error.
    return sql_call([&]() -> std::optional<AgentTask> {
        SQLite::Statement st(*db, std::string(kTaskColumns) + " WHERE id = ?1");
        st.bind(1, std::string(id));
        if (!st.executeStep()) return std::nullopt;
        return read_agent_task_row(st);
    });
}

Result<std::vector<TaskSample>> load_task_samples(Db& db, std::string_view task_id) {
    return sql_call([&] {
        // This column order is separate from kTaskColumns and matches the indexes 0 to 7 read
        // below.
        SQLite::Statement st(*db,
                             "SELECT task_id, at, status, tool_count, error_count, input_tokens, "
                             "output_tokens, step FROM agent_task_samples\n"
                             "             WHERE task_id = ?1 ORDER BY at");
        st.bind(1, std::string(task_id));
        std::vector<TaskSample> out;
        while (st.executeStep()) {
            TaskSample s;
            s.task_id = text_at(st, 0);
            s.at = int_at(st, 1);
            s.status = text_at(st, 2);
            s.tool_count = int_at(st, 3);
            s.error_count = int_at(st, 4);
            s.input_tokens = int_at(st, 5);
            s.output_tokens = int_at(st, 6);
            s.step = opt_text_at(st, 7);
            out.push_back(std::move(s));
        }
        return out;
    });
}

// An absent step is written as an explicit null, so the key is present in every sample.
void to_json(nlohmann::ordered_json& j, const TaskSample& s) {
    j = nlohmann::ordered_json{
        {"taskId", s.task_id},
        {"at", s.at},
        {"status", s.status},
        {"toolCount", s.tool_count},
        {"errorCount", s.error_count},
        {"inputTokens", s.input_tokens},
        {"outputTokens", s.output_tokens},
        {"step", s.step ? nlohmann::ordered_json(*s.step) : nlohmann::ordered_json(nullptr)},
    };
}

void to_json(nlohmann::ordered_json& j, const AgentTask& t) {
    // The fixed return type lets one lambda serve optional texts and optional integers, with null
    // for an absent value.
    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        if (v) return *v;
        return nullptr;
    };
    j = nlohmann::ordered_json{
        {"id", t.id},
        {"agentId", t.agent_id},
        {"sessionId", t.session_id},
        {"title", t.title},
        {"origin", t.origin},
        {"status", t.status},
        {"startedAt", t.started_at},
        {"endedAt", opt(t.ended_at)},
        {"updatedAt", t.updated_at},
        {"services", t.services},
        {"steps", t.steps},
        {"note", opt(t.note)},
        {"waiting", opt(t.waiting)},
        {"toolCount", t.tool_count},
        {"errorCount", t.error_count},
        {"inputTokens", t.input_tokens},
        {"outputTokens", t.output_tokens},
        {"afterTaskId", opt(t.after_task_id)},
    };
}

}  // namespace vantrel::core
