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
#include "model/cli_port.hpp"
#include "model/model_types.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::run {

// The CLI engines every CLI turn goes to: the CLI drivers' (cli/turn.hpp) unless a test
// installs its own.
std::shared_ptr<model::CliEngines> cli_engines();
// Null restores the default.
void install_cli_engines(std::shared_ptr<model::CliEngines> engines);

// None when the engine is ready, else the reason. Only looks: nothing is started or stored.
std::optional<std::string> engine_unready_reason(core::Core& core, std::string_view engine,
                                                 const core::AppConfig& settings);

// The model backend of a native engine id, from the turn's settings and session copies.
Result<model::ModelBackend> native_backend(core::Core& core, std::string_view engine,
                                           const store::Session& session,
                                           const core::AppConfig& settings);

// Runs one turn on request.session.engine: CLI ids go to the CLI drivers, every other id to
// the native engine. A stopped turn gives CANCELLED.
Result<std::string> run_engine_turn(const model::TurnRequest& request);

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

}  // namespace vantrel::run
