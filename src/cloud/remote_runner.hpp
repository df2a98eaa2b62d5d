// Remote commands on local agents: one worker per remote thread runs its queued commands
// in order; the relay turns each run's events into the command's updates.
#pragma once

#include <string>

#include "cloud/remote_runtime.hpp"

namespace vantrel::core {
struct AgentEvent;
}

namespace vantrel::cloud {

inline constexpr const char* kNoAgentRemote =
    "This computer has no agent yet. Create one in Vantrel first.";

// "remote:" + the thread id when it has at most 64 UTF-16 units; a longer id keeps its
// first 47 units, "#" and 16 hex digits of its SHA-256, so long ids do not share a session.
std::string remote_origin_key(std::string_view thread_id);

void run_thread_queue(core::CoreRef core, std::string thread_id);
Status run_remote_command(const core::CoreRef& core, const core::RemoteCommand& command);
// Records one event of a remote command's run; the caller notifies the wake-up when it
// answers true (an approval request went into the queue).
bool relay_remote_turn(RemoteLock& state, const std::string& command_id,
                       const core::AgentEvent& event);

}  // namespace vantrel::cloud
