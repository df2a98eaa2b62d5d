// Apps by name: the name check, resolution (known apps, running windows, desktop entries,
// PATH), grants, the app listing and opening an app.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/types.hpp"
#include "computer/windows.hpp"

namespace vantrel::computer {

struct ResolvedApp {
    std::string exe;
    std::string name;
    std::optional<std::string> launch;  // an absolute path or a known launch name
    bool operator==(const ResolvedApp&) const = default;
};

Done validate_app_name(std::string_view name);

// A known launch name, or an absolute path of a regular executable file.
bool is_launchable(std::string_view launch);

// Where the installed app of that name lives: "<name>.desktop" under $XDG_DATA_HOME, then
// $XDG_DATA_DIRS (its Exec program), then PATH. Launch is the absolute path, exe its real
// file name.
std::optional<ResolvedApp> find_installed_app(std::string_view name);

// The Exec program of a desktop entry's text: its first word, unquoted; none without one.
std::optional<std::string> desktop_exec_program(std::string_view entry_text);

// Known apps, then the windows, then installed apps.
Outcome<ResolvedApp> resolve_app_name(std::string_view name, const std::vector<AppWindow>& windows);

Outcome<std::vector<AppGrant>> validate_app_grants(const std::vector<std::string>& names);
Done check_app_granted(const std::string& session_id, const std::string& name);
void store_grants(const std::string& session_id, const std::vector<AppGrant>& grants);
std::vector<AppGrant> conversation_grants(const std::string& session_id);

Outcome<AppList> list_apps();
Outcome<AppGrant> open_app(const std::string& session_id, const std::string& name);

// The back end's capabilities on this desktop.
AccessStatus access_status();

// Fills the back end's slots with the X11 forms.
void install_x11_backend();

}  // namespace vantrel::computer
