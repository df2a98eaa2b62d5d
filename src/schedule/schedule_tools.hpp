// The agent's schedule tools (schedule_create, schedule_list, schedule_delete): reading
// schedule_create's arguments into a saved schedule, and the texts the tools answer with.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/tool_port.hpp"
#include "schedule/schedules.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::schedule {

inline constexpr const char* kNoSchedules = "No scheduled tasks.";
inline constexpr const char* kIdRequired = "id is required";

// Validates schedule_create's arguments with the settings' engine and folder and saves the
// schedule (enabled, no agent); the saved record, or the message the tool answers with.
std::expected<Schedule, std::string> parse_schedule_args(const std::shared_ptr<core::Core>& core,
                                                         const nlohmann::json& args,
                                                         std::int64_t now);

// "<id> | <name> | <when> | next <local time or -> | on|off", one line per schedule.
std::vector<std::string> format_schedule_list(std::span<const Schedule> schedules);

// The three tools' answers.
model::ToolOutput run_schedule_tool(const std::shared_ptr<core::Core>& core,
                                    const std::string& name, const nlohmann::json& args);

// Puts run_schedule_tool behind the tool registry's schedule hook.
void install_schedule_tools();

}  // namespace vantrel::schedule
