/*
 * Answers which app windows exist, which one is in front and how to put one there, naming each app
 * by its executable or by the script an interpreter runs. The functions that take a Connection do
 * the X11 work and must run on the worker thread. The request functions at the end wrap them in
 * on_display, which queues a job and blocks the caller for the reply. A window's id and pid are
 * kept together, so a later request can tell whether the id still means the same process.
 */
#include "computer/windows.hpp"

#include "computer/state.hpp"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>
#include <variant>

#include "computer/known_apps.hpp"
#include "computer/worker.hpp"
#include "platform/process.hpp"
#include "platform/x11/x11.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {
namespace {

namespace x11 = platform::x11;

bool is_interpreter(std::string_view name) {
    return name.starts_with("python") || name == "perl" || name.starts_with("perl5") ||
           name == "node" || name == "nodejs" || name == "gjs" || name == "gjs-console" ||
           name == "java";
}

}  // namespace

std::string exe_file_name(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return util::to_lower(util::trim(util::utf8_lossy(name)));
}

// Takes "/usr/bin/python3.11" with argv {"python3", "-u", "/opt/Foo/Main.py"} to "main.py": the
// interpreter is recognised, "-u" is skipped as an option and the next argument is taken as the
// script.
std::string exe_identity(std::string_view exe_path, const std::vector<std::string>& argv) {
    std::string_view path = exe_path;
    // Linux appends this 10-character suffix to the link target once the running binary has been
    // removed or replaced, as an upgrade does. Left on, it would give the same app a second
    // identity.
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    std::string exe = exe_file_name(path);
    if (!is_interpreter(exe)) return exe;
    // The script (or jar, or module) the interpreter runs names the app.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "-jar" || a == "-m") {
            if (i + 1 < argv.size()) return exe_file_name(argv[i + 1]);
            break;
        }
        // Inline code has no file to name the app, so the interpreter's own name is returned.
        if (a == "-c" || a == "-e" || a == "--eval") break;
        if (a.starts_with("-")) continue;
        return exe_file_name(a);
    }
    return exe;
}

std::string process_exe(std::uint32_t pid) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe.empty()) return "pid-" + std::to_string(pid);
    std::string out =
        exe_identity(exe.string(), platform::process_arguments(static_cast<pid_t>(pid)));
    // The identity can be empty, for example for a script argument "app/" with nothing after the
    // slash, and the pid form then stands in.
    return out.empty() ? "pid-" + std::to_string(pid) : out;
}

std::optional<WindowInfo> window_info(x11::Connection& c, std::uint64_t window) {
    auto pid = x11::window_pid(c, window);
    if (!pid || *pid == 0) return std::nullopt;
    WindowInfo w;
    w.exe = process_exe(*pid);
    w.name = app_display_name(w.exe);
    w.hwnd = window;
    w.pid = *pid;
    w.elevated = false;  // no elevation on X11
    return w;
}

std::vector<AppWindow> enumerate_app_windows(x11::Connection& c) {
    std::vector<AppWindow> out;
    for (std::uint64_t w : x11::client_list_stacking(c)) {
        const auto f = x11::window_facts(c, w);
        if (!f.exists || f.transient || !f.normal || f.skip_taskbar || f.other_desktop) continue;
        if (util::trim(f.title).empty()) continue;
        auto info = window_info(c, w);
        if (!info) continue;  // closed meanwhile, or no client pid
        out.push_back({info->exe, info->name, w, info->pid, false, f.title});
    }
    return out;
}

// Success means the window was seen active, not merely that activation was requested. The wait
// polls every 10 ms on the worker thread, so jobs queued behind this one wait too.
bool focus_window(x11::Connection& c, std::uint64_t window) {
    if (!x11::window_facts(c, window).exists) return false;
    if (x11::active_window(c) == window) return true;
    x11::request_activate(c, window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        if (x11::active_window(c) == window) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look covers an activation that arrived during the final sleep.
    return x11::active_window(c) == window;
}

Outcome<std::vector<AppWindow>> request_app_windows() {
    return on_display<std::vector<AppWindow>>(
        [](x11::Connection& c) -> Outcome<std::vector<AppWindow>> {
            return enumerate_app_windows(c);
        });
}

Outcome<std::optional<WindowInfo>> front_window() {
    return on_display<std::optional<WindowInfo>>(
        [](x11::Connection& c) -> Outcome<std::optional<WindowInfo>> {
            if (x11::screen_saver_on(c) || x11::session_locked_hint() ||
                x11::screen_locker_on(c, globals().own_pid))
                return refuse(computer_error(kLockedText));
            auto active = x11::active_window(c);
            // No active window is a success with an empty value, so callers must check both the
            // outcome and the optional inside it.
            if (!active) return std::optional<WindowInfo>();
            return window_info(c, *active);
        });
}

Done bring_app_to_front(const WindowInfo& window) {
    auto front = front_window();
    if (!front) return refuse(front.error());
    // Already in front: nothing is activated and the step pause is skipped. A locked screen has
    // returned its error just above, before any activation.
    if (*front && (*front)->pid == window.pid && (*front)->hwnd == window.hwnd) return {};
    auto done = on_display<std::monostate>([window](x11::Connection& c) -> Outcome<std::monostate> {
        std::uint64_t target = 0;
        // The id is used again only if it still exists and still belongs to the same pid.
        if (x11::window_facts(c, window.hwnd).exists) {
            auto now = window_info(c, window.hwnd);
            if (now && now->pid == window.pid) target = window.hwnd;
        }
        if (!target) {
            // Closed and reopened, or the id now belongs to another process: the app's
            // first window.
            for (const auto& w : enumerate_app_windows(c))
                if (w.exe == window.exe) {
                    target = w.hwnd;
                    break;
                }
        }
        if (!target) return refuse(computer_error(window.name + " has no open window."));
        if (!focus_window(c, target))
            return refuse(computer_error("Could not bring " + window.name + " to the front."));
        return std::monostate{};
    });
    if (!done) return refuse(done.error());
    // The pause runs on the caller's thread after the worker has replied, so other desktop jobs
    // are not held up by it.
    const auto pause = globals().step_pause;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    return {};
}

}  // namespace vantrel::computer
