/*
 * Watches for the user's own input with two threads that share one record. The hooks thread reads
 * raw events and the pointer, drops what belongs to the agent or arrives while paused, and sets
 * bits in a pending mask; the dispatch thread empties the mask and runs the callback. A slow
 * callback therefore does not hold up the reading of events. Starting claims a process-wide flag,
 * launches both threads and waits for the hooks thread's answer; the returned stop action ends
 * them and frees the flag.
 */
#include "computer/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "computer/state.hpp"
#include "platform/x11/input.hpp"
#include "rt/task.hpp"

namespace vantrel::computer {
namespace {

namespace x11 = platform::x11;

// One bit per kind, so different inputs merge in one mask: a move and a key press before the next
// wake give 1 | 8 = 9 and a single callback.
enum Pending : std::uint8_t { kMoved = 1, kButton = 2, kWheel = 4, kKeyPress = 8 };

std::atomic<bool>& watcher_running() {
    static std::atomic<bool> running{false};
    return running;
}

// Held by shared pointer in both threads and in the stop action, so the quit descriptor closes
// only after its last user is gone, even when the hooks thread was detached.
struct Shared {
    std::shared_ptr<WatchState> watch;
    std::function<void()> on_user_input;
    std::atomic<std::uint8_t> pending{0};
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable cv;
    int quit_fd = -1;  // written to end the hooks thread
    ~Shared() {
        if (quit_fd >= 0) ::close(quit_fd);
    }

    void report(std::uint8_t kind) {
        // The bit is set before the lock is taken. The dispatcher then either sees it in its check
        // or is already waiting when the notify comes, so no wake-up is lost between the two.
        pending.fetch_or(kind);
        std::lock_guard lock(mu);
        cv.notify_all();
    }
};

void dispatch_loop(const std::shared_ptr<Shared>& s) {
    rt::set_thread_name("computer-report");
    std::unique_lock lock(s->mu);
    for (;;) {
        s->cv.wait_for(lock, std::chrono::milliseconds(200),
                       [&] { return s->stop.load() || s->pending.load() != 0; });
        if (s->stop.load()) return;
        if (s->pending.exchange(0) != 0) {
            // The callback runs unlocked because it may call the stop action, which joins the
            // hooks thread; that thread could be waiting for this mutex in report(). Bits set
            // meanwhile stay pending for the next turn.
            lock.unlock();
            s->on_user_input();
            lock.lock();
        }
    }
}

void hooks_loop(const std::shared_ptr<Shared>& s, std::promise<std::string> ready) {
    rt::set_thread_name("computer-hooks");
    auto opened = x11::Connection::open();
    if (!opened) {
        ready.set_value("XInput 2.2 raw events are not available: " + opened.error() + ".");
        return;
    }
    x11::Connection& c = *opened;
    if (auto sel = x11::select_raw_events(c); !sel) {
        ready.set_value(sel.error());
        return;
    }
    ready.set_value("");
    WatchState& w = *s->watch;
    pollfd fds[2] = {{x11::connection_fd(c), POLLIN, 0}, {s->quit_fd, POLLIN, 0}};
    auto next_look = std::chrono::steady_clock::now();
    for (;;) {
        bool moved = false;
        x11::drain_raw_events(c, [&](const x11::RawEvent& e) {
            if (e.kind == x11::RawKind::Motion) {
                moved = true;
                return;
            }
            // Comes before the pause check so that the agent's announced presses are used up even
            // while paused. The order inside the condition matters too: a press from a real device
            // never takes one.
            if (e.from_xtest && w.take_own_press()) return;
            if (w.paused.load()) return;
            s->report(e.kind == x11::RawKind::Key     ? kKeyPress
                      : e.kind == x11::RawKind::Wheel ? kWheel
                                                      : kButton);
        });
        if (!c.alive()) return;
        const auto now = std::chrono::steady_clock::now();
        if (moved || now >= next_look) {
            next_look = now + std::chrono::milliseconds(200);
            if (!w.paused.load()) {
                // Read before the pointer, so the count handed on is never newer than the position
                // it is judged with.
                const std::uint64_t moves = w.moves.load();
                if (auto p = x11::pointer_position(c);
                    p && w.pointer_is_users(p->first, p->second, moves))
                    s->report(kMoved);
            }
        }
        // Sleeps only until the next pointer look: with 150 ms left, poll waits 150. A negative
        // timeout would make poll wait without limit, so a look already due becomes 0.
        const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              next_look - std::chrono::steady_clock::now())
                                              .count());
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, wait < 0 ? 0 : wait) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
    }
}

}  // namespace

std::expected<WatcherStop, std::string> start_input_watcher(std::shared_ptr<WatchState> watch,
                                                            std::function<void()> on_user_input) {
    bool expected = false;
    if (!watcher_running().compare_exchange_strong(expected, true))
        return std::unexpected("Input watching is already running.");
    auto s = std::make_shared<Shared>();
    s->watch = std::move(watch);
    s->on_user_input = std::move(on_user_input);
    // The counter is never read back, so one write keeps it readable and a quit sent before the
    // hooks thread reaches poll still ends it.
    s->quit_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->quit_fd < 0) {
        watcher_running().store(false);
        return std::unexpected(std::string("Could not start the input watcher: ") +
                               std::system_category().message(errno));
    }
    // Ends the dispatcher from another thread; it must not run on the dispatcher itself, which
    // cannot join itself.
    auto end_dispatch = [s](std::thread& t) {
        s->stop.store(true);
        {
            std::lock_guard lock(s->mu);
            s->cv.notify_all();
        }
        if (t.joinable()) t.join();
    };
    std::thread dispatch;
    try {
        dispatch = std::thread([s] { dispatch_loop(s); });
    } catch (const std::system_error& e) {
        watcher_running().store(false);
        return std::unexpected(std::string("Could not start the input watcher: ") + e.what());
    }
    std::promise<std::string> ready;
    auto answer = ready.get_future();
    std::thread hooks;
    try {
        hooks = std::thread(
            [s, ready = std::move(ready)]() mutable { hooks_loop(s, std::move(ready)); });
    } catch (const std::system_error& e) {
        end_dispatch(dispatch);
        watcher_running().store(false);
        return std::unexpected(std::string("Could not start the input watcher: ") + e.what());
    }
    auto quit = [s] {
        const std::uint64_t one = 1;
        (void)!::write(s->quit_fd, &one, sizeof one);
    };
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // It may be stuck opening the display: told to quit, it ends on its own.
        quit();
        hooks.detach();
        end_dispatch(dispatch);
        watcher_running().store(false);
        return std::unexpected("The input watcher did not start in time.");
    }
    std::string error;
    // get() throws if the hooks thread dropped its promise without setting a value.
    try {
        error = answer.get();
    } catch (const std::future_error&) {
        error = "The input watcher did not start in time.";
    }
    if (!error.empty()) {
        hooks.join();
        end_dispatch(dispatch);
        watcher_running().store(false);
        return std::unexpected(error);
    }
    auto threads = std::make_shared<std::pair<std::thread, std::thread>>(std::move(hooks),
                                                                         std::move(dispatch));
    // Must be called before its last copy is destroyed, since destroying a joinable std::thread
    // terminates the process. The hooks thread is joined first, so nothing new is reported while
    // the dispatcher ends.
    return WatcherStop([s, threads, quit, end_dispatch]() {
        quit();
        if (threads->first.joinable()) threads->first.join();
        watcher_running().store(false);
        if (threads->second.get_id() == std::this_thread::get_id()) {
            // Stopped from its own callback: it ends after returning.
            s->stop.store(true);
            threads->second.detach();
            return;
        }
        end_dispatch(threads->second);
    });
}

}  // namespace vantrel::computer
