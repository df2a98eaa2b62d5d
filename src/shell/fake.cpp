/*
 * Stands in for a desktop back end without opening anything: operations write a line to a call log
 * and change plain records of windows, shortcuts, tray and exit code. The Status operations of
 * AppHandle pass through op, which can answer an injected failure before any record changes. A
 * test drives the other direction through invoke, request_close, press_shortcut and tray_click,
 * which run the builder's hooks, the tray handler or the command channel. The one mutex mu_ guards
 * the records; it is not recursive, so op and the hooks run while it is free.
 */
#include "shell/fake.hpp"

#include <algorithm>
#include <cstring>

namespace vantrel::shell {
namespace {

Context empty_context() {
    Context c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    return c;
}

AppError no_window(std::string_view label) {
    return AppError::internal("window not found: " + std::string(label));
}

}  // namespace

FakeApp::FakeApp() : FakeApp(Builder(), empty_context()) {}

FakeApp::FakeApp(Builder builder, Context context)
    : hooks_(builder.hooks()),
      context_(std::move(context)),
      channel_(builder.key(), builder.hooks().dispatcher) {
    // The start windows go through create_window and so land in calls_; the log is emptied below,
    // so a test sees only what happens after construction.
    for (const auto& w : context_.windows) (void)create_window(w);
    std::lock_guard lock(mu_);
    calls_.clear();
}

// Records the call even when it then fails. It takes mu_ itself, so callers run it before taking
// the lock. With label "main", the name "show_window" logs "show_window main"; an empty label logs
// the bare name.
Status FakeApp::op(std::string_view name, std::string_view label) {
    std::lock_guard lock(mu_);
    std::string call(name);
    if (!label.empty()) call += " " + std::string(label);
    calls_.push_back(call);
    if (failing_.count(name))
        return vantrel::fail(AppError::internal(std::string(name) + " failed"));
    return {};
}

// The map's transparent std::less<> lets a string_view be looked up without building a string. The
// pointer is valid only until the window is erased, so use it under the same lock.
FakeWindow* FakeApp::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

void FakeApp::emit(std::string_view event, std::string_view payload_json) {
    constexpr std::size_t kBlockBytes = 64 * 1024;
    const std::size_t sizes[2] = {event.size(), payload_json.size()};
    // With 8-byte sizes, event "tick" and payload "{}" need 16 + 4 + 2 = 22 bytes.
    const std::size_t size = sizeof sizes + sizes[0] + sizes[1];
    std::lock_guard lock(mu_);
    if (event_blocks_.empty() ||
        event_blocks_.back().capacity() - event_blocks_.back().size() < size) {
        event_blocks_.emplace_back().reserve(std::max(kBlockBytes, size));
    }
    // One write into the block's room: the sizes, then the name and the payload.
    std::string& block = event_blocks_.back();
    const std::size_t at = block.size();
    // The new size is returned, not the one handed in: g++ 12's library hands in a grown
    // capacity when the string grows (the room checked above makes that not happen here).
    block.resize_and_overwrite(at + size, [&](char* p, std::size_t) {
        p += at;
        std::memcpy(p, sizes, sizeof sizes);
        std::memcpy(p + sizeof sizes, event.data(), sizes[0]);
        std::memcpy(p + sizeof sizes + sizes[0], payload_json.data(), sizes[1]);
        return at + size;
    });
}

bool FakeApp::has_window(std::string_view label) {
    std::lock_guard lock(mu_);
    // Logged directly, not through op, so an injected failure does not reach this query.
    calls_.push_back("has_window " + std::string(label));
    return find(label) != nullptr;
}

Status FakeApp::create_window(const core::WindowOptions& options) {
    VTRY_VOID(op("create_window", options.label));
    std::lock_guard lock(mu_);
    if (find(options.label))
        return vantrel::fail(AppError::internal("a window labelled " + options.label + " exists"));
    FakeWindow w;
    w.options = options;
    w.visible = options.visible;
    // Focus needs all three: a window made visible with focus set but not focusable starts
    // unfocused.
    w.focused = options.visible && options.focus && options.focusable;
    w.always_on_top = options.always_on_top;
    windows_.emplace(options.label, std::move(w));
    return {};
}

// Each generated method logs under its own name through #NAME, then looks the window up under a
// fresh lock. BODY may hold several statements split by semicolons, but a comma outside
// parentheses would end the macro argument.
#define FAKE_WINDOW_OP(NAME, BODY)                      \
    Status FakeApp::NAME(std::string_view label) {      \
        VTRY_VOID(op(#NAME, label));                    \
        std::lock_guard lock(mu_);                      \
        FakeWindow* w = find(label);                    \
        if (!w) return vantrel::fail(no_window(label)); \
        BODY;                                           \
        return {};                                      \
    }

FAKE_WINDOW_OP(show_window, w->visible = true)
FAKE_WINDOW_OP(hide_window, w->visible = false; w->focused = false)
FAKE_WINDOW_OP(minimize_window, w->minimized = true; w->focused = false)
FAKE_WINDOW_OP(unminimize_window, w->minimized = false)
FAKE_WINDOW_OP(focus_window, if (w->options.focusable) w->focused = true)
#undef FAKE_WINDOW_OP

Status FakeApp::set_window_size(std::string_view label, std::uint32_t width, std::uint32_t height) {
    // The size is joined to the label to make one log line, such as "set_window_size main
    // 800x600"; the window is looked up by the plain label.
    VTRY_VOID(op("set_window_size",
                 std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height)));
    std::lock_guard lock(mu_);
    FakeWindow* w = find(label);
    if (!w) return vantrel::fail(no_window(label));
    // The first size or position creates the rectangle; the half not given keeps its starting
    // value until its own setter runs.
    if (!w->rect) w->rect.emplace();
    w->rect->width = width;
    w->rect->height = height;
    return {};
}

Status FakeApp::set_window_position(std::string_view label, std::int64_t x, std::int64_t y) {
    VTRY_VOID(op("set_window_position",
                 std::string(label) + " " + std::to_string(x) + "," + std::to_string(y)));
    std::lock_guard lock(mu_);
    FakeWindow* w = find(label);
    if (!w) return vantrel::fail(no_window(label));
    if (!w->rect) w->rect.emplace();
    w->rect->x = x;
    w->rect->y = y;
    return {};
}

Status FakeApp::set_always_on_top(std::string_view label, bool on) {
    VTRY_VOID(op("set_always_on_top", label));
    std::lock_guard lock(mu_);
    FakeWindow* w = find(label);
    if (!w) return vantrel::fail(no_window(label));
    w->always_on_top = on;
    return {};
}

Result<std::optional<core::MonitorInfo>> FakeApp::primary_monitor() {
    VTRY_VOID(op("primary_monitor", ""));
    std::lock_guard lock(mu_);
    return monitor_;
}

bool FakeApp::is_shortcut_registered(std::string_view shortcut) {
    std::lock_guard lock(mu_);
    return shortcuts_.count(std::string(shortcut)) > 0;
}

Status FakeApp::register_shortcut(std::string_view shortcut) {
    VTRY_VOID(op("register_shortcut", shortcut));
    std::lock_guard lock(mu_);
    shortcuts_.insert(std::string(shortcut));
    return {};
}

Status FakeApp::unregister_shortcut(std::string_view shortcut) {
    VTRY_VOID(op("unregister_shortcut", shortcut));
    std::lock_guard lock(mu_);
    shortcuts_.erase(std::string(shortcut));
    return {};
}

Status FakeApp::set_tray(core::TrayOptions options) {
    VTRY_VOID(op("set_tray", options.id));
    std::lock_guard lock(mu_);
    tray_ = std::move(options);
    return {};
}

bool FakeApp::tray_shown() {
    std::lock_guard lock(mu_);
    return tray_.has_value() && tray_host_;
}

void FakeApp::set_tray_host(bool present) {
    std::lock_guard lock(mu_);
    tray_host_ = present;
}

// The first code stays: exit(3) and then exit(0) logs both calls but leaves exit_code_ at 3.
void FakeApp::exit(int code) {
    (void)op("exit", std::to_string(code));
    std::lock_guard lock(mu_);
    if (!exit_code_) exit_code_ = code;
}

void FakeApp::manage_core(std::shared_ptr<core::Core> core) {
    std::lock_guard lock(mu_);
    // A null pointer clears the stored Core; a non-null one is taken only while none is stored, so
    // a second Core is ignored until the first is cleared.
    if (!core || !core_) core_ = std::move(core);
}

std::shared_ptr<core::Core> FakeApp::core() const {
    std::lock_guard lock(mu_);
    return core_;
}

bool FakeApp::plugin_call(std::string_view label, std::string_view plugin, std::string_view command,
                          nlohmann::json&, const Reply& reply) {
    if (plugin != "window") return false;
    Status st;
    if (command == "minimize") {
        st = op("minimize", label);
        if (st) {
            std::lock_guard lock(mu_);
            if (FakeWindow* w = find(label)) w->minimized = true;
        }
    } else if (command == "close") {
        // The result is dropped: the page gets "null" even when the hook kept the window open.
        request_close(label);
    } else if (command == "is_visible") {
        auto w = window(label);
        reply(true, w && w->visible ? "true" : "false");
        return true;
    } else {
        return false;
    }
    if (st)
        reply(true, "null");
    else
        reply(false, json_string(st.error().message));
    return true;
}

Status FakeApp::run_setup() {
    if (!hooks_.setup) return {};
    return hooks_.setup(*this);
}

InvokeResult FakeApp::invoke(std::string_view label, std::string_view key, std::string_view command,
                             std::string_view args_json) {
    if (!channel_.key_ok(key)) return {false, json_string("invalid key")};
    // Stays false with empty text if no reply comes. The reply writes to this local by reference,
    // so it has to run before channel_.invoke returns.
    InvokeResult out;
    // Read as the back ends read a page's message: text that is not JSON gives none.
    channel_.invoke(*this, *this, context_, label, command,
                    util::JsonDocument::read(args_json).value_or(util::JsonDocument()),
                    [&](bool ok, std::string json) {
                        out = {ok, std::move(json)};
                    });
    return out;
}

bool FakeApp::request_close(std::string_view label) {
    WindowEvent ev{WindowEventKind::close_requested};
    // The hook runs without mu_ held, so it may call back into this object, for instance
    // hide_window on the same label. If it sets close_prevented, nothing is logged and the window
    // stays.
    if (hooks_.on_window_event) hooks_.on_window_event(*this, label, ev);
    if (ev.close_prevented) return false;
    std::lock_guard lock(mu_);
    calls_.push_back("close " + std::string(label));
    windows_.erase(std::string(label));
    return true;
}

void FakeApp::second_instance(std::vector<std::string> args, std::string cwd) {
    if (hooks_.on_second_instance) hooks_.on_second_instance(*this, args, cwd);
}

void FakeApp::press_shortcut(std::string_view shortcut, ShortcutState state) {
    if (hooks_.on_global_shortcut) hooks_.on_global_shortcut(*this, shortcut, state);
}

void FakeApp::tray_click(std::string_view item_id) {
    std::function<void(std::string_view)> handler;
    {
        std::lock_guard lock(mu_);
        // The handler is copied under the lock and called after it is released, so a menu handler
        // may call exit or set_tray, even replacing the tray it came from.
        if (tray_) handler = tray_->on_menu;
    }
    if (handler) handler(item_id);
}

void FakeApp::set_primary_monitor(std::optional<core::MonitorInfo> m) {
    std::lock_guard lock(mu_);
    monitor_ = m;
}

void FakeApp::fail(std::string op, bool on) {
    std::lock_guard lock(mu_);
    if (on)
        failing_.insert(std::move(op));
    else
        failing_.erase(op);
}

std::vector<std::pair<std::string, std::string>> FakeApp::events() const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, std::string>> out;
    // block is a view, so cutting its front off leaves the stored text untouched. For a 22-byte
    // record, 16 bytes of sizes come off, then 4 + 2 bytes of text, and the loop ends on an empty
    // view.
    for (std::string_view block : event_blocks_) {
        while (!block.empty()) {
            std::size_t sizes[2];
            std::memcpy(sizes, block.data(), sizeof sizes);
            block.remove_prefix(sizeof sizes);
            out.emplace_back(block.substr(0, sizes[0]), block.substr(sizes[0], sizes[1]));
            block.remove_prefix(sizes[0] + sizes[1]);
        }
    }
    return out;
}

std::vector<std::string> FakeApp::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::optional<FakeWindow> FakeApp::window(std::string_view label) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

std::optional<core::TrayOptions> FakeApp::tray() const {
    std::lock_guard lock(mu_);
    return tray_;
}

std::optional<int> FakeApp::exit_code() const {
    std::lock_guard lock(mu_);
    return exit_code_;
}

std::set<std::string> FakeApp::shortcuts() const {
    std::lock_guard lock(mu_);
    return shortcuts_;
}

}  // namespace vantrel::shell
