// What the application core needs of the window shell. The shell back ends implement it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace vantrel::core {

struct Core;

// A page window to create; sizes are logical pixels.
struct WindowOptions {
    std::string label;
    std::string url = "index.html";  // page of the embedded front end, query allowed
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center = false;
    bool decorations = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    bool shadow = true;
    bool drag_drop = true;
};

// Physical pixels.
struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

struct MonitorInfo {
    PixelRect bounds;
    PixelRect work_area;  // the part not covered by panels
    double scale_factor = 1.0;
};

struct TrayItem {
    std::string id;
    std::string label;
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::vector<TrayItem> menu;
    bool use_window_icon = true;  // the context's default window icon, when there is one
    std::function<void(std::string_view item_id)> on_menu;
};

// Back ends are made with make_shared, so callbacks and threads can keep the handle alive.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
  public:
    virtual ~AppHandle() = default;
    // Sends an event to every window of the page; payload is JSON text, delivered in order.
    // The payload is only borrowed for the call: a back end that keeps it copies it.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;

    // Windows by label. Callable from any thread; the back end carries each call out on the
    // main thread and waits for it.
    virtual bool has_window(std::string_view label) = 0;
    virtual Status create_window(const WindowOptions& options) = 0;
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status minimize_window(std::string_view label) = 0;
    virtual Status unminimize_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Status set_window_size(std::string_view label, std::uint32_t width,
                                   std::uint32_t height) = 0;
    virtual Status set_window_position(std::string_view label, std::int64_t x, std::int64_t y) = 0;
    virtual Status set_always_on_top(std::string_view label, bool on) = 0;
    // None when the primary monitor is not known.
    virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;

    // Global shortcuts, written like "Control+Alt+Escape"; presses reach the handler that
    // was given to the shell at start.
    virtual bool is_shortcut_registered(std::string_view shortcut) = 0;
    virtual Status register_shortcut(std::string_view shortcut) = 0;
    virtual Status unregister_shortcut(std::string_view shortcut) = 0;

    virtual Status set_tray(TrayOptions options) = 0;
    // Whether the tray icon can be seen now: false before set_tray, and where no tray
    // (StatusNotifier host or system tray) runs.
    virtual bool tray_shown() = 0;

    // Asks the event loop to end with `code`; callable from any thread.
    virtual void exit(int code) = 0;

    // Managed state: setup registers Core once; null until then. Core holds this handle too,
    // so the exit clean-up hands in null to drop the shell's reference.
    virtual void manage_core(std::shared_ptr<Core> core) = 0;
    virtual std::shared_ptr<Core> core() const = 0;
};

}  // namespace vantrel::core
