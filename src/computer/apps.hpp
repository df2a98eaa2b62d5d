// Apps by name: the name check, resolution (known apps, running windows, installed
// applications with a desktop entry), grants, the app listing and opening an app.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/types.hpp"
#include "computer/windows.hpp"
#include "rt/cancel.hpp"

namespace vantrel::computer {

struct ResolvedApp {
    std::string exe;
    std::string name;
    std::optional<std::string> launch;     // the absolute path that opening it starts
    std::optional<std::string> program;    // the file whose windows that opens, links resolved
    std::vector<std::string> arguments;    // what `launch` is started with
    std::optional<std::string> directory;  // the folder it is started in; none: ours
    bool operator==(const ResolvedApp&) const = default;
};

Done validate_app_name(std::string_view name);

// A known launch name, or an absolute path of a regular executable file.
bool is_launchable(std::string_view launch);

// The installed application of that name, looked up as the desktop's launcher does over the
// desktop entries of $XDG_DATA_HOME, then $XDG_DATA_DIRS (an id in an earlier folder hides
// the same id further on): by its id (the file name without ".desktop", a subfolder's name
// joined with "-"), then by the Name it shows or its untranslated Name, then by the program
// whose windows it opens; letter case aside. Its Exec line is started whole (arguments kept,
// field codes expanded for no file), its first word found on PATH as the desktop finds it;
// the app is the program whose windows that opens, past `env`, a shell's -c script and
// `flatpak run`. An entry with Terminal=true opens in the terminal the desktop's launcher
// picks, whose windows are then the app's (it is not found by the program it runs), and
// only where the line it runs there reads as any other entry's would.
// Entries kept out of the menus are found by their id only; an entry whose windows' program
// cannot be told is no app. A program on PATH without a desktop entry is no installed app.
// `refusal`, when given, receives why the name finds no app where that is not "no such
// app": an entry that runs in a terminal when none is installed.
std::optional<ResolvedApp> find_installed_app(std::string_view name,
                                              std::string* refusal = nullptr);

// Whether a grant lets `app` be opened: a resolution without a launch only brings a running
// window to the front, which the grant of its exe covers; one with a launch must start the
// very command that was granted (path, arguments, folder), and it must still open the same
// file.
bool grant_covers(const AppGrant& grant, const ResolvedApp& app);

// Known apps, then the windows, then installed apps.
Outcome<ResolvedApp> resolve_app_name(std::string_view name, const std::vector<AppWindow>& windows);

Outcome<std::vector<AppGrant>> validate_app_grants(const std::vector<std::string>& names);
Done check_app_granted(const std::string& session_id, const std::string& name);
void store_grants(const std::string& session_id, const std::vector<AppGrant>& grants);
std::vector<AppGrant> conversation_grants(const std::string& session_id);

Outcome<AppList> list_apps();
// Waiting for the window of an app it started ends at the user's takeover or stop, and
// when `cancel` fires.
Outcome<AppGrant> open_app(const std::string& session_id, const std::string& name,
                           const rt::CancelToken& cancel = {});

// The back end's capabilities on this desktop.
AccessStatus access_status();

// Fills the back end's slots with the X11 forms.
void install_x11_backend();

}  // namespace vantrel::computer
