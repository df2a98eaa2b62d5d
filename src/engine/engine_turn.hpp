// One agent's turn inside a run: its permission mode and working folder, its system prompt,
// the first ready engine of its list (with a notice for each one passed over), and the
// engine run itself, which goes to a coding-CLI driver or to the native engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_context.hpp"
#include "core/settings.hpp"
#include "engine/model_types.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::engine {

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
// turn. The default is the CLI layer's (engine/cli/turn.hpp); tests install scripts.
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
std::shared_ptr<CliEngines> cli_engines();
// Null restores the default.
void install_cli_engines(std::shared_ptr<CliEngines> engines);

// None when the engine is ready, else the reason. Only looks: nothing is started or stored.
std::optional<std::string> engine_unready_reason(core::Core& core, std::string_view engine,
                                                 const core::AppConfig& settings);

// The model backend of a native engine id, from the turn's settings and session copies.
Result<ModelBackend> native_backend(core::Core& core, std::string_view engine,
                                    const store::Session& session, const core::AppConfig& settings);

// Runs one turn on request.session.engine: CLI ids go to the CLI drivers, every other id to
// the native engine. A stopped turn gives CANCELLED.
Result<std::string> run_engine_turn(const TurnRequest& request);

// The agent turn: arguments as the run holds them; `session` is the run's record and is
// updated when the turn answered on another engine than the session's.
struct AgentTurnInput {
    const store::Agent& agent;
    const std::vector<store::Agent>& others;
    const core::AppConfig& settings;
    store::Session& session;
    const core::ToolContext& base_context;
    const std::string& prompt;
    const std::vector<std::string>& image_paths;
};
Result<std::string> run_agent_turn(const std::shared_ptr<core::Core>& core,
                                   const AgentTurnInput& input);

}  // namespace vantrel::engine
