#include "computer/backend.hpp"

#include <mutex>
#include <shared_mutex>

namespace vantrel::computer {
namespace {

template <typename T>
void keep(T& current, T& given) {
    if (given) current = std::move(given);
}

struct Slots {
    std::shared_mutex mu;
    std::shared_ptr<const Backend> current;  // guarded by mu; never null
};

Slots& slots() {
    static Slots* s = [] {
        auto* p = new Slots();  // lives for the process: used from detached threads
        p->current = std::make_shared<const Backend>(default_backend());
        return p;
    }();
    return *s;
}

ComputerError unavailable() {
    return computer_error(kNotAvailable);
}

}  // namespace

Backend default_backend() {
    Backend b;
    b.take_screenshot = [](const std::string&, const std::optional<std::string>&,
                           const std::filesystem::path&) -> Outcome<Screenshot> {
        return refuse(unavailable());
    };
    b.list_apps = []() -> Outcome<AppList> { return refuse(unavailable()); };
    b.front_window = []() -> Outcome<std::optional<WindowInfo>> { return refuse(unavailable()); };
    b.bring_app_to_front = [](const WindowInfo&) -> Done { return refuse(unavailable()); };
    b.open_app = [](const std::string&, const std::string&,
                    const rt::CancelToken&) -> Outcome<AppGrant> { return refuse(unavailable()); };
    b.validate_grant_request =
        [](const std::string&, const std::vector<std::string>&) -> Outcome<std::vector<AppGrant>> {
        return refuse(unavailable());
    };
    b.check_app_granted = [](const std::string&, const std::string&) -> Done {
        return refuse(unavailable());
    };
    b.store_grants = [](const std::string&, const std::vector<AppGrant>&) {};
    b.conversation_grants = [](const std::string&) { return std::vector<AppGrant>{}; };
    b.app_kind = [](const std::string&) { return AppKind::Other; };
    b.own_exe_name = [] { return std::string(); };
    b.begin_operating = [](const std::string&, StopHandler) -> Done {
        return refuse(unavailable());
    };
    b.execute_computer_action = [](const std::string&,
                                   const ComputerAction&) -> Outcome<ActionPlan> {
        return refuse(unavailable());
    };
    b.computer_operate_step = [](const std::string&, const ComputerAction&) -> Done {
        return refuse(unavailable());
    };
    b.set_watch_paused = [](const std::string&, bool) {};
    b.end_operating = [](const std::string&) {};
    b.forget_conversation = [](const std::string&) {};
    b.request_computer_stop = [] {};
    b.install_control_listener = [](ControlListener) { return false; };
    b.access_status = [] { return AccessStatus{}; };
    b.follow_tool_group = [](bool) {};
    b.quit = [] {};
    return b;
}

std::shared_ptr<const Backend> backend() {
    auto& s = slots();
    std::shared_lock lock(s.mu);
    return s.current;
}

void install_backend(Backend given) {
    auto& s = slots();
    std::unique_lock lock(s.mu);
    Backend next = *s.current;
    keep(next.take_screenshot, given.take_screenshot);
    keep(next.list_apps, given.list_apps);
    keep(next.front_window, given.front_window);
    keep(next.bring_app_to_front, given.bring_app_to_front);
    keep(next.open_app, given.open_app);
    keep(next.validate_grant_request, given.validate_grant_request);
    keep(next.check_app_granted, given.check_app_granted);
    keep(next.store_grants, given.store_grants);
    keep(next.conversation_grants, given.conversation_grants);
    keep(next.app_kind, given.app_kind);
    keep(next.own_exe_name, given.own_exe_name);
    keep(next.begin_operating, given.begin_operating);
    keep(next.execute_computer_action, given.execute_computer_action);
    keep(next.computer_operate_step, given.computer_operate_step);
    keep(next.set_watch_paused, given.set_watch_paused);
    keep(next.end_operating, given.end_operating);
    keep(next.forget_conversation, given.forget_conversation);
    keep(next.request_computer_stop, given.request_computer_stop);
    keep(next.install_control_listener, given.install_control_listener);
    keep(next.access_status, given.access_status);
    keep(next.follow_tool_group, given.follow_tool_group);
    keep(next.quit, given.quit);
    s.current = std::make_shared<const Backend>(std::move(next));
}

void reset_backend() {
    auto& s = slots();
    std::unique_lock lock(s.mu);
    s.current = std::make_shared<const Backend>(default_backend());
}

}  // namespace vantrel::computer
