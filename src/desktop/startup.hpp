// The start-up services task: one pass, in order, over the local MCP server, the signed-in
// user, remote control and the enabled chat gateways. Each step is a hook that its
// subsystem fills; a failing step is dropped and the next one runs.
#pragma once

#include <chrono>

#include "core/core.hpp"

namespace vantrel::rt {
class TaskGroup;
}

namespace vantrel::desktop {

// Runs the four steps on the calling task, each awaited in place.
void run_startup_services(const core::CoreRef& core);

// The start-up services task and the local MCP task it starts run in this group, so that
// the exit waits for them before the process's static state (OpenSSL's) is torn down.
rt::TaskGroup& startup_tasks();
// At exit: no start-up task starts any more, and those running get up to `bound` to end.
// Answers the number still running after it.
int end_startup_tasks(std::chrono::milliseconds bound);

// Step 2: the stored sign-in is restored and confirmed for the background services; the
// result is dropped and "cachedUser" is left as it is.
void startup_sign_in(const core::CoreRef& core);
// The remote-control step: resume the poll loop, or forget a device whose token is gone.
void startup_remote_control(const core::CoreRef& core);

// Scheduled runs and the agents' send_message tool deliver to chats through the gateways'
// outbound delivery.
void install_chat_delivery();

}  // namespace vantrel::desktop
