// The window shell: hooks the application hangs on it, the builder, and the back ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "shell/context.hpp"
#include "util/json_parse.hpp"

namespace vantrel::shell {

using core::AppHandle;

// Answer of a command: ok with a JSON value, or the rejection as a JSON value.
using Reply = std::function<void(bool ok, std::string json)>;
// Application commands, called on the main thread after key and permissions were checked,
// with the arguments as they were read where the call came in; core is null until setup
// registered it.
using Dispatcher =
    std::function<void(const std::shared_ptr<core::Core>& core, std::string_view command,
                       util::JsonDocument args, Reply reply)>;

enum class WindowEventKind { close_requested, destroyed, focused, blurred, resized, moved };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::close_requested;
    bool close_prevented = false;  // set by a handler of close_requested to keep the window
    void prevent_close() { close_prevented = true; }
};

enum class ShortcutState { pressed, released };
enum class RunEvent { ready, exit_requested, exit };

struct Hooks {
    Dispatcher dispatcher;
    std::function<void(AppHandle&, std::string_view label, WindowEvent&)> on_window_event;
    std::function<Status(AppHandle&)> setup;
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>
        on_second_instance;
    std::function<void(AppHandle&, std::string_view shortcut, ShortcutState)> on_global_shortcut;
    std::function<void(AppHandle&, RunEvent)> on_run_event;
    std::set<std::string, std::less<>> window_state_skip;  // labels never saved or restored
};

// Collects the hooks and makes the per-launch command-channel key.
class Builder {
  public:
    Builder();  // 16 random bytes, Z85: 20 characters
    const std::string& key() const { return key_; }

    Builder& single_instance(decltype(Hooks::on_second_instance) cb);
    Builder& window_state(std::set<std::string, std::less<>> skip);
    Builder& global_shortcut(decltype(Hooks::on_global_shortcut) handler);
    Builder& invoke_handler(Dispatcher d);
    Builder& on_window_event(decltype(Hooks::on_window_event) cb);
    Builder& setup(decltype(Hooks::setup) fn);

    Hooks& hooks() { return hooks_; }
    Hooks take_hooks() { return std::move(hooks_); }

  private:
    std::string key_;
    Hooks hooks_;
};

enum class Backend { gtk, headless };

struct RunOptions {
    Backend backend = Backend::headless;
    std::optional<std::uint16_t> port;  // headless: fixed port instead of one the OS chooses
};

// True when an X11 display can be used.
bool display_available();

}  // namespace vantrel::shell
