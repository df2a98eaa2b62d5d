// The system prompt of an engine turn, in two halves: the base belongs to the agent and the
// conversation (persona, other agents, documents), the tail to the engine (working rules or
// the tool server, cloud services, memories, skills, environment).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/agents.hpp"
#include "store/memories.hpp"

namespace vantrel::core {
struct AppConfig;
}

namespace vantrel::model {

inline constexpr std::size_t kDocumentBudgetChars = 30'000;
inline constexpr std::size_t kDocumentMaxChars = 12'000;
inline constexpr std::size_t kMaxPromptSkills = 100;

// The soul, the agent's role and instructions, the other agents, the agent's reference
// documents (inlined within the budgets) and its document space. Never fails: folders and
// files that cannot be read are left out.
std::string build_base_system_prompt(const store::Agent& agent,
                                     const std::vector<store::Agent>& others,
                                     const core::AppConfig& settings,
                                     const std::filesystem::path& workspace);

struct SystemPromptTailInput {
    std::optional<std::string> working_folder;
    std::string base;
    std::vector<store::Memory> memories;  // newest update first
    std::filesystem::path skills_base;    // the workspace folder
    std::string os;                       // operating system name, as app_info answers it
    bool native = true;                   // false for a coding CLI
    bool cloud_services = false;
};

// The whole prompt: the base followed by the engine's half. Never fails.
std::string build_system_prompt_tail(const SystemPromptTailInput& input);

// uname's system name ("Linux").
std::string os_name();

}  // namespace vantrel::model
