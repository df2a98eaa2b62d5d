// The start-up services task: one pass, in order, over the local MCP server, the signed-in
// user, remote control and the enabled chat gateways. Each step is a hook that its
// subsystem fills; a failing step is dropped and the next one runs.
#pragma once

#include "core/core.hpp"

namespace vantrel::rt {
class TaskGroup;
}

namespace vantrel::desktop {

// Runs the four steps on the calling task, each awaited in place.
void run_startup_services(const core::CoreRef& core);

// The start-up services task and the local MCP task it starts run in this group; the exit
// closes it (no start-up task starts any more) and cancels Core's `quit`, which the steps'
// waits take, without waiting for them.
rt::TaskGroup& startup_tasks();

// Step 2: the stored sign-in is restored and confirmed for the background services; the
// result is dropped and "cachedUser" is left as it is.
void startup_sign_in(const core::CoreRef& core);
// The remote-control step: resume the poll loop, or forget a device whose token is gone.
void startup_remote_control(const core::CoreRef& core);

// Scheduled runs and the agents' send_message tool deliver to chats through the gateways'
// outbound delivery.
void install_chat_delivery();

}  // namespace vantrel::desktop
