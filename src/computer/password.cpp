#include "computer/password.hpp"

#include <future>
#include <memory>

#include "computer/windows.hpp"
#include "platform/atspi/atspi.hpp"

namespace vantrel::computer {
namespace {

constexpr const char* kNeverText = " The agent never types into password fields. Ask the user to type it.";

ComputerError refused(const std::string& first) {
    return computer_error(ComputerErrorCode::PasswordField, first + kNeverText);
}

ComputerError could_not(const std::string& inner) {
    return refused("Could not check whether the focused field is a password field (" + inner + ").");
}

// The worker thread's bus; opened on first need and again after a failure.
std::expected<platform::atspi::A11yBus*, std::string> thread_bus() {
    thread_local std::optional<platform::atspi::A11yBus> bus;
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

Done password_decision(const std::optional<std::expected<bool, std::string>>& reply) {
    if (!reply) return refuse(could_not("Timed out."));
    if (!*reply) return refuse(could_not(reply->error()));
    if (**reply) return refuse(refused("The focused field is a password field."));
    return {};
}

Done check_password_field_of(std::uint32_t pid) {
    using Reply = std::expected<bool, std::string>;
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    const auto sent_at = std::chrono::steady_clock::now();
    const auto deadline = sent_at + kPasswordCheckLimit;
    const bool sent = uia_worker().send([promise, pid, deadline](WorkerContext&) {
        auto bus = thread_bus();
        Reply r = bus ? (*bus)->focused_is_password(pid, deadline) : Reply(std::unexpected(bus.error()));
        try {
            promise->set_value(std::move(r));
        } catch (const std::future_error&) {
        }
    });
    promise.reset();
    if (!sent) return refuse(could_not(kWorkerStopped));
    if (answer.wait_until(deadline) != std::future_status::ready)
        return password_decision(std::nullopt);
    try {
        return password_decision(answer.get());
    } catch (const std::future_error&) {
        return refuse(could_not(kWorkerStopped));
    }
}

Done check_password_field() {
    auto front = front_window();
    if (!front) return refuse(could_not(front.error().message));
    if (!*front) return refuse(could_not("no app window is in front"));
    return check_password_field_of((*front)->pid);
}

}  // namespace vantrel::computer
