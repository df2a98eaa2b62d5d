/*
 * Lets one conversation at a time operate the computer and passes stop requests to its handler.
 * The claim, its epoch and the watcher's stop function sit in the state behind
 * lock_computer_state. begin_operating claims first, then syncs the accessibility switch and
 * starts the watcher without the lock; end_operating drops the claim, stops the watcher and syncs
 * again. User input and the shortcut meet at the interrupted flag, whose first setter calls the
 * handler.
 */
#include "computer/operating.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include "computer/a11y_switch.hpp"
#include "computer/state.hpp"
#include "computer/watcher.hpp"

namespace vantrel::computer {
namespace {

bool take_operating_if(std::optional<std::string>& slot, const std::string& id) {
    if (slot && *slot == id) {
        slot.reset();
        return true;
    }
    return false;
}

// Begin and end call this while holding the state lock, so the order is state lock first, then the
// slot's; taking them the other way round could deadlock.
void set_handler(StopHandler h) {
    auto& slot = *globals().stop_handler;
    std::lock_guard lock(slot.mu);
    slot.handler = std::move(h);
}

std::atomic<bool> g_group_on{false};
std::atomic<bool> g_quitting{false};

// The accessibility switch follows whether the tool group is on or a conversation
// operates, until the program quits.
void sync_accessibility() {
    // The callback may take the state lock, so the callers here release it before they sync.
    a11y_switch().sync([] {
        if (g_quitting.load()) return false;
        return g_group_on.load() || lock_computer_state()->operating.has_value();
    });
}

// Copies the handler out under the slot's lock and calls it after, so a handler that ends the
// period, and so reaches set_handler, does not block on itself.
void call_handler(bool by_shortcut) {
    StopHandler h;
    {
        auto& slot = *globals().stop_handler;
        std::lock_guard lock(slot.mu);
        h = slot.handler;
    }
    if (h && *h) (*h)(by_shortcut);
}

}  // namespace

Done begin_operating(const std::string& id, StopHandler on_stop) {
    auto& g = globals();
    std::uint64_t epoch = 0;
    {
        auto guard = lock_computer_state();
        if (guard->operating && *guard->operating != id)
            return refuse(computer_error(kAnotherOperatingText));
        // Beginning again with the same id only swaps the handler: the epoch, the watcher and an
        // interruption already set stay as they are.
        if (guard->operating) {
            set_handler(std::move(on_stop));
            return {};
        }
        // Claimed now, the watcher started without the lock: a stop or the shortcut
        // meanwhile is not held up behind the start.
        guard->operating = id;
        epoch = ++guard->operating_epoch;
        g.interrupted->store(false);
        set_handler(on_stop);
        g.watch_state->position_known.store(false);
        g.watch_state->paused.store(false);
        g.watch_state->forget_presses();
    }
    // Before anything of this period can start an app: apps publish to the accessibility
    // bus only when the switch was on as they started.
    sync_accessibility();
    auto started = start_input_watcher(g.watch_state, report_user_input);
    std::optional<std::function<void()>> previous;
    {
        auto guard = lock_computer_state();
        // The id alone is not enough: claimed at epoch 5, ended (6) and begun again by the same
        // conversation (7), the id matches but 7 is not 5, and the newer period must be left
        // alone.
        const bool still_ours = guard->operating == id && guard->operating_epoch == epoch;
        if (!started) {
            if (still_ours) {
                guard->operating.reset();
                ++guard->operating_epoch;
                set_handler(nullptr);
            }
            guard.lock.unlock();
            sync_accessibility();
            return refuse(computer_error(started.error()));
        }
        // The new watcher was not yet in the state, where end_operating could have found it, so it
        // is stopped here.
        if (!still_ours) {
            // The run ended (or the conversation went) while the watcher started.
            guard.lock.unlock();
            (*started)();
            sync_accessibility();
            return refuse(computer_error(ComputerErrorCode::UserInterrupted, kUserInterruptedText));
        }
        previous = std::move(guard->input_watcher);
        guard->input_watcher = std::move(*started);
    }
    if (previous && *previous) (*previous)();
    notify_operating_changed();
    return {};
}

void end_operating(const std::string& id) {
    auto& g = globals();
    std::optional<std::function<void()>> stop;
    {
        auto guard = lock_computer_state();
        guard->record(id).last_screenshot.reset();
        if (!take_operating_if(guard->operating, id)) return;
        ++guard->operating_epoch;
        g.interrupted->store(false);
        g.watch_state->position_known.store(false);
        g.watch_state->paused.store(false);
        g.watch_state->forget_presses();
        set_handler(nullptr);
        stop = std::move(guard->input_watcher);
        guard->input_watcher.reset();
    }
    if (stop && *stop) (*stop)();
    sync_accessibility();
    notify_operating_changed();
}

void report_user_input() {
    auto& g = globals();
    if (g.watch_state->paused.load()) return;
    // exchange gives the old value, so of many moves and key presses only the first since the flag
    // was cleared reaches the handler.
    if (g.interrupted->exchange(true)) return;
    call_handler(false);
}

void request_computer_stop() {
    auto& g = globals();
    {
        auto guard = lock_computer_state();
        if (!guard->operating) return;
    }
    if (g.interrupted->exchange(true)) return;
    call_handler(true);
}

void set_watch_paused(const std::string& id, bool paused) {
    auto& g = globals();
    auto guard = lock_computer_state();
    if (guard->operating != id) return;
    g.watch_state->position_known.store(false);
    g.watch_state->paused.store(paused);
}

// The listener gets the claim as it stands now, not as it was at the change that led here; the
// shared pointer keeps it alive if another is installed during the call.
void notify_operating_changed() {
    auto& g = globals();
    std::optional<std::string> now;
    {
        auto guard = lock_computer_state();
        now = guard->operating;
    }
    std::shared_ptr<const ControlListener> l;
    {
        std::lock_guard lock(g.control_listener.mu);
        l = g.control_listener.listener;
    }
    if (l && *l) (*l)(now);
}

void follow_computer_group(bool on) {
    if (g_group_on.exchange(on) == on) return;
    try {
        std::thread([] { sync_accessibility(); }).detach();
    } catch (const std::system_error&) {
        sync_accessibility();
    }
}

void restore_accessibility_at_quit() {
    // Set before the sync, whose callback then answers false whatever the group or a conversation
    // says; nothing here clears it again.
    g_quitting.store(true);
    sync_accessibility();
}

bool install_control_listener(ControlListener listener) {
    auto& g = globals();
    std::lock_guard lock(g.control_listener.mu);
    g.control_listener.listener = std::make_shared<const ControlListener>(std::move(listener));
    return true;
}

}  // namespace vantrel::computer
