// One task an agent worked on, as kept in agent_tasks; the live copy sits in Core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::core {

inline constexpr std::size_t kMaxTaskSteps = 8;

struct AgentTask {
    std::string id;
    std::string agent_id;
    std::string session_id;
    std::string title;
    std::string origin;
    std::string status;  // running, needs_you, done, cancelled, error, interrupted
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    std::int64_t updated_at = 0;
    std::vector<std::string> services;  // in order of first use, each once
    std::vector<std::string> steps;     // labels of the last 8 tool steps, oldest first
    std::optional<std::string> note;
    std::optional<std::string> waiting;
    std::int64_t tool_count = 0;
    std::int64_t error_count = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::optional<std::string> after_task_id;
};

// The camelCase JSON form, keys in field order.
void to_json(nlohmann::ordered_json& j, const AgentTask& t);

struct LiveTaskEntry {
    AgentTask task;
    bool changed = false;  // set by the event publisher, taken by the monitor's sampler
};

}  // namespace vantrel::core
