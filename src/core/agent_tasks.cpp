#include "core/agent_tasks.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "core/database.hpp"

namespace vantrel::core {
namespace {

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

constexpr const char* kInsertSample = R"SQL(
INSERT OR REPLACE INTO agent_task_samples
  (task_id, at, status, tool_count, error_count, input_tokens, output_tokens, step)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
)SQL";

template <typename T>
void bind_opt(SQLite::Statement& st, int i, const std::optional<T>& v) {
    if (v)
        st.bind(i, *v);
    else
        st.bind(i);
}

}  // namespace

std::string json_string_list(const std::vector<std::string>& items) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& s : items) arr.push_back(s);
    return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status save_agent_task(Locked<Db>& db, const AgentTask& t) {
    auto guard = VTRY(db.lock());
    return sql_call([&] {
        SQLite::Statement st(**guard, kUpsertTask);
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
        st.exec();
    });
}

Status insert_task_sample(Locked<Db>& db, const AgentTask& t, std::int64_t at) {
    auto guard = VTRY(db.lock());
    return sql_call([&] {
        SQLite::Statement st(**guard, kInsertSample);
        st.bind(1, t.id);
        st.bind(2, at);
        st.bind(3, t.status);
        st.bind(4, t.tool_count);
        st.bind(5, t.error_count);
        st.bind(6, t.input_tokens);
        st.bind(7, t.output_tokens);
        if (t.steps.empty())
            st.bind(8);
        else
            st.bind(8, t.steps.back());
        st.exec();
    });
}

void to_json(nlohmann::ordered_json& j, const AgentTask& t) {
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
