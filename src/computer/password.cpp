/*
 * Finds out, over the accessibility bus, whether the focused field of the front app is a password
 * field, and refuses unless the answer is a clear no. Questions go through ask_bus to one worker
 * thread, which keeps its bus connection between them, while the caller waits up to a deadline.
 * Around a key that can move the focus, mark_before_focus_key comes before the key and
 * await_focus_key after it; mark_typed_text and await_typed_text pair up the same way around typed
 * text, but refuse nothing.
 */
#include "computer/password.hpp"

#include <future>
#include <memory>
#include <variant>

#include "computer/windows.hpp"
#include "platform/atspi/atspi.hpp"

namespace vantrel::computer {
namespace {

constexpr const char* kNeverText =
    " The agent never types into password fields. Ask the user to type it.";

ComputerError refused(const std::string& first) {
    return computer_error(ComputerErrorCode::PasswordField, first + kNeverText);
}

// What the user can do about an app that cannot be asked: apps publish to the accessibility
// bus only when they start while the session's switch is on, which this program keeps on
// while it runs; Chromium-based apps publish their pages only with a flag besides.
std::string with_remedy(const std::string& inner) {
    if (inner.ends_with(platform::atspi::kPublishesNothing))
        return inner +
               ": apps publish there only when they start while Vantrel runs, so ask the user to "
               "close the app and start it again (a Chromium-based or Electron app with "
               "--force-renderer-accessibility) for typing to work";
    if (inner.ends_with(platform::atspi::kPagePublishesNothing))
        return inner +
               ": ask the user to close it and start it again with "
               "--force-renderer-accessibility while Vantrel runs for typing to work";
    return inner;
}

// Carries the same PasswordField code as a password field that was found, so a check that fails
// stops the typing just as a yes does.
ComputerError could_not(const std::string& inner) {
    return refused("Could not check whether the focused field is a password field (" +
                   with_remedy(inner) + ").");
}

// The worker thread's bus: opened on first need, again after a failed open, and again
// when the connection was lost (the accessibility bus restarted).
thread_local std::optional<platform::atspi::A11yBus> bus;

// The pointer is to the calling thread's own bus: use it on that thread only, and fetch it again
// after a loss, since the next call then replaces the bus.
std::expected<platform::atspi::A11yBus*, std::string> thread_bus() {
    if (bus && bus->closed()) bus.reset();
    if (bus) return &*bus;
    auto opened = platform::atspi::A11yBus::open(kPasswordCheckLimit);
    if (!opened) return std::unexpected(opened.error());
    bus = std::move(*opened);
    return &*bus;
}

}  // namespace

ComputerWorker& uia_worker() {
    static auto* w = new ComputerWorker("computer-uia");  // detached thread outlives statics
    return *w;
}

// No reply is a timeout, an error is a failed check, and true is a password field; only a plain
// false lets the action go on.
Done password_decision(const std::optional<std::expected<bool, std::string>>& reply) {
    if (!reply) return refuse(could_not("Timed out."));
    if (!*reply) return refuse(could_not(reply->error()));
    if (**reply) return refuse(refused("The focused field is a password field."));
    return {};
}

namespace {

// Runs `ask` with the worker's bus on the uia worker; its answer by `deadline`, else none.
template <typename T, typename Ask>
std::optional<std::expected<T, std::string>> ask_bus(Ask ask,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     bool& sent) {
    using Reply = std::expected<T, std::string>;
    // Shared because the job can outlive this call: after a timeout the worker still sets the
    // promise, with nobody waiting. For the same reason `ask` must hold its captures by value.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    sent = uia_worker().send([promise, ask](WorkerContext&) {
        auto open = thread_bus();
        Reply r = open ? ask(**open) : Reply(std::unexpected(open.error()));
        // A bus that went away since the last question (its loss may be noticed only by
        // this one) is opened anew and asked once more.
        if (open && !r && (*open)->closed()) {
            open = thread_bus();
            r = open ? ask(**open) : Reply(std::unexpected(open.error()));
        }
        try {
            promise->set_value(std::move(r));
        } catch (const std::future_error&) {
        }
    });
    // With this reference gone the job holds the last one, so a job dropped without running breaks
    // the promise and ends the wait at once instead of at the deadline.
    promise.reset();
    if (!sent) return std::nullopt;
    if (answer.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        // A dropped job counts as not sent, which is why callers look at `sent` before they read a
        // missing reply as a timeout.
        sent = false;
        return std::nullopt;
    }
}

}  // namespace

Done check_password_field_of(std::uint32_t pid) {
    // One fixed point in time for both the bus call and the wait, so time spent queued behind
    // other jobs counts too.
    const auto deadline = std::chrono::steady_clock::now() + kPasswordCheckLimit;
    bool sent = false;
    auto reply = ask_bus<bool>(
        [pid, deadline](platform::atspi::A11yBus& bus) {
            return bus.focused_is_password(pid, deadline);
        },
        deadline, sent);
    if (!sent) return refuse(could_not(kWorkerStopped));
    return password_decision(reply);
}

// Checks and marks in one question: true means a password field, as in check_password_field_of,
// and refuses the key.
Done mark_before_focus_key(char32_t key) {
    auto front = front_window();
    if (!front) return refuse(could_not(front.error().message));
    if (!*front) return refuse(could_not("no app window is in front"));
    const auto pid = (*front)->pid;
    const auto deadline = std::chrono::steady_clock::now() + kPasswordCheckLimit;
    bool sent = false;
    auto reply = ask_bus<bool>(
        [pid, key, deadline](platform::atspi::A11yBus& bus) {
            return bus.mark_before_key(pid, key, deadline);
        },
        deadline, sent);
    if (!sent) return refuse(could_not(kWorkerStopped));
    return password_decision(reply);
}

// `reason` must read as a clause: "the computer use worker stopped" gives "Stopped after the Tab
// key: the computer use worker stopped, so it is not known...". Any key but a tab is called Enter.
std::string focus_key_stop_text(char32_t key, const std::string& reason) {
    return std::string("Stopped after the ") + (key == U'\t' ? "Tab" : "Enter") +
           " key: " + reason +
           ", so it is not known whether the focus is now in a password field. Nothing after the "
           "key was sent. Take a new screenshot, then send the rest as a new action if it still "
           "belongs there.";
}

Done await_focus_key(char32_t key) {
    const auto deadline = std::chrono::steady_clock::now() + kFocusKeyLimit;
    bool sent = false;
    // A little past the deadline, so that the worker's own account of a timeout comes back.
    auto reply = ask_bus<std::monostate>(
        [deadline](platform::atspi::A11yBus& bus) -> std::expected<std::monostate, std::string> {
            auto r = bus.await_key_taken(deadline);
            if (!r) return std::unexpected(r.error());
            return std::monostate{};
        },
        deadline + std::chrono::milliseconds(250), sent);
    if (!sent)
        return refuse(computer_error(focus_key_stop_text(key, "the computer use worker stopped")));
    if (reply && *reply) return {};
    // An error that arrives in the 250 ms past the deadline is worded as a timeout too; only an
    // earlier one gives its own reason.
    if (!reply || std::chrono::steady_clock::now() >= deadline)
        return refuse(computer_error(focus_key_stop_text(
            key, "the app did not show within " + std::to_string(kFocusKeyLimit.count() / 1000) +
                     " seconds that it acted on it")));
    return refuse(computer_error(focus_key_stop_text(key, reply->error())));
}

// Any failure, from no front window to a timeout, comes back as a plain false instead of a
// refusal.
bool mark_typed_text() {
    auto front = front_window();
    if (!front || !*front) return false;
    const auto pid = (*front)->pid;
    const auto deadline = std::chrono::steady_clock::now() + kPasswordCheckLimit;
    bool sent = false;
    auto reply = ask_bus<std::monostate>(
        [pid,
         deadline](platform::atspi::A11yBus& bus) -> std::expected<std::monostate, std::string> {
            auto r = bus.mark_text(pid, deadline);
            if (!r) return std::unexpected(r.error());
            return std::monostate{};
        },
        deadline, sent);
    return sent && reply && *reply;
}

// The answer is dropped: text seen, an error and a timeout all just end the wait, at the latest
// about 250 ms past the limit.
void await_typed_text(const std::string& needle, std::size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + kTypedTextLimit;
    bool sent = false;
    (void)ask_bus<bool>(
        [needle, times, deadline](platform::atspi::A11yBus& bus)
            -> std::expected<bool, std::string> { return bus.await_text(needle, times, deadline); },
        deadline + std::chrono::milliseconds(250), sent);
}

Done check_password_field() {
    auto front = front_window();
    if (!front) return refuse(could_not(front.error().message));
    if (!*front) return refuse(could_not("no app window is in front"));
    return check_password_field_of((*front)->pid);
}

}  // namespace vantrel::computer
