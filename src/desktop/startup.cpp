/*
 * Runs the hooked start-up steps one after another and holds other start-up work behind a gate
 * until it opens or a fallback time passes. Work handed to the gate waits in a list under a mutex;
 * the first piece spawns one task, which sleeps on a token and then runs the list in order.
 * Opening the gate cancels that token and so does the program's stop, so either wakes the task;
 * the separate stop token then tells it whether to run the work or drop it.
 */
#include "desktop/startup.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "cloud/remote_control.hpp"
#include "cloud/sign_in.hpp"
#include "desktop/hooks.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/registry.hpp"
#include "gateway/send_message.hpp"
#include "rt/task_group.hpp"
#include "schedule/schedule_runs.hpp"

namespace vantrel::desktop {

void run_startup_services(const core::CoreRef& core) {
    const auto& steps = hooks().startup_steps;
    for (const auto* step :
         {&steps.local_mcp, &steps.sign_in, &steps.remote_control, &steps.gateways}) {
        if (!*step) continue;
        try {
            (*step)(core);
        } catch (...) {
            // Best effort: the next step still runs.
        }
    }
}

rt::TaskGroup& startup_tasks() {
    static auto* group = new rt::TaskGroup;  // lives for the process, like the tasks' statics
    return *group;
}

// Shared with the waiting task, so the state outlives a StartGate destroyed while that task still
// sleeps.
struct StartGate::State {
    rt::CancelToken stop;
    rt::CancelToken opened_or_stopped;  // cancelled by open() and by stop
    std::chrono::milliseconds fallback;
    std::atomic<bool> open_called{false};
    std::mutex mu;
    std::vector<std::function<void()>> waiting;  // guarded by mu
    bool open = false;                           // guarded by mu
    bool waiter_started = false;                 // guarded by mu

    // Runs what waits, unless the program is stopping.
    void release() {
        // The list is swapped out so that the starts run without the mutex: one that calls defer()
        // again would otherwise lock it twice.
        std::vector<std::function<void()>> starts;
        {
            std::lock_guard lock(mu);
            if (open) return;
            open = true;
            starts.swap(waiting);
        }
        if (stop.cancelled()) return;
        for (auto& start : starts) start();
    }
};

StartGate::StartGate(rt::CancelToken stop, std::chrono::milliseconds fallback)
    : state_(std::make_shared<State>()) {
    // The child is taken first, because the next line moves `stop` away.
    state_->opened_or_stopped = stop.child();
    state_->stop = std::move(stop);
    state_->fallback = fallback;
}

void StartGate::defer(std::function<void()> start) {
    auto st = state_;
    {
        std::lock_guard lock(st->mu);
        if (!st->open) {
            st->waiting.push_back(std::move(start));
            if (!st->waiter_started) {
                st->waiter_started = true;
                startup_tasks().spawn("startup-gate", [st] {
                    (void)st->opened_or_stopped.wait_until(rt::after(st->fallback));
                    st->release();
                });
            }
            return;
        }
    }
    // Reached only when the gate is open, and after the lock is released, so `start` may call
    // defer() itself.
    if (!st->stop.cancelled()) start();
}

void StartGate::open() {
    auto& st = *state_;
    if (st.open_called.exchange(true)) return;
    {
        std::lock_guard lock(st.mu);
        // With a waiter running, `open` stays false here: release() sets it while taking the list,
        // so work deferred in between still joins the list behind the earlier work.
        if (!st.waiter_started) st.open = true;  // nothing waits: later work starts at once
    }
    st.opened_or_stopped.cancel();
}

StartGate& start_gate() {
    // Lives for the process, like the start-up tasks it starts.
    static auto* gate = new StartGate(hooks().background_stop, std::chrono::seconds(1));
    return *gate;
}

void startup_sign_in(const core::CoreRef& core) {
    cloud::restore_at_startup(*core);
}

void startup_remote_control(const core::CoreRef& core) {
    cloud::resume_remote_control(core);
}

void install_chat_delivery() {
    gateway::install_send_message_tool();
    schedule::SchedulePorts ports;
    ports.chats.send = [](const core::CoreRef& core, const std::string& platform,
                          const std::string& chat_id,
                          const std::string& text) -> std::expected<void, std::string> {
        return gateway::gateway_send(core, platform, chat_id, text);
    };
    ports.chats.started = [](const core::CoreRef& core, rt::Deadline deadline,
                             const rt::CancelToken& cancel) {
        return gateway::wait_for_gateway_start(*core, deadline, cancel);
    };
    schedule::set_schedule_ports(std::move(ports));
}

}  // namespace vantrel::desktop
