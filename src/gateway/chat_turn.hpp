// The agent turn a chat message runs: a seam set to the run entry of the engine, so tests
// can answer for the agent.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/run_context.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
}  // namespace vantrel::core

namespace vantrel::gateway {

inline constexpr const char* kRunsNotBuilt = "Agent runs are not available in this build";

// (session id, text, observer, attended) -> the answer text or the run's error.
using ChatTurnRunner = std::function<Result<std::string>(
    const core::CoreRef&, const std::string& session_id, const std::string& text,
    std::shared_ptr<const core::EventObserver> observer, bool attended)>;

// Empty: back to the engine's run entry.
void set_chat_turn_runner(ChatTurnRunner runner);
ChatTurnRunner chat_turn_runner();

}  // namespace vantrel::gateway
