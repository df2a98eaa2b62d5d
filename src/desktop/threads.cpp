/*
 * Drives the computer-use overlay window from a queue of operating values, and moves stop requests
 * and session clean-up onto detached threads. The control listener holds the queue's sender and
 * the overlay thread its receiver; the thread sleeps until a value comes, skips to the newest one
 * and touches the window only when the wanted state changes. Where a thread cannot start, the stop
 * and the clean-up run on the caller instead, while the overlay is given up.
 */
#include "desktop/threads.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "rt/task.hpp"
#include "shell/context.hpp"

namespace vantrel::desktop {

struct OverlayChannel::Receiver::State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<OperatingValue> queue;  // guarded by mu
    int senders = 0;                   // guarded by mu
    bool receiver = true;              // guarded by mu
};

// Copies of a Sender share one token, so `senders` is 1 from make() until the last copy is
// destroyed, however many copies there are.
struct OverlayChannel::Sender::Token {
    std::shared_ptr<Receiver::State> state;
    explicit Token(std::shared_ptr<Receiver::State> s) : state(std::move(s)) {
        std::lock_guard lock(state->mu);
        ++state->senders;
    }
    ~Token() {
        {
            std::lock_guard lock(state->mu);
            --state->senders;
        }
        // Wakes a recv() that is waiting on an empty queue, so that it sees the count at zero and
        // returns none.
        state->cv.notify_all();
    }
};

std::pair<OverlayChannel::Sender, OverlayChannel::Receiver> OverlayChannel::make() {
    auto state = std::make_shared<Receiver::State>();
    Sender tx;
    tx.token_ = std::make_shared<Sender::Token>(state);
    return {std::move(tx), Receiver(state)};
}

bool OverlayChannel::Sender::send(OperatingValue value) const {
    if (!token_) return false;
    auto& s = *token_->state;
    {
        std::lock_guard lock(s.mu);
        if (!s.receiver) return false;
        s.queue.push_back(std::move(value));
    }
    s.cv.notify_all();
    return true;
}

OverlayChannel::Receiver::~Receiver() {
    // A moved-from Receiver has no state and must not close the queue for the one that took it
    // over.
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->receiver = false;
    state_->queue.clear();
}

std::optional<OperatingValue> OverlayChannel::Receiver::recv() {
    std::unique_lock lock(state_->mu);
    // Queued values outlast their senders: the wait also ends at zero senders, but none is
    // returned only once the queue is empty.
    state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    OperatingValue v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
}

std::optional<OperatingValue> OverlayChannel::Receiver::try_recv() {
    std::lock_guard lock(state_->mu);
    if (state_->queue.empty()) return std::nullopt;
    OperatingValue v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
}

namespace {

// Logical to physical pixels, held within 32 bits: 44 at a scale of 1.25 gives 55.
std::uint32_t scaled(double logical, double scale) {
    double v = std::round(logical * scale);  // half away from zero
    // Written as a negated test so that NaN gives 0 as well; casting it to an integer would be
    // undefined.
    if (!(v > 0)) return 0;
    if (v > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

constexpr double kWidth = 360, kHeight = 44, kMargin = 12;

}  // namespace

// For a 1920 x 1040 work area at (0, 0) and a scale of 1.5, the size is 540 x 66 and the margin
// 18, so x is (1920 - 540) / 2 = 690 and y is 1040 - 84 = 956. In a work area too small for the
// overlay, the offset on that axis is 0.
OverlayPlacement place_overlay(const core::MonitorInfo& monitor) {
    const auto& wa = monitor.work_area;
    OverlayPlacement p;
    p.width = scaled(kWidth, monitor.scale_factor);
    p.height = scaled(kHeight, monitor.scale_factor);
    std::uint64_t margin = scaled(kMargin, monitor.scale_factor);
    // Added in 64 bits, so that two values at the 32-bit limit cannot wrap.
    std::uint64_t below = std::uint64_t{p.height} + margin;
    p.x = wa.x + (wa.width > p.width ? (wa.width - p.width) / 2 : 0);
    p.y = wa.y + static_cast<std::int64_t>(wa.height > below ? wa.height - below : 0);
    return p;
}

// Created hidden, because the overlay thread sizes and places the window before showing it, and
// without focus, so that typing stays with the window in use.
core::WindowOptions overlay_window_options() {
    core::WindowOptions w;
    w.label = std::string(shell::kOverlayWindow);
    w.url = "index.html?view=computer-overlay";
    w.title = std::string(shell::kProductName);
    w.width = kWidth;
    w.height = kHeight;
    w.visible = false;
    w.decorations = false;
    w.resizable = false;
    w.minimizable = false;
    w.maximizable = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.focus = false;
    w.focusable = false;
    w.visible_on_all_workspaces = true;
    return w;
}

void overlay_thread_body(std::shared_ptr<core::AppHandle> app, OverlayChannel::Receiver rx) {
    const std::string label(shell::kOverlayWindow);
    bool shown = false;
    while (auto first = rx.recv()) {
        // Only the newest state counts: on, off and on queued together end as one "on", without
        // flicker.
        OperatingValue value = std::move(*first);
        while (auto newer = rx.try_recv()) value = std::move(*newer);
        bool want = value.has_value();
        if (want == shown) continue;
        // Recorded before the window calls, so a window that could not be created is tried again
        // only after a value has turned the overlay off.
        shown = want;
        if (!want) {
            // The window is hidden and not destroyed; the next "on" finds it and skips the
            // creation.
            if (app->has_window(label)) (void)app->hide_window(label);
            if (app->is_shortcut_registered(kStopShortcut))
                (void)app->unregister_shortcut(kStopShortcut);
            continue;
        }
        bool have = app->has_window(label);
        if (!have) {
            if (auto st = app->create_window(overlay_window_options()); !st)
                std::cerr << "computer overlay window failed: " << st.error().message << "\n";
            else
                have = true;
        }
        if (have) {
            // The monitor is read at each showing, so the place follows a changed resolution or
            // scale.
            if (auto m = app->primary_monitor(); m && *m) {
                auto p = place_overlay(**m);
                (void)app->set_window_size(label, p.width, p.height);
                (void)app->set_window_position(label, p.x, p.y);
            }
            (void)app->show_window(label);
            (void)app->set_always_on_top(label, true);
        }
        // Done even when the window failed, so that the stop shortcut does not depend on the
        // overlay being visible.
        if (!app->is_shortcut_registered(kStopShortcut)) {
            if (auto st = app->register_shortcut(kStopShortcut); !st)
                std::cerr << "computer stop shortcut failed: " << st.error().message << "\n";
        }
    }
}

void start_computer_overlay_thread(std::shared_ptr<core::AppHandle> app) {
    auto [tx, rx] = OverlayChannel::make();
    try {
        std::thread([app, rx = std::move(rx)]() mutable {
            rt::set_thread_name("computer-overlay");
            overlay_thread_body(std::move(app), std::move(rx));
        }).detach();
    } catch (const std::system_error&) {
        std::cerr << "computer overlay thread failed to start\n";
        return;
    }
    // The listener's copy of `tx` keeps the channel open; without it the last sender would go when
    // this function returns and the thread would end.
    hooks().install_control_listener([tx](const OperatingValue& v) { (void)tx.send(v); });
}

void on_global_shortcut(core::AppHandle&, std::string_view, shell::ShortcutState state) {
    // The release of the same keys is ignored, so one stroke makes one request.
    if (state != shell::ShortcutState::pressed) return;
    // A thread that cannot start must not end the program: the stop still happens.
    try {
        std::thread([] { hooks().request_computer_stop(); }).detach();
    } catch (const std::system_error& e) {
        std::cerr << "computer stop thread failed to start: " << e.what() << "\n";
        hooks().request_computer_stop();
    }
}

void forget_session_computer_use(std::string session_id) {
    hooks().end_operating(session_id);
    hooks().forget_computer_state(session_id);
}

void start_forget_session_thread(std::string session_id) {
    try {
        // The id is copied into the thread's lambda, so `session_id` is still whole for the
        // fallback below.
        std::thread([id = session_id]() mutable { forget_session_computer_use(std::move(id)); })
            .detach();
    } catch (const std::system_error& e) {
        std::cerr << "computer forget thread failed to start: " << e.what() << "\n";
        forget_session_computer_use(std::move(session_id));
    }
}

}  // namespace vantrel::desktop
