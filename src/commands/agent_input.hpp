// The record with which an agent is created or changed, and its checks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/agents.hpp"
#include "util/app_error.hpp"

namespace vantrel::commands {

struct AgentInput {
    std::string name;
    std::string description;
    std::string instructions;
    std::optional<std::string> color;
    std::vector<std::string> priority;
    std::optional<std::string> permission_mode;
    std::optional<std::string> workdir;
};

inline constexpr std::size_t kMaxAgents = 50;
inline constexpr std::size_t kAgentNameMax = 40;
inline constexpr std::size_t kAgentDescriptionMax = 300;
inline constexpr std::size_t kAgentInstructionsMax = 20000;
inline constexpr std::size_t kAgentEnginesMax = 12;
inline constexpr std::string_view kAgentColors[] = {"indigo", "teal", "rose",    "amber",
                                                    "violet", "sky",  "emerald", "slate"};

// Reads the JSON object (or array of the seven values in order); the error is the refusal
// text of the argument.
Result<AgentInput> read_agent_input(const nlohmann::json& v);
void register_agent_input_reader();

// Checks and normalises the input, then stores the agent (a new one without `id`) on the
// held connection and prepares its folders under `base`. The very first agent also adopts
// the sessions and schedules without an agent, in the same transaction as its insert.
Result<store::Agent> check_agent_input(core::Db& db, const std::filesystem::path& base,
                                       const std::optional<std::string>& id,
                                       const AgentInput& input);

}  // namespace vantrel::commands
