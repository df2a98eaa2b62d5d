// The start-up services task: one pass, in order, over the local MCP server, the signed-in
// user, remote control and the enabled chat gateways. Each step is a hook that its
// subsystem fills; a failing step is dropped and the next one runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/core.hpp"
#include "rt/cancel.hpp"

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

// Start-up work that can wait until the page has its first answer: the background services
// and loops that setup starts. They start in the order they were handed over, on a thread of
// their own, once the first command has been answered, or after `fallback` when no page asks
// anything (a start that serves only the chat gateways and the schedules). When `stop` is
// cancelled first, none of them starts.
class StartGate {
  public:
    StartGate(rt::CancelToken stop, std::chrono::milliseconds fallback);
    // Starts `start` once the gate is open; at once when it is open already.
    void defer(std::function<void()> start);
    // The first command was answered: what waits starts now. Later calls do nothing.
    void open();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The program's gate: it waits a second at most, and the exit's background stop ends it.
StartGate& start_gate();

// Step 2: the stored sign-in is restored and confirmed for the background services; the
// result is dropped and "cachedUser" is left as it is.
void startup_sign_in(const core::CoreRef& core);
// The remote-control step: resume the poll loop, or forget a device whose token is gone.
void startup_remote_control(const core::CoreRef& core);

// Scheduled runs and the agents' send_message tool deliver to chats through the gateways'
// outbound delivery.
void install_chat_delivery();

}  // namespace vantrel::desktop
