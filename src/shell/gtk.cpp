/*
 * Runs the app on GTK 3, with one WebKit view in each window. run loads the icon and saved window
 * states, prepares the web context, its embedded-file scheme and the signals, calls the setup
 * hook, makes the windows and stays in the GTK loop until exit ends it. Page messages arrive in
 * on_message, pass the key check and go to the command channel, whose answers are posted back;
 * events go out through emit in batches. GTK objects and the window map belong to the main thread,
 * so other threads reach them through on_main_wait or post.
 */
#include "shell/gtk.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>
// Xlib defines Status as a macro; ours is vantrel::Status.
#undef Status

#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/paths.hpp"
#include "shell/channel.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_state.hpp"
#include "util/json_parse.hpp"

namespace vantrel::shell {
namespace {

using nlohmann::json;

struct GtkShell;

// Signal handlers hold a raw pointer to this, so its address must stay fixed while the map changes
// (hence the unique_ptr in windows_), and it must live until the window's destroy signal.
struct Win {
    GtkShell* shell = nullptr;
    std::string label;
    core::WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Both flags follow the window manager's reports in on_state, not the requests sent to it.
    bool maximized = false;
    bool minimized = false;
};

// mods holds no lock-key bits; pressed remembers the last state reported, so x_filter can drop
// repeats.
struct Grab {
    unsigned keycode = 0;
    unsigned mods = 0;
    bool pressed = false;
};

// A StatusNotifier host (a panel's tray) registered with the session's watcher.
bool notifier_host_registered() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return false;
    }
    // Waits at most 1000 ms for the answer, and NO_AUTO_START keeps the question itself from
    // starting a watcher. An error, such as a missing watcher, counts as no host.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &err);
    g_object_unref(bus);
    if (!answer) {
        g_clear_error(&err);
        return false;
    }
    GVariant* value = nullptr;
    // Properties.Get wraps its result in a variant, so "(v)" unpacks to a new reference; the type
    // is checked first because g_variant_get_boolean accepts only a boolean.
    g_variant_get(answer, "(v)", &value);
    bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                      g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(answer);
    return registered;
}

// An XEmbed system tray on the default screen, where the indicator's stand-in status icon
// shows when no StatusNotifier host runs.
bool xembed_tray_present() {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return false;
    Display* d = GDK_DISPLAY_XDISPLAY(gd);
    // Each X screen has its own tray selection, "_NET_SYSTEM_TRAY_S0" for screen 0; a running tray
    // owns it, so no owner means no tray.
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    Atom selection = XInternAtom(d, name.c_str(), False);
    return selection != None && XGetSelectionOwner(d, selection) != None;
}

// A missing key, a non-string value and args that are no object all give "", so callers cannot
// tell them from an empty string.
std::string arg_string(const json& args, const char* key) {
    if (args.is_object() && args.contains(key) && args[key].is_string())
        return args[key].get<std::string>();
    return {};
}

class GtkShell : public core::AppHandle, public PluginHost {
  public:
    // The initialisers run in the order the fields are declared: hooks_ is taken first because
    // channel_ reads its dispatcher. The thread that constructs the shell counts as the main
    // thread, so it must also be the one that calls run.
    GtkShell(Builder builder, const Context& context)
        : hooks_(builder.take_hooks()),
          context_(context),
          channel_(builder.key(), hooks_.dispatcher),
          script_(init_script(Transport::webkit, builder.key())),
          main_thread_(std::this_thread::get_id()) {}

    // ---- main-thread marshalling ----
    bool on_main() const { return std::this_thread::get_id() == main_thread_; }

    // On the main thread fn runs at once; elsewhere it is handed to GLib and the caller blocks
    // until it has run, which is why fn may capture locals by reference. A result or an exception
    // comes back through the future. The main thread must never wait for a thread that is waiting
    // here, or both stop.
    template <typename F>
    auto on_main_wait(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        if (on_main()) return fn();
        std::packaged_task<R()> task(std::move(fn));
        auto fut = task.get_future();
        // A packaged_task can only be moved, and GLib carries a bare pointer, so the task lives on
        // the heap until the destroy callback deletes it after the run.
        auto* heap = new std::packaged_task<R()>(std::move(task));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::packaged_task<R()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<std::packaged_task<R()>*>(p); });
        return fut.get();
    }

    // Does not wait for a queued fn. GLib runs it inside this call when the caller already owns
    // the main context, so a caller must not hold a mutex that fn takes, nor afterwards use
    // objects that fn frees.
    void post(std::function<void()> fn) {
        auto* heap = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    Win* find(std::string_view label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    // Finds the window and runs fn in one main-thread step, so the window cannot be destroyed
    // between the two.
    Status with_window(std::string_view label, const std::function<void(Win&)>& fn) {
        return on_main_wait([&]() -> Status {
            Win* w = find(label);
            if (!w) return fail(AppError::internal("window not found: " + std::string(label)));
            fn(*w);
            return {};
        });
    }

    // ---- AppHandle ----
    void emit(std::string_view event, std::string_view payload_json) override {
        // Event "ready" with no payload gives window.__vantrel_deliver &&
        // window.__vantrel_deliver("ready",null). The payload is pasted in as it stands, so it
        // must be valid JSON. A page that has not defined the function yet skips the event.
        std::string js =
            "window.__vantrel_deliver && window.__vantrel_deliver(" + json_string(event) + ",";
        js.append(payload_json.empty() ? std::string_view("null") : payload_json);
        js += ')';
        {
            std::lock_guard lock(events_mu_);
            events_.push_back(std::move(js));
            // Only the first event since the last flush posts one; later ones join its batch, so a
            // burst costs one main-loop callback.
            if (events_scheduled_) return;
            events_scheduled_ = true;
        }
        // Outside the lock's scope, because post may run flush_events in place and that takes
        // events_mu_ again.
        post([this] { flush_events(); });
    }

    void flush_events() {
        std::vector<std::string> batch;
        {
            std::lock_guard lock(events_mu_);
            // Taking the whole batch and clearing the flag under one lock means that an event
            // added during the loop below posts a new flush, so none is left waiting.
            batch.swap(events_);
            events_scheduled_ = false;
        }
        for (const auto& js : batch)
            for (auto& [label, w] : windows_)
                webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
    }

    bool has_window(std::string_view label) override {
        return on_main_wait([&] { return find(label) != nullptr; });
    }
    Status create_window(const core::WindowOptions& o) override {
        return on_main_wait([&]() -> Status { return make_window(o); });
    }
    Status show_window(std::string_view label) override {
        return with_window(label, [](Win& w) {
            gtk_widget_show_all(w.window);
            if (w.options.focusable) gtk_window_present(GTK_WINDOW(w.window));
        });
    }
    Status hide_window(std::string_view label) override {
        return with_window(label, [this](Win& w) {
            // Before the hide, because remember ignores a window that is not visible.
            remember(w);
            gtk_widget_hide(w.window);
        });
    }
    Status minimize_window(std::string_view label) override {
        return with_window(label, [](Win& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
    }
    Status unminimize_window(std::string_view label) override {
        return with_window(label, [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
    }
    Status focus_window(std::string_view label) override {
        return with_window(label, [](Win& w) {
            if (!w.options.focusable) return;
            gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
            // The GdkWindow exists only once the widget is realized; before that only the present
            // request is made.
            if (GdkWindow* gw = gtk_widget_get_window(w.window))
                gdk_window_focus(gw, GDK_CURRENT_TIME);
        });
    }
    Status set_window_size(std::string_view label, std::uint32_t width,
                           std::uint32_t height) override {
        return with_window(label, [&](Win& w) {
            // Callers give physical pixels and GTK 3 takes logical ones: width 1320 at scale 2
            // becomes 660. GTK needs at least 1, hence the max.
            int s = gtk_widget_get_scale_factor(w.window);
            gtk_window_resize(GTK_WINDOW(w.window), std::max(1, int(width) / s),
                              std::max(1, int(height) / s));
        });
    }
    Status set_window_position(std::string_view label, std::int64_t x, std::int64_t y) override {
        return with_window(label, [&](Win& w) {
            int s = gtk_widget_get_scale_factor(w.window);
            gtk_window_move(GTK_WINDOW(w.window), int(x) / s, int(y) / s);
        });
    }
    Status set_always_on_top(std::string_view label, bool on) override {
        return with_window(label,
                           [&](Win& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on); });
    }
    Result<std::optional<core::MonitorInfo>> primary_monitor() override {
        return on_main_wait([]() -> Result<std::optional<core::MonitorInfo>> {
            GdkDisplay* d = gdk_display_get_default();
            GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
            // Without a primary monitor the first one is used; with none at all the answer is an
            // empty optional, not an error.
            if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
            if (!m) return std::optional<core::MonitorInfo>{};
            int s = gdk_monitor_get_scale_factor(m);
            GdkRectangle g, wa;
            gdk_monitor_get_geometry(m, &g);
            gdk_monitor_get_workarea(m, &wa);
            core::MonitorInfo info;
            // GDK reports logical units, so they are scaled up: 1920 x 1080 at scale 2 is reported
            // as 3840 x 2160.
            info.scale_factor = s;
            info.bounds = {g.x * s, g.y * s, std::uint32_t(g.width * s),
                           std::uint32_t(g.height * s)};
            info.work_area = {wa.x * s, wa.y * s, std::uint32_t(wa.width * s),
                              std::uint32_t(wa.height * s)};
            return std::optional<core::MonitorInfo>{info};
        });
    }

    // Global shortcuts through XGrabKey on the root window; the lock-key variants are
    // grabbed too, so Caps Lock or Num Lock does not hide the press.
    static bool parse_shortcut(Display* dpy, std::string_view text, Grab& out) {
        // Splits at each plus sign: "Control+Shift+F5" sets ControlMask and ShiftMask and looks up
        // F5. A part that is no modifier replaces the key found so far, so the last one counts;
        // "Control+Shift" alone has no key and is refused.
        unsigned mods = 0;
        std::string_view rest = text;
        KeySym sym = NoSymbol;
        while (!rest.empty()) {
            auto plus = rest.find('+');
            std::string part(rest.substr(0, plus));
            rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
            if (part == "Control" || part == "Ctrl" || part == "CommandOrControl")
                mods |= ControlMask;
            else if (part == "Alt")
                mods |= Mod1Mask;
            else if (part == "Shift")
                mods |= ShiftMask;
            else if (part == "Super" || part == "Meta")
                mods |= Mod4Mask;
            else
                sym = XStringToKeysym(part.c_str());
        }
        if (sym == NoSymbol) return false;
        out.keycode = XKeysymToKeycode(dpy, sym);
        out.mods = mods;
        // Keycode 0 means the keyboard has no key for the symbol. It must not reach XGrabKey,
        // where 0 is AnyKey and would grab every key with those modifiers.
        return out.keycode != 0;
    }

    // A grab matches the modifier state exactly, so each shortcut takes four grabs. Registering
    // and unregistering must walk this same list, and x_filter strips the same two bits before it
    // compares.
    static constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

    bool is_shortcut_registered(std::string_view s) override {
        return on_main_wait([&] { return grabs_.count(std::string(s)) > 0; });
    }
    Status register_shortcut(std::string_view s) override {
        return on_main_wait([&]() -> Status {
            // Registering the same text again succeeds without a second grab. The text is the key,
            // so "Ctrl+F5" and "Control+F5" are different entries here.
            if (grabs_.count(std::string(s))) return {};
            GdkDisplay* gd = gdk_display_get_default();
            if (!gd || !GDK_IS_X11_DISPLAY(gd)) return fail(AppError::internal("no X11 display"));
            Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
            Grab g;
            if (!parse_shortcut(dpy, s, g))
                return fail(AppError::internal("unknown shortcut " + std::string(s)));
            Window root = DefaultRootWindow(dpy);
            // A key held by another client comes back as an X error, which would otherwise end the
            // program. Errors arrive late, so XSync must bring them in before the trap is popped.
            gdk_x11_display_error_trap_push(gd);
            for (unsigned v : kLockVariants)
                XGrabKey(dpy, g.keycode, g.mods | v, root, True, GrabModeAsync, GrabModeAsync);
            XSync(dpy, False);
            if (gdk_x11_display_error_trap_pop(gd) != 0) {
                gdk_x11_display_error_trap_push(gd);
                // Some of the four grabs may have succeeded, so all are released; errors from
                // releasing the others are ignored.
                for (unsigned v : kLockVariants) XUngrabKey(dpy, g.keycode, g.mods | v, root);
                gdk_x11_display_error_trap_pop_ignored(gd);
                return fail(AppError::internal("the shortcut is held by another program"));
            }
            if (!filter_installed_) {
                // With no window given, the filter sees the X events GDK receives, including key
                // events reported on the root window. It is added once and stays installed.
                gdk_window_add_filter(nullptr, &GtkShell::x_filter, this);
                filter_installed_ = true;
            }
            grabs_[std::string(s)] = g;
            return {};
        });
    }
    Status unregister_shortcut(std::string_view s) override {
        return on_main_wait([&]() -> Status {
            auto it = grabs_.find(std::string(s));
            if (it == grabs_.end()) return {};
            // An entry in grabs_ exists only if registration found an X11 display, so that is not
            // checked again.
            GdkDisplay* gd = gdk_display_get_default();
            Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
            gdk_x11_display_error_trap_push(gd);
            for (unsigned v : kLockVariants)
                XUngrabKey(dpy, it->second.keycode, it->second.mods | v, DefaultRootWindow(dpy));
            gdk_x11_display_error_trap_pop_ignored(gd);
            grabs_.erase(it);
            return {};
        });
    }

    static GdkFilterReturn x_filter(GdkXEvent* xev, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        auto* e = static_cast<XEvent*>(xev);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // With Caps Lock on, Control+F5 arrives as ControlMask | LockMask; without this mask it
        // would not equal the stored mods.
        unsigned state = e->xkey.state & ~(LockMask | Mod2Mask);
        for (auto& [name, g] : self->grabs_) {
            if (e->xkey.keycode != g.keycode || state != g.mods) continue;
            bool press = e->type == KeyPress;
            if (press == g.pressed) return GDK_FILTER_REMOVE;  // auto-repeat
            g.pressed = press;
            // The loop ends right after the hook, so it never steps on from an entry that the hook
            // may have removed.
            if (self->hooks_.on_global_shortcut)
                self->hooks_.on_global_shortcut(
                    *self, name, press ? ShortcutState::pressed : ShortcutState::released);
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    static void add_icon_search_path(const std::string& dir) {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        gchar** paths = nullptr;
        gint n = 0;
        gtk_icon_theme_get_search_path(theme, &paths, &n);
        bool present = false;
        for (gint i = 0; i < n && !present; ++i) present = dir == paths[i];
        g_strfreev(paths);
        if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
    }

    Status set_tray(core::TrayOptions o) override {
        return on_main_wait([&]() -> Status {
            // Stored first, since the menu handlers look up tray_.on_menu when an item is chosen,
            // not when the menu is built.
            tray_ = std::move(o);
            std::string icon_name = "vantrel-tray";
            std::string theme_path;
            if (tray_.use_window_icon && context_.default_icon_png) {
                // The indicator loads its icon by name from a folder, not from bytes, so the PNG
                // is written out as vantrel-tray.png. Without a runtime folder or an icon,
                // theme_path stays empty and a stock icon name is used.
                if (auto dir = platform::runtime_dir()) {
                    auto file = *dir / (icon_name + ".png");
                    std::ofstream(file, std::ios::binary | std::ios::trunc)
                        << *context_.default_icon_png;
                    theme_path = dir->string();
                }
            }
            indicator_ = app_indicator_new(
                ("vantrel-" + tray_.id).c_str(),
                theme_path.empty() ? "application-x-executable" : icon_name.c_str(),
                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!indicator_) return fail(AppError::internal("tray icon could not be made"));
            if (!theme_path.empty()) {
                // The indicator's stand-in status icon (used when no StatusNotifier host
                // answers) looks for this folder in the default icon theme's search path and,
                // when it is not there, reads on past the end of that list until it meets a
                // non-null word, which can be an unmapped page. Adding the folder first ends
                // that search on it.
                add_icon_search_path(theme_path);
                app_indicator_set_icon_theme_path(indicator_, theme_path.c_str());
            }
            app_indicator_set_title(indicator_, tray_.tooltip.c_str());
            GtkWidget* menu = gtk_menu_new();
            for (const auto& item : tray_.menu) {
                GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
                // The item owns a copy of the id and frees it with g_free when it is destroyed, so
                // the handler needs nothing from the loop.
                g_object_set_data_full(G_OBJECT(mi), "vantrel-id", g_strdup(item.id.c_str()),
                                       g_free);
                g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer p) {
                                     auto* self = static_cast<GtkShell*>(p);
                                     const char* id = static_cast<const char*>(
                                         g_object_get_data(G_OBJECT(m), "vantrel-id"));
                                     if (self->tray_.on_menu && id) self->tray_.on_menu(id);
                                 }),
                                 this);
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
            }
            // Menu items start hidden and a new indicator starts passive, so both this and the
            // active status are needed for anything to appear.
            gtk_widget_show_all(menu);
            app_indicator_set_menu(indicator_, GTK_MENU(menu));
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
            return {};
        });
    }

    bool tray_shown() override {
        return on_main_wait([&] {
            // Asked afresh on each call, because a panel can come or go; the D-Bus question can
            // hold the main thread for about a second.
            return indicator_ != nullptr && (notifier_host_registered() || xembed_tray_present());
        });
    }

    void exit(int code) override {
        {
            std::lock_guard lock(exit_mu_);
            // The first code wins, and only that call stops the loop. The post comes after the
            // lock is released.
            if (exit_code_) return;
            exit_code_ = code;
        }
        post([] { gtk_main_quit(); });
    }
    void manage_core(std::shared_ptr<core::Core> core) override {
        std::lock_guard lock(core_mu_);
        if (!core || !core_) core_ = std::move(core);
    }
    std::shared_ptr<core::Core> core() const override {
        std::lock_guard lock(core_mu_);
        return core_;
    }

    // ---- windows ----
    Status make_window(const core::WindowOptions& o) {
        if (find(o.label))
            return fail(AppError::internal("a window labelled " + o.label + " exists"));
        // The Win enters windows_ only at the end; moving the unique_ptr keeps the object's
        // address, so the w.get() given to the handlers stays valid.
        auto w = std::make_unique<Win>();
        w->shell = this;
        w->label = o.label;
        w->options = o;

        w->content = webkit_user_content_manager_new();
        // Injected at document start, before the page's own scripts run, and only in the top
        // frame, so embedded frames do not get it.
        WebKitUserScript* script =
            webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
        // Connected before the handler is registered, so no message can arrive unheard. The signal
        // detail and the registered name must both be "vantrel".
        g_signal_connect(w->content, "script-message-with-reply-received::vantrel",
                         G_CALLBACK(&GtkShell::on_message), w.get());
        webkit_user_content_manager_register_script_message_handler_with_reply(w->content,
                                                                               "vantrel", nullptr);

        // The context and content manager can be set only while the view is built, hence
        // g_object_new with properties.
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                               "user-content-manager", w->content, "settings",
                                               settings_, nullptr));
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_policy), w.get());
        g_signal_connect(
            w->view, "create",
            G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                return nullptr;  // no pop-up windows
            }),
            nullptr);
        if (o.drag_drop)
            g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&GtkShell::on_drop),
                             w.get());

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gw = GTK_WINDOW(w->window);
        gtk_window_set_title(gw, o.title.c_str());
        gtk_window_set_decorated(gw, o.decorations);
        gtk_window_set_resizable(gw, o.resizable);
        gtk_window_set_skip_taskbar_hint(gw, o.skip_taskbar);
        gtk_window_set_skip_pager_hint(gw, o.skip_taskbar);
        gtk_window_set_keep_above(gw, o.always_on_top);
        gtk_window_set_accept_focus(gw, o.focusable);
        gtk_window_set_focus_on_map(gw, o.focusable && o.focus);
        gtk_window_set_deletable(gw, o.closable);
        if (!o.minimizable && !o.maximizable)
            gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
        if (o.visible_on_all_workspaces) gtk_window_stick(gw);
        if (icon_) gtk_window_set_icon(gw, icon_);
        if (o.min_width || o.min_height) {
            GdkGeometry geo{};
            geo.min_width = int(o.min_width.value_or(1));
            geo.min_height = int(o.min_height.value_or(1));
            gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_default_size(gw, int(o.width), int(o.height));
        bool restored = false;
        if (!hooks_.window_state_skip.count(o.label)) {
            // A saved state overrides the default size and also turns centring off. Size and place
            // are set before maximizing so that there is a normal rectangle to return to.
            if (auto it = saved_.find(o.label); it != saved_.end()) {
                gtk_window_set_default_size(gw, int(it->second.width), int(it->second.height));
                gtk_window_move(gw, int(it->second.x), int(it->second.y));
                if (it->second.maximized) gtk_window_maximize(gw);
                restored = true;
            }
        }
        if (!restored && o.center) centre(gw, int(o.width), int(o.height));
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkShell::on_delete), w.get());
        g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShell::on_destroy), w.get());
        g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkShell::on_state), w.get());
        g_signal_connect(w->window, "configure-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                             auto* win = static_cast<Win*>(p);
                             // Updates only the copy in memory at each move or resize; the file is
                             // written on a close request, on the page's save command and at the
                             // end of run.
                             win->shell->remember(*win);
                             return FALSE;
                         }),
                         w.get());

        std::string url = std::string(kAppOrigin) + "/" + o.url;
        webkit_web_view_load_uri(w->view, url.c_str());
        gtk_widget_show(GTK_WIDGET(w->view));
        if (o.visible) gtk_widget_show_all(w->window);
        windows_.emplace(o.label, std::move(w));
        return {};
    }

    // Window managers like openbox do not centre on their own.
    static void centre(GtkWindow* gw, int width, int height) {
        // A 1320 x 860 window in a 1920 x 1040 work area goes 300 right and 90 down from the
        // area's corner. A window larger than the area starts at the corner, as max stops a
        // negative offset.
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (!m) return;
        GdkRectangle wa;
        gdk_monitor_get_workarea(m, &wa);
        gtk_window_move(gw, wa.x + std::max(0, (wa.width - width) / 2),
                        wa.y + std::max(0, (wa.height - height) / 2));
    }

    void remember(Win& w) {
        // Hidden windows are skipped so that a meaningless position does not replace the last one
        // seen.
        if (hooks_.window_state_skip.count(w.label) || !gtk_widget_get_visible(w.window)) return;
        int x, y, width, height;
        gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        if (w.maximized) {
            // Only the flag changes, so the last normal size and place survive for the time the
            // window is restored.
            saved_[w.label].maximized = true;
            return;
        }
        saved_[w.label] = {x, y, std::uint32_t(width), std::uint32_t(height), false};
    }

    void save_states() {
        if (!state_file_.empty()) save_window_states(state_file_, saved_);
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
        auto* w = static_cast<Win*>(p);
        w->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        w->minimized = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
        auto* w = static_cast<Win*>(p);
        GtkShell* self = w->shell;
        // The state is stored before the hook is asked, so it is kept whether the window closes or
        // stays. TRUE stops GTK here; FALSE lets it destroy the window, which leads to on_destroy.
        self->remember(*w);
        self->save_states();
        WindowEvent ev{WindowEventKind::close_requested};
        if (self->hooks_.on_window_event) self->hooks_.on_window_event(*self, w->label, ev);
        return ev.close_prevented ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer p) {
        auto* w = static_cast<Win*>(p);
        GtkShell* self = w->shell;
        // A copy, because the posted step frees w and may run before post returns; w must not be
        // used after it. When the last window goes, the program ends with code 0.
        std::string label = w->label;
        WindowEvent ev{WindowEventKind::destroyed};
        if (self->hooks_.on_window_event) self->hooks_.on_window_event(*self, label, ev);
        self->post([self, label] {
            self->windows_.erase(label);
            if (self->windows_.empty()) self->exit(0);
        });
    }

    // Only the app's own pages may be shown; other addresses are refused, not opened.
    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                              gpointer) {
        // Response decisions are left to WebKit's default; only navigations and new windows are
        // judged here. TRUE below says the decision has been made.
        if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        std::string_view uri = webkit_uri_request_get_uri(req);
        if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_address(uri)) {
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
        return FALSE;
    }

    static void on_drop(WebKitWebView*, GdkDragContext*, gint x, gint y, GtkSelectionData* data,
                        guint, guint, gpointer p) {
        auto* w = static_cast<Win*>(p);
        // Null when the drop carries no list of addresses, such as dragged text. Addresses that
        // are not local files give no file name and are left out.
        gchar** uris = gtk_selection_data_get_uris(data);
        if (!uris) return;
        json paths = json::array();
        for (gchar** u = uris; *u; ++u) {
            if (gchar* f = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(f);
                g_free(f);
            }
        }
        g_strfreev(uris);
        if (paths.empty()) return;
        json payload = {{"type", "drop"}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
        // Goes only to the window that got the drop, unlike emit. File names may hold bytes that
        // are not UTF-8; the replace handler swaps them instead of throwing.
        std::string js = "window.__vantrel_deliver && window.__vantrel_deliver(\"drag-drop\"," +
                         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         ")";
        webkit_web_view_evaluate_javascript(w->view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

    // ---- the command channel ----
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer p) {
        auto* w = static_cast<Win*>(p);
        GtkShell* self = w->shell;
        JSCContext* ctx = jsc_value_get_context(value);
        // The message comes from the page: read it with the depth limit before any of it is
        // walked. A value the engine cannot turn into JSON (too deep for it, or a cycle)
        // leaves an exception behind, cleared here.
        char* text = jsc_value_to_json(value, 0);
        Result<ChannelMessage> message =
            text ? read_channel_message(text)
                 : fail(AppError::validation("The command is not a JSON value"));
        g_free(text);
        if (!text) jsc_context_clear_exception(ctx);
        if (!message) {
            std::string out = "{\"err\":" + message.error().to_json_text() + "}";
            JSCValue* v = jsc_value_new_string(ctx, out.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            return TRUE;
        }
        // Nothing is run unless the message is an object with a non-empty command and the right
        // key; otherwise the page gets an error reply.
        if (!message->object || !message->cmd || message->cmd->empty() || !message->key ||
            !self->channel_.key_ok(*message->key)) {
            webkit_script_message_reply_return_error_message(reply, "invalid key");
            return TRUE;
        }
        // The answer may come after this handler has returned and from another thread, so the
        // reply and its context are kept alive here and let go in the posted step.
        webkit_script_message_reply_ref(reply);
        g_object_ref(ctx);
        util::JsonDocument args = std::move(message->args);
        std::string cmd = std::move(*message->cmd);
        auto done = std::make_shared<bool>(false);
        Reply answer = [self, reply, ctx, done](bool ok, std::string json_text) {
            self->post([reply, ctx, done, out = answer_envelope(ok, std::move(json_text))] {
                // done is shared by all copies of the Reply, and a second answer stops here before
                // it touches the released objects. It is read and written only on the main thread,
                // so it needs no lock.
                if (*done) return;
                *done = true;
                JSCValue* v = jsc_value_new_string(ctx, out.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
                webkit_script_message_reply_unref(reply);
                g_object_unref(ctx);
            });
        };
        self->channel_.invoke(*self, *self, self->context_, w->label, cmd, std::move(args),
                              std::move(answer));
        return TRUE;
    }

    bool plugin_call(std::string_view label, std::string_view plugin, std::string_view command,
                     json& args, const Reply& reply) override {
        // Uses windows_ and GTK without marshalling, so it must be called on the main thread.
        // False means not handled and no reply sent.
        if (plugin == "window") return window_call(label, command, reply);
        if (plugin == "opener" && command == "open_url") {
            std::string url = arg_string(args, "url");
            GError* err = nullptr;
            if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
                std::string m = err ? err->message : "could not open";
                if (err) g_error_free(err);
                reply(false, json_string(m));
            } else {
                reply(true, "null");
            }
            return true;
        }
        if (plugin == "dialog" && (command == "open" || command == "save")) {
            dialog(label, command == "save",
                   args.is_object() && args.contains("options") ? args["options"] : json::object(),
                   reply);
            return true;
        }
        if (plugin == "notification" && (command == "notify" || command == "show")) {
            // Accepts both call shapes: title and body inside options or directly in the
            // arguments.
            json o = args.is_object() && args.contains("options") ? args["options"] : args;
            std::string title = arg_string(o, "title"), body = arg_string(o, "body");
            if (!notify_is_initted()) notify_init(context_.product_name.c_str());
            NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
            notify_notification_show(n, nullptr);
            g_object_unref(n);
            reply(true, "null");
            return true;
        }
        if (plugin == "notification" &&
            (command == "is_permission_granted" || command == "request_permission")) {
            reply(true, command == "request_permission" ? "\"granted\"" : "true");
            return true;
        }
        if (plugin == "window-state") {
            if (command == "save_window_state") {
                for (auto& [l, w] : windows_) remember(*w);
                save_states();
                reply(true, "null");
                return true;
            }
            if (command == "filename") {
                reply(true, json_string(state_file_.filename().string()));
                return true;
            }
        }
        // emit sends each event to every window, so there is no subscription to keep here.
        if (plugin == "event" && (command == "listen" || command == "unlisten")) {
            reply(true, "null");
            return true;
        }
        return false;
    }

    bool window_call(std::string_view label, std::string_view command, const Reply& reply) {
        Win* w = find(label);
        if (!w) {
            reply(false, json_string("window not found"));
            return true;
        }
        // Actions fall through to the shared null reply at the end; queries send their own value
        // and return, so that one command never gets two replies.
        GtkWindow* gw = GTK_WINDOW(w->window);
        if (command == "minimize") {
            gtk_window_iconify(gw);
        } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
            if (w->maximized)
                gtk_window_unmaximize(gw);
            else
                gtk_window_maximize(gw);
        } else if (command == "close") {
            // Like the system's close button: the window-event handler may keep it.
            GdkEvent* ev = gdk_event_new(GDK_DELETE);
            // gdk_event_free drops a reference on the window, so the event must own one. Handling
            // the event runs on_delete and may destroy the window and free w; only reply is used
            // after that.
            ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w->window)));
            ev->any.send_event = TRUE;
            gtk_main_do_event(ev);
            gdk_event_free(ev);
        } else if (command == "start_dragging") {
            GdkDisplay* d = gdk_display_get_default();
            GdkSeat* seat = gdk_display_get_default_seat(d);
            GdkDevice* pointer = gdk_seat_get_pointer(seat);
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // Button 1 and the pointer's root coordinates let the window manager carry on the
            // press that began on the page.
            gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
        } else if (command == "is_maximized") {
            reply(true, w->maximized ? "true" : "false");
            return true;
        } else if (command == "is_minimized") {
            reply(true, w->minimized ? "true" : "false");
            return true;
        } else if (command == "is_fullscreen") {
            GdkWindow* g = gtk_widget_get_window(w->window);
            bool fs = g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
            reply(true, fs ? "true" : "false");
            return true;
        } else if (command == "is_visible") {
            reply(true, gtk_widget_get_visible(w->window) ? "true" : "false");
            return true;
        } else if (command == "is_focused") {
            reply(true, gtk_window_is_active(gw) ? "true" : "false");
            return true;
        } else if (command == "title") {
            reply(true, json_string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""));
            return true;
        } else if (command == "scale_factor") {
            reply(true, std::to_string(gtk_widget_get_scale_factor(w->window)));
            return true;
        } else {
            return false;
        }
        reply(true, "null");
        return true;
    }

    void dialog(std::string_view label, bool save, const json& o, const Reply& reply) {
        Win* w = find(label);
        bool directory = o.is_object() && o.value("directory", false);
        bool multiple = o.is_object() && o.value("multiple", false);
        std::string title = arg_string(o, "title");
        GtkFileChooserNative* fc = gtk_file_chooser_native_new(
            title.empty() ? nullptr : title.c_str(), w ? GTK_WINDOW(w->window) : nullptr,
            save ? GTK_FILE_CHOOSER_ACTION_SAVE
                 : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                              : GTK_FILE_CHOOSER_ACTION_OPEN),
            nullptr, nullptr);
        GtkFileChooser* ch = GTK_FILE_CHOOSER(fc);
        gtk_file_chooser_set_select_multiple(ch, !save && multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(ch, TRUE);
        std::string def = arg_string(o, "defaultPath");
        if (!def.empty()) {
            // When saving, only the file name of defaultPath is used, so "/tmp/notes/x.txt"
            // suggests "x.txt"; when opening, the whole value is taken as the start folder.
            if (save)
                gtk_file_chooser_set_current_name(ch, g_path_get_basename(def.c_str()));
            else
                gtk_file_chooser_set_current_folder(ch, def.c_str());
        }
        if (o.is_object() && o.contains("filters") && o["filters"].is_array()) {
            for (const auto& f : o["filters"]) {
                GtkFileFilter* ff = gtk_file_filter_new();
                gtk_file_filter_set_name(ff, arg_string(f, "name").c_str());
                // Extensions are expected without a dot: "png" becomes the pattern "*.png".
                if (f.contains("extensions") && f["extensions"].is_array())
                    for (const auto& e : f["extensions"])
                        if (e.is_string())
                            gtk_file_filter_add_pattern(ff, ("*." + e.get<std::string>()).c_str());
                gtk_file_chooser_add_filter(ch, ff);
            }
        }
        // Runs its own main loop until the user decides, so other events are handled meanwhile.
        // Cancelling answers "null" rather than an error.
        gint res = gtk_native_dialog_run(GTK_NATIVE_DIALOG(fc));
        if (res != GTK_RESPONSE_ACCEPT) {
            reply(true, "null");
        } else if (!save && multiple) {
            json out = json::array();
            GSList* files = gtk_file_chooser_get_filenames(ch);
            for (GSList* l = files; l; l = l->next) {
                out.push_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
            // File names need not be UTF-8; an exception here would end the program.
            reply(true, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else {
            char* f = gtk_file_chooser_get_filename(ch);
            reply(true, f ? json(f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          : "null");
            g_free(f);
        }
        g_object_unref(fc);
    }

    // ---- embedded files ----
    static void on_scheme(WebKitURISchemeRequest* req, gpointer p) {
        auto* self = static_cast<GtkShell*>(p);
        const char* path = webkit_uri_scheme_request_get_path(req);
        auto served = serve_asset(*self->context_.assets, path ? path : "/", self->context_.csp);
        if (!served) {
            GError* err =
                g_error_new_literal(g_quark_from_static_string("vantrel"), 404, "not found");
            webkit_uri_scheme_request_finish_error(req, err);
            g_error_free(err);
            return;
        }
        auto* body = new std::string(std::move(served->body));
        // The stream does not copy its data, and WebKit may read it after this function returns.
        // The heap string is therefore tied to the stream and deleted together with it.
        GInputStream* stream = g_memory_input_stream_new_from_data(
            body->data(), gssize(body->size()), [](gpointer) {});
        g_object_set_data_full(G_OBJECT(stream), "vantrel-body", body,
                               [](gpointer b) { delete static_cast<std::string*>(b); });
        WebKitURISchemeResponse* resp =
            webkit_uri_scheme_response_new(stream, gint64(body->size()));
        webkit_uri_scheme_response_set_status(resp, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(resp, served->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (served->csp)
            soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
        // Takes ownership of headers, so they are not freed here; the response and stream
        // references are ours and are dropped once the request has its own.
        webkit_uri_scheme_response_set_http_headers(resp, headers);
        webkit_uri_scheme_request_finish_with_response(req, resp);
        g_object_unref(resp);
        g_object_unref(stream);
    }

    int run() {
        gtk_init(nullptr, nullptr);
        if (context_.default_icon_png) {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
            const auto& png = *context_.default_icon_png;
            if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr)) {
                icon_ = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
                gtk_window_set_default_icon(icon_);
            } else {
                // GdkPixbuf requires a loader to be closed before its last reference goes, even
                // after a failed write.
                gdk_pixbuf_loader_close(loader, nullptr);
            }
            g_object_unref(loader);
        }
        // Without a config folder state_file_ stays empty, no state is loaded and save_states does
        // nothing.
        if (auto dir = platform::config_dir()) {
            state_file_ = *dir / "window-state.json";
            saved_ = load_window_states(state_file_);
        }

        // Local storage, HSTS and caches of the page go under the application's own
        // folders, not under folders named after the program.
        std::string web_data, web_cache;
        if (auto dir = platform::data_dir()) web_data = (*dir / "webview").string();
        if (auto dir = platform::cache_dir()) web_cache = (*dir / "webview").string();
        WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
            "base-data-directory", web_data.empty() ? nullptr : web_data.c_str(),
            "base-cache-directory", web_cache.empty() ? nullptr : web_cache.c_str(), nullptr);
        web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
        g_object_unref(data_manager);
        webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Registered before any window loads a page. The shell is passed as a raw pointer, so it
        // must outlive the requests of this context.
        webkit_web_context_register_uri_scheme(web_context_, std::string(kScheme).c_str(),
                                               &GtkShell::on_scheme, this, nullptr);
        WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
        webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec,
                                                                    std::string(kScheme).c_str());
        settings_ = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(settings_,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_developer_extras(settings_, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);

        // A kill, Ctrl+C or Ctrl+\ and the terminal that started it closing all end the
        // program through the exit clean-up.
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            g_unix_signal_add(
                sig,
                +[](gpointer p) -> gboolean {
                    // GLib calls this from the main loop, not from the signal itself, so exit may
                    // take its mutex.
                    static_cast<GtkShell*>(p)->exit(0);
                    return G_SOURCE_REMOVE;
                },
                this);
        watch_quit_signal();

        // Setup runs before the windows exist, so the first page call finds Core.
        if (hooks_.setup) {
            // A failure returns before gtk_main starts, so no window states are written and no
            // exit event is sent.
            if (auto st = hooks_.setup(*this); !st) {
                std::cerr << "error while running Vantrel: setup failed: " << st.error().message
                          << "\n";
                return 101;
            }
        }
        for (const auto& w : context_.windows) {
            if (auto st = make_window(w); !st) {
                std::cerr << "error while running Vantrel: " << st.error().message << "\n";
                return 101;
            }
        }
        if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent::ready);
        bool quit = false;
        {
            std::lock_guard lock(exit_mu_);
            // Setup or the ready hook may already have called exit; gtk_main_quit cannot end a
            // loop that has not started, so entering it now would miss that request.
            quit = exit_code_.has_value();
        }
        if (!quit) gtk_main();
        // Windows still open are read once more; closed ones keep what on_delete stored in saved_.
        for (auto& [l, w] : windows_) remember(*w);
        save_states();
        if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent::exit);
        std::lock_guard lock(exit_mu_);
        return exit_code_.value_or(0);
    }

    // GLib's signal sources take no SIGQUIT: its handler writes a byte to a pipe that the
    // main loop watches.
    void watch_quit_signal() {
        // Static because a signal handler gets no user pointer; a second call finds the pipe open
        // and returns. The pipe is non-blocking, so a full one cannot stall the handler, and write
        // is among the few calls allowed there.
        static int quit_pipe[2] = {-1, -1};
        if (quit_pipe[0] >= 0 || ::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = +[](int) {
            char c = 1;
            (void)!::write(quit_pipe[1], &c, 1);
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGQUIT, &sa, nullptr);
        g_unix_fd_add(
            quit_pipe[0], G_IO_IN,
            +[](gint, GIOCondition, gpointer p) -> gboolean {
                // The byte is left unread, which does not matter as the watch is removed after the
                // first one.
                static_cast<GtkShell*>(p)->exit(0);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    Hooks hooks_;
    // A copy, but its assets pointer still refers to the caller's table, which must live as long
    // as the shell.
    Context context_;
    CommandChannel channel_;
    std::string script_;
    std::thread::id main_thread_;

    // Main thread only.
    std::map<std::string, std::unique_ptr<Win>, std::less<>> windows_;
    std::map<std::string, Grab> grabs_;
    bool filter_installed_ = false;
    core::TrayOptions tray_;
    AppIndicator* indicator_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::filesystem::path state_file_;
    WindowStates saved_;

    std::mutex events_mu_;
    std::vector<std::string> events_;  // guarded by events_mu_
    bool events_scheduled_ = false;    // guarded by events_mu_
    std::mutex exit_mu_;
    std::optional<int> exit_code_;  // guarded by exit_mu_
    mutable std::mutex core_mu_;
    std::shared_ptr<core::Core> core_;  // guarded by core_mu_
};

}  // namespace

int run_gtk(Builder builder, const Context& context, InstanceLock& lock) {
    auto shell = std::make_shared<GtkShell>(std::move(builder), context);
    // The listener may outlast the shell, so it holds only a weak pointer, checked on arrival and
    // once more when the posted step runs, since the shell may go away in between.
    std::weak_ptr<GtkShell> weak = shell;
    lock.listen([weak](std::vector<std::string> args, std::string cwd) {
        auto s = weak.lock();
        if (!s) return;
        s->post([weak, args = std::move(args), cwd = std::move(cwd)] {
            auto s = weak.lock();
            if (s && s->hooks_.on_second_instance) s->hooks_.on_second_instance(*s, args, cwd);
        });
    });
    return shell->run();
}

}  // namespace vantrel::shell

// C linkage gives a plain symbol name and default visibility exports it, so the entry can be found
// by name. The builder is moved from, so the caller must not rely on its contents afterwards.
extern "C" [[gnu::visibility("default")]] int vantrel_run_gtk(
    vantrel::shell::Builder* builder, const vantrel::shell::Context* context,
    vantrel::shell::InstanceLock* lock) {
    return vantrel::shell::run_gtk(std::move(*builder), *context, *lock);
}

// Unlike gtk_init, this returns false when no display can be opened instead of ending the program.
extern "C" [[gnu::visibility("default")]] bool vantrel_gtk_init() {
    return gtk_init_check(nullptr, nullptr);
}

// A window of its own (not a GtkDialog, which asks for a parent window that a refused start
// has not got): the reason, selectable, and a Close button; Escape closes it too.
extern "C" [[gnu::visibility("default")]] void vantrel_gtk_refusal(const char* text) {
    // GTK must already be initialised; the call returns only when the window has been closed.
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(win);
    gtk_window_set_title(window, vantrel::shell::kRefusalTitle);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_icon_name(window, "dialog-error");
    gtk_container_set_border_width(GTK_CONTAINER(win), 18);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    GtkWidget* label = gtk_label_new(text);
    GtkLabel* l = GTK_LABEL(label);
    gtk_label_set_line_wrap(l, TRUE);
    gtk_label_set_line_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
    // Long reasons wrap at about 64 characters, and WORD_CHAR breaks inside a word, such as a long
    // path, when it does not fit on a line.
    gtk_label_set_max_width_chars(l, 64);
    gtk_label_set_xalign(l, 0);
    gtk_label_set_selectable(l, TRUE);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    GtkWidget* close = gtk_button_new_with_mnemonic("_Close");
    gtk_widget_set_halign(close, GTK_ALIGN_END);
    gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), close, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(win), column);

    // Swapped, so the handler gets win as its first argument: the whole window is destroyed, not
    // just the button.
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), win);
    g_signal_connect(win, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventKey* ev, gpointer) -> gboolean {
                         if (ev->keyval != GDK_KEY_Escape) return FALSE;
                         gtk_widget_destroy(w);
                         return TRUE;
                     }),
                     nullptr);
    // The button, Escape and the window manager's close all end in destroy, so the loop is left
    // whichever way is used.
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The text can be selected with the mouse, but never takes the focus: a focused
    // selectable label selects its whole text. Enter and Escape close the window.
    gtk_widget_set_can_focus(label, FALSE);
    // GTK refuses a default widget that cannot be default, so this must come before
    // gtk_window_set_default.
    gtk_widget_set_can_default(close, TRUE);
    gtk_window_set_default(window, close);
    gtk_window_set_focus(window, close);
    gtk_widget_show_all(win);
    gtk_main();
}
