// Showing, hiding and ending the application: main window, second start, close-to-tray,
// the tray menu and the exit request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace vantrel::desktop {

// Show, restore and focus the window "main"; each step's error is ignored.
void show_main_window(core::AppHandle& app);
void on_second_instance(core::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);
// A close request hides the window instead when closeToTray is on, or minimises it when
// no tray is shown.
void on_window_event(core::AppHandle& app, std::string_view label, shell::WindowEvent& event);
void on_tray_menu_event(core::AppHandle& app, std::string_view item_id);
void exit_app(core::AppHandle& app, int code);

}  // namespace vantrel::desktop
