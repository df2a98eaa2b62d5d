// One task an agent worked on, as kept in agent_tasks; the live copy sits in Core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::core {

struct AgentTask {
    std::string id;
    std::string agent_id;
    std::string session_id;
    std::string title;
    std::string origin;
    std::string status;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    std::int64_t updated_at = 0;
    std::string services = "[]";  // JSON list text
    std::string steps = "[]";     // JSON list text
    std::optional<std::string> note;
    std::optional<std::string> waiting;
    std::int64_t tool_count = 0;
    std::int64_t error_count = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::optional<std::string> after_task_id;
};

struct LiveTaskEntry {
    AgentTask task;
    bool changed = false;
};

}  // namespace vantrel::core
