// Writing agent tasks and their time samples to agent_tasks / agent_task_samples.
#pragma once

#include <cstdint>
#include <string>

#include "core/agent_task.hpp"
#include "core/core.hpp"

namespace vantrel::core {

// Inserts the row, or updates it on the same id; agent_id, session_id, origin, started_at
// and after_task_id keep their first values. Takes the database lock itself.
Status save_agent_task(Locked<Db>& db, const AgentTask& task);

// One sample stamped `at`; replaces a sample of the same (task, at). Fails when the task
// has no row. Takes the database lock itself.
Status insert_task_sample(Locked<Db>& db, const AgentTask& task, std::int64_t at);

// Compact JSON array of strings; "[]" when empty.
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace vantrel::core
