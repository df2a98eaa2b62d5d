/*
 * Brings the main window forward for a second start or a tray choice, and turns a close request
 * into hiding or minimising when the settings ask for it.
 */
#include "desktop/window.hpp"

#include "core/settings.hpp"

namespace vantrel::desktop {

void show_main_window(core::AppHandle& app) {
    if (!app.has_window("main")) return;
    (void)app.show_window("main");
    (void)app.unminimize_window("main");
    (void)app.focus_window("main");
}

void on_second_instance(core::AppHandle& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

void on_window_event(core::AppHandle& app, std::string_view label, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::close_requested) return;
    auto core = app.core();
    if (!core) return;
    auto settings = core::load_settings(*core);
    // Without a Core or readable settings the close goes ahead, so a failed load cannot leave a
    // window that refuses to close.
    if (!settings || !settings->close_to_tray) return;
    event.prevent_close();
    // With no tray to bring it back from, the window stays in the task bar instead.
    if (app.tray_shown())
        (void)app.hide_window(label);
    else
        (void)app.minimize_window(label);
}

void on_tray_menu_event(core::AppHandle& app, std::string_view item_id) {
    if (item_id == "show")
        show_main_window(app);
    else if (item_id == "quit")
        exit_app(app, 0);
}

void exit_app(core::AppHandle& app, int code) {
    app.exit(code);
}

}  // namespace vantrel::desktop
