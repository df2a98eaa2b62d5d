// Writing agent tasks and their time samples to agent_tasks / agent_task_samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_task.hpp"
#include "core/core.hpp"

namespace vantrel::core {

// Inserts the row, or updates it on the same id; agent_id, session_id, origin, started_at
// and after_task_id keep their first values. Takes the database lock itself.
Status save_agent_task(Locked<Db>& db, const AgentTask& task);

// One sample stamped `at`; replaces a sample of the same (task, at). Fails when the task
// has no row. Takes the database lock itself.
Status insert_task_sample(Locked<Db>& db, const AgentTask& task, std::int64_t at);

// The sampler's copies of a running task: written only while the stored row has no end, so a
// copy taken before the run finished never overwrites its final record. A missing row is
// inserted. Take the database lock themselves.
Status save_live_agent_task(Locked<Db>& db, const AgentTask& task);
Status insert_live_task_sample(Locked<Db>& db, const AgentTask& task, std::int64_t at);

// The tasks that overlap [from, to] (started by `to`, not ended before `from`), latest start
// first, at most `limit`. On a held connection.
Result<std::vector<AgentTask>> query_agent_tasks(Db& db, std::int64_t from, std::int64_t to,
                                                 std::int64_t limit);
Result<std::optional<AgentTask>> load_agent_task(Db& db, std::string_view id);
// The 18 columns of agent_tasks by position; a list column that is not a JSON list of texts
// reads as empty. A column of another type throws (sql_call makes it a database error).
AgentTask read_agent_task_row(const SQLite::Statement& row);

// One row of agent_task_samples.
struct TaskSample {
    std::string task_id;
    std::int64_t at = 0;
    std::string status;
    std::int64_t tool_count = 0;
    std::int64_t error_count = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::optional<std::string> step;
};
// Oldest first.
Result<std::vector<TaskSample>> load_task_samples(Db& db, std::string_view task_id);
// {taskId, at, status, toolCount, errorCount, inputTokens, outputTokens, step}.
void to_json(nlohmann::ordered_json& j, const TaskSample& s);

// Compact JSON array of strings; "[]" when empty.
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace vantrel::core
