// Window and process queries on the worker: the window in front, the app windows, the
// process behind a window and putting a window in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/types.hpp"

namespace vantrel::platform::x11 {
class Connection;
}

namespace vantrel::computer {

inline constexpr const char* kLockedText =
    "The screen is locked or a secure prompt (for example a password dialog) is showing. Ask "
    "the user to unlock or finish it.";

// One entry of the app window list.
struct AppWindow {
    std::string exe;
    std::string name;
    std::uint64_t hwnd = 0;
    std::uint32_t pid = 0;
    bool elevated = false;
    std::string title;
};

// The identity of a process: the file name of /proc/<pid>/exe, lower case; for an
// interpreter (python3*, perl, node, gjs, java) the script it runs. "pid-N" when unreadable.
std::string process_exe(std::uint32_t pid);
// The same from an executable path and its command line (argv), without /proc.
std::string exe_identity(std::string_view exe_path, const std::vector<std::string>& argv);

// The file-name part, trimmed and lower-cased.
std::string exe_file_name(std::string_view path);

// On the worker.
std::optional<WindowInfo> window_info(platform::x11::Connection& c, std::uint64_t window);
std::vector<AppWindow> enumerate_app_windows(platform::x11::Connection& c);
// Activates the window and waits at most 500 ms for it to be the active one.
bool focus_window(platform::x11::Connection& c, std::uint64_t window);

// Requests to the worker.
Outcome<std::vector<AppWindow>> request_app_windows();
// The window in front; the locked text while the screen saver or a lock is on.
Outcome<std::optional<WindowInfo>> front_window();
// Activates the window (a focus of its app's first window when it has gone).
Done bring_app_to_front(const WindowInfo& window);

}  // namespace vantrel::computer
