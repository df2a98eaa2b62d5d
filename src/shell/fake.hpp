// In-process back end for unit tests: records calls, events, windows, tray and exit.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/channel.hpp"

namespace vantrel::shell {

struct FakeWindow {
    core::WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    std::optional<core::PixelRect> rect;  // last size and position set, physical pixels
};

struct InvokeResult {
    bool ok = false;
    std::string json;
};

class FakeApp : public core::AppHandle, public PluginHost {
  public:
    FakeApp();  // no hooks; windows and setup only as tests add them
    // Takes the hooks and key of a builder and the context's windows (created at once).
    FakeApp(Builder builder, Context context);

    // AppHandle
    void emit(std::string_view event, std::string_view payload_json) override;
    bool has_window(std::string_view label) override;
    Status create_window(const core::WindowOptions& options) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status minimize_window(std::string_view label) override;
    Status unminimize_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Status set_window_size(std::string_view label, std::uint32_t w, std::uint32_t h) override;
    Status set_window_position(std::string_view label, std::int64_t x, std::int64_t y) override;
    Status set_always_on_top(std::string_view label, bool on) override;
    Result<std::optional<core::MonitorInfo>> primary_monitor() override;
    bool is_shortcut_registered(std::string_view shortcut) override;
    Status register_shortcut(std::string_view shortcut) override;
    Status unregister_shortcut(std::string_view shortcut) override;
    Status set_tray(core::TrayOptions options) override;
    bool tray_shown() override;
    void exit(int code) override;
    void manage_core(std::shared_ptr<core::Core> core) override;
    std::shared_ptr<core::Core> core() const override;

    // PluginHost: window plug-in commands act on the recorded windows.
    bool plugin_call(std::string_view label, std::string_view plugin, std::string_view command,
                     nlohmann::json& args, const Reply& reply) override;

    // Driving the fake from a test.
    Status run_setup();
    InvokeResult invoke(std::string_view label, std::string_view key, std::string_view command,
                        std::string_view args_json = "{}");
    // A close request of a window through the window-event hook; answers true when closed.
    bool request_close(std::string_view label);
    void second_instance(std::vector<std::string> args = {}, std::string cwd = {});
    void press_shortcut(std::string_view shortcut, ShortcutState state);
    void tray_click(std::string_view item_id);
    void set_primary_monitor(std::optional<core::MonitorInfo> m);
    // Whether a tray host shows the tray once it is set (it does unless told otherwise).
    void set_tray_host(bool present);
    // Makes every later call of operation `op` ("create_window", "show_window", ...) fail.
    void fail(std::string op, bool on = true);

    // Recorded state (copies, safe from any thread).
    std::vector<std::pair<std::string, std::string>> events() const;
    std::vector<std::string> calls() const;  // "show_window main", "register_shortcut ..."
    std::optional<FakeWindow> window(std::string_view label) const;
    std::optional<core::TrayOptions> tray() const;
    std::optional<int> exit_code() const;
    std::set<std::string> shortcuts() const;
    const std::string& key() const { return channel_.key(); }
    Hooks& hooks() { return hooks_; }

  private:
    Status op(std::string_view name, std::string_view label);  // records; answers injected faults
    FakeWindow* find(std::string_view label);                  // mu_ held

    Hooks hooks_;
    Context context_;
    CommandChannel channel_;
    mutable std::mutex mu_;
    std::map<std::string, FakeWindow, std::less<>> windows_;  // guarded by mu_
    // Events are recorded one after another in large text blocks, each as its name's and
    // payload's sizes followed by their bytes: a long stream of events costs neither an
    // allocation per event nor moves of the earlier ones.
    std::vector<std::string> event_blocks_;       // guarded by mu_
    std::vector<std::string> calls_;              // guarded by mu_
    std::set<std::string, std::less<>> failing_;  // guarded by mu_
    std::set<std::string> shortcuts_;             // guarded by mu_
    std::optional<core::TrayOptions> tray_;       // guarded by mu_
    bool tray_host_ = true;                       // guarded by mu_
    std::optional<core::MonitorInfo> monitor_;    // guarded by mu_
    std::optional<int> exit_code_;                // guarded by mu_
    std::shared_ptr<core::Core> core_;            // guarded by mu_
};

}  // namespace vantrel::shell
