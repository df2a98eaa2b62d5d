// The port between the run and the coding-CLI drivers: what one engine attempt receives and
// the CLI engines that take it. The run calls it; the CLI drivers implement it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_context.hpp"
#include "core/settings.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::model {

// What one engine attempt receives; shared with the run and outliving the attempt.
struct TurnRequest {
    std::string prompt;                    // trimmed user text with the attachments block
    std::vector<std::string> image_paths;  // attached images, in attachment order
    std::shared_ptr<core::Core> core;
    core::ToolContext context;  // the agent's copy: its permission mode and working folder
    store::Session session;     // engine = the chosen id, model none, the resolved folder/mode
    core::AppConfig settings;   // soul = the composed base system prompt
    store::Agent agent;
};

// The coding-CLI engines ("claude-code", "codex", "opencode"): their readiness and their
// turn.
class CliEngines {
  public:
    virtual ~CliEngines() = default;
    // None when the engine can run, else the reason shown to the user.
    virtual std::optional<std::string> unready_reason(std::string_view engine,
                                                      const core::AppConfig& settings) = 0;
    // Stores the turn's messages and publishes its events; the final text or the error.
    virtual Result<std::string> run_turn(const TurnRequest& request) = 0;
};

bool is_cli_engine(std::string_view engine);
// "Claude Code is not installed", "Codex is not installed", "OpenCode is not installed".
std::string cli_not_installed(std::string_view engine);

}  // namespace vantrel::model
