#include "computer/apps.hpp"

#include "computer/desktop_entry.hpp"
#include "computer/input.hpp"
#include "computer/operating.hpp"
#include "computer/plan.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "computer/backend.hpp"
#include "computer/known_apps.hpp"
#include "computer/launch_command.hpp"
#include "computer/launched.hpp"
#include "computer/screenshot.hpp"
#include "computer/state.hpp"
#include "computer/worker.hpp"
#include "platform/process.hpp"
#include "platform/x11/x11.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRefusedExtensions[] = {
    "bat", "cmd", "ps1", "psm1", "psd1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "msi", "msp",
    "msc", "com", "scr", "cpl", "hta", "reg", "lnk", "url", "pif", "jar", "py", "pyw", "sh",
    "appref-ms", "application", "gadget", "inf", "scf", "settingcontent-ms", "library-ms",
    "search-ms", "diagcab", "dll", "sys",
    // Linux files that are not apps either
    "desktop", "so", "deb", "rpm", "appimage"};

bool forbidden(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    return std::u32string_view(U"\"%&*/:<>?\\^`|").find(cp) != std::u32string_view::npos;
}

std::string not_granted_text(const std::string& name, const std::string& exe) {
    return name + " (" + exe +
           ") is not granted for this conversation. Call "
           "computer_request_access first.";
}

std::string keyboard_text(const std::string& name) {
    return name +
           " is an on-screen keyboard that types into other apps. It cannot be granted. Use "
           "computer_type or computer_key instead.";
}

std::vector<fs::path> data_dirs() {
    std::vector<fs::path> out;
    const char* home_data = std::getenv("XDG_DATA_HOME");
    if (home_data && *home_data && fs::path(home_data).is_absolute())
        out.emplace_back(home_data);
    else if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute())
        out.push_back(fs::path(home) / ".local" / "share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string all = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream in(all);
    for (std::string d; std::getline(in, d, ':');)
        if (!d.empty() && fs::path(d).is_absolute()) out.emplace_back(d);  // relative: skipped
    return out;
}

// What starting `p` runs; none unless it is a launchable file.
std::optional<ResolvedApp> resolved_from_path(const fs::path& p, const std::string& name) {
    if (!is_launchable(p.string())) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    ResolvedApp r;
    r.exe = exe_file_name(real.filename().string());
    r.name = name.empty() ? app_display_name(r.exe) : name;
    r.launch = p.string();
    r.program = real.string();
    return r;
}

bool stop_requested() {
    return globals().interrupted->load();
}

// The operating and takeover checks of opening an app, under the lock.
Done check_may_open(ComputerUseState& state, const std::string& session_id) {
    if (state.operating && *state.operating != session_id)
        return refuse(computer_error(kAnotherOperatingText));
    if (state.operating && stop_requested())
        return refuse(computer_error(ComputerErrorCode::UserInterrupted, kUserInterruptedText));
    return {};
}

void clear_screenshot(const std::string& session_id) {
    auto guard = lock_computer_state();
    guard->record(session_id).last_screenshot.reset();
}

// Focuses the app's first window; none when it has no window.
Outcome<std::optional<bool>> focus_app(const std::string& exe) {
    return on_display<std::optional<bool>>(
        [exe](platform::x11::Connection& c) -> Outcome<std::optional<bool>> {
            for (const auto& w : enumerate_app_windows(c))
                if (w.exe == exe) return std::optional<bool>(focus_window(c, w.hwnd));
            return std::optional<bool>();
        });
}

// The first window of a process the launch started, else the first of the app's exe (an
// app that hands its start over to a copy already running).
Outcome<std::optional<AppWindow>> launched_window(const std::string& exe, const Launch& launch) {
    return on_display<std::optional<AppWindow>>(
        [exe, launch](platform::x11::Connection& c) -> Outcome<std::optional<AppWindow>> {
            std::optional<AppWindow> by_exe;
            for (auto& w : enumerate_app_windows(c)) {
                // A process whose program cannot be read ("pid-N") is not one a grant can name.
                if (!w.exe.starts_with("pid-") && started_by(launch, static_cast<pid_t>(w.pid)))
                    return std::optional(w);
                if (!by_exe && w.exe == exe) by_exe = w;
            }
            return by_exe;
        });
}

Outcome<bool> focus(std::uint64_t window) {
    return on_display<bool>([window](platform::x11::Connection& c) -> Outcome<bool> {
        return focus_window(c, window);
    });
}

// Starts the program in its own session, marked as this launch; it outlives this handle and
// is reaped when it ends.
Outcome<Launch> start_detached(const AppGrant& grant, const std::string& name) {
    platform::ProcessSpec spec;
    spec.argv = {*grant.launch};
    spec.argv.insert(spec.argv.end(), grant.arguments.begin(), grant.arguments.end());
    if (grant.directory) spec.cwd = *grant.directory;
    spec.stdin_io = platform::Io::null;
    spec.stdout_io = platform::Io::null;
    spec.stderr_io = platform::Io::null;
    spec.spare = true;
    auto p = platform::Process::spawn(spec);
    if (!p)
        return refuse(computer_error("Could not start " + name + " (" + p.error().message + ")."));
    p->spare_group();
    Launch launch{p->pid(), p->tree_mark()};
    try {
        std::thread([proc = std::move(*p)]() mutable { (void)proc.wait(); }).detach();
    } catch (const std::system_error&) {
        // Without a reaper the child stays a zombie after it exits; it still runs.
    }
    return launch;
}

// The same command granted twice: the launch, the file it runs, its arguments and folder.
bool same_command(const AppGrant& a, const AppGrant& b) {
    return a.launch == b.launch && a.program == b.program && a.arguments == b.arguments &&
           a.directory == b.directory;
}

// The conversation's grant that covers the app: the one of its exe, or one that followed
// the program its launch started.
const AppGrant* grant_for(const ConversationRecord& record, const ResolvedApp& app) {
    if (auto it = record.grants.find(app.exe);
        it != record.grants.end() && grant_covers(it->second, app))
        return &it->second;
    for (const auto& [exe, g] : record.grants)
        if (g.launcher == app.exe && grant_covers(g, app)) return &g;
    return nullptr;
}

// After its launch brought up a window of another program than the one it was granted as,
// the grant follows that program: its exe, kind and tier, remembering the name it was asked
// for. The tier never rises above the one the user granted. The program itself and
// on-screen keyboards are never granted this way either.
Outcome<AppGrant> follow_grant(const std::string& session_id, const AppGrant& grant,
                               const AppWindow& window) {
    const std::string& exe = window.exe;
    if (exe == grant.exe) return grant;
    if (is_own_app(exe, window.pid))
        return refuse(computer_error("Vantrel app itself cannot be controlled."));
    if (is_on_screen_keyboard(exe)) return refuse(computer_error(keyboard_text(window.name)));
    AppGrant moved = grant;
    moved.exe = exe;
    moved.kind = app_kind(exe);
    moved.tier = std::min(grant.tier, default_tier(moved.kind));
    if (!moved.launcher) moved.launcher = grant.exe;
    auto guard = lock_computer_state();
    auto& grants = guard->record(session_id).grants;
    // The program already holds a grant of its own or one another app's launch moved onto
    // it: that one stays, and this grant stays under the name it was asked for, so each app
    // still opens by the name it was granted as.
    if (auto held = grants.find(exe);
        held != grants.end() && held->second.launcher != moved.launcher)
        return moved;
    if (auto it = grants.find(grant.exe); it != grants.end() && it->second == grant)
        grants.erase(it);
    grants[exe] = moved;
    return moved;
}

}  // namespace

Done validate_app_name(std::string_view raw) {
    const std::string name(util::trim(raw));
    if (name.empty()) return refuse(computer_error("App name is empty."));
    bool refused = name.size() > 120 || !util::utf8_valid(name);
    for (std::size_t i = 0; !refused && i < name.size();)
        if (forbidden(util::utf8_next(name, i))) refused = true;
    if (!refused) {
        if (auto dot = name.rfind('.'); dot != std::string::npos) {
            const std::string ext = util::ascii_lower(util::trim(name.substr(dot + 1)));
            refused = std::ranges::find(kRefusedExtensions, ext) != std::end(kRefusedExtensions);
        }
    }
    if (refused)
        return refuse(computer_error(
            "\"" + name +
            "\" is not an app name. Use the app's name (for example \"Notepad\") or its id from "
            "computer_list_apps, not a path, URL or script."));
    return {};
}

bool is_launchable(std::string_view raw) {
    const std::string launch(util::trim(raw));
    for (const auto& row : known_apps())
        if (row.launch && *row.launch == launch) return true;
    const fs::path p(launch);
    if (!p.is_absolute()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    return ::access(p.c_str(), X_OK) == 0;
}

namespace {

// One desktop entry as the launcher sees it: the first of its id over the data folders.
struct InstalledEntry {
    std::string id;  // without ".desktop"
    fs::path file;
    DesktopEntry entry;
};

std::vector<InstalledEntry> installed_entries() {
    std::vector<InstalledEntry> out;
    std::set<std::string> seen;
    for (const auto& dir : data_dirs()) {
        const fs::path apps = dir / "applications";
        std::error_code ec;
        if (!fs::is_directory(apps, ec)) continue;
        std::vector<std::pair<std::string, fs::path>> files;
        for (fs::recursive_directory_iterator
                 it(apps, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            if (it.depth() > 8) {
                it.disable_recursion_pending();
                continue;
            }
            const fs::path& p = it->path();
            if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            std::string id = p.lexically_relative(apps).replace_extension().generic_string();
            std::ranges::replace(id, '/', '-');
            files.emplace_back(std::move(id), p);
        }
        std::ranges::sort(files);
        for (auto& [id, path] : files) {
            // A folder earlier in the search order hides the same id, an entry that is no
            // application (or was deleted with Hidden) included.
            if (!seen.insert(id).second) continue;
            std::ifstream in(path);
            std::string text;
            text.resize(64 * 1024);
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(in.gcount()));
            if (auto entry = parse_desktop_entry(text))
                out.push_back({std::move(id), path, std::move(*entry)});
        }
    }
    return out;
}

CommandEnvironment command_environment(const DesktopEntry& entry) {
    CommandEnvironment env;
    const char* path = std::getenv("PATH");
    env.path = path ? path : "/usr/local/bin:/usr/bin:/bin";
    if (!entry.directory.empty()) env.directory = entry.directory;
    // What a launched app starts with: this program's environment.
    for (char** v = environ; v && *v; ++v) {
        const std::string_view var = *v;
        env.variables.emplace_back(var.substr(0, var.find('=')));
    }
    return env;
}

// The value of `key` in `[group]` of a key file, read as GLib reads one.
std::optional<std::string> key_file_value(const fs::path& file, std::string_view group,
                                          std::string_view key) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const auto keys = read_key_file(text.str());
    if (!keys) return std::nullopt;
    return key_file_string(keys->find(group, key));
}

// The flatpak installations `flatpak run` looks in, the user's first.
std::vector<fs::path> flatpak_installations(const WindowsProgram::Flatpak& app) {
    std::vector<fs::path> out;
    if (app.user) {
        if (const char* dir = std::getenv("FLATPAK_USER_DIR"); dir && *dir)
            out.emplace_back(dir);
        else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
            out.push_back(fs::path(data) / "flatpak");
        else if (const char* home = std::getenv("HOME"); home && *home)
            out.push_back(fs::path(home) / ".local" / "share" / "flatpak");
    }
    if (app.system) {
        const char* dir = std::getenv("FLATPAK_SYSTEM_DIR");
        out.emplace_back(dir && *dir ? dir : "/var/lib/flatpak");
    }
    return out;
}

// The file of a flatpak app's command in its deployed files: a name is looked up in the
// app's bin folder, a path under /app in its files. A command of the runtime is not read.
std::optional<fs::path> flatpak_program(const WindowsProgram::Flatpak& app,
                                        const std::vector<std::string>& words) {
    for (const auto& installation : flatpak_installations(app)) {
        const fs::path dir = installation / "app" / app.app;
        std::string arch = app.arch, branch = app.branch;
        if (arch.empty() || branch.empty()) {
            // "current" leads to the arch/branch in use.
            std::error_code ec;
            const std::string current = fs::read_symlink(dir / "current", ec).generic_string();
            const auto slash = current.find('/');
            if (ec || slash == std::string::npos) continue;
            if (arch.empty()) arch = current.substr(0, slash);
            if (branch.empty()) branch = current.substr(slash + 1);
        }
        const fs::path active = dir / arch / branch / "active";
        std::string command = words.empty() ? "" : words.front();
        if (command.empty())
            command = key_file_value(active / "metadata", "Application", "command").value_or("");
        if (command.empty()) continue;
        fs::path file;
        if (command.starts_with("/app/"))
            file = active / "files" / command.substr(5);
        else if (command.find('/') == std::string::npos)
            file = active / "files" / "bin" / command;
        else
            continue;
        std::error_code ec;
        const fs::path real = fs::canonical(file, ec);
        if (!ec && is_launchable(real.string())) return real;
    }
    return std::nullopt;
}

// The file whose windows a command opens.
std::optional<fs::path> windows_program_file(const WindowsProgram& w) {
    if (w.flatpak) return flatpak_program(*w.flatpak, w.words);
    const std::string& p = w.words.front();
    std::optional<fs::path> file;
    if (p.find('/') == std::string::npos) {
        if (auto found = lookup_program(p, w.path, w.directory)) file = fs::path(*found);
    } else if (p.starts_with("/"))
        file = fs::path(p);
    else if (w.directory && w.directory->starts_with("/"))
        file = fs::path(*w.directory) / p;
    if (!file || !is_launchable(file->string())) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::canonical(*file, ec);
    if (ec) return std::nullopt;
    return real;
}

// How the windows' program is known by name before it runs: its file name, or for an
// interpreter the script it runs, as a window's process is named.
std::string windows_program_name(const WindowsProgram& w) {
    if (w.words.empty()) return "";
    return exe_identity(w.words.front(), w.words);
}

// What an entry starts: its command, the file its first word was found as, and the program
// whose windows that opens.
struct EntryStart {
    std::vector<std::string> argv;
    fs::path launch;
    WindowsProgram owner;
};

std::optional<EntryStart> entry_start(const InstalledEntry& e,
                                      const std::vector<std::string>& languages,
                                      bool* no_terminal = nullptr) {
    EntryStart start;
    auto argv = entry_command(e.entry, languages, e.file.string(), &start.launch, no_terminal);
    if (!argv) return std::nullopt;
    const CommandEnvironment env = command_environment(e.entry);
    // In a terminal the windows are the terminal's, and the line it runs is read all the
    // same: a grant of the terminal must not start what a line outside the reading runs.
    if (e.entry.terminal && !windows_program({argv->begin() + 2, argv->end()}, env))
        return std::nullopt;
    auto owner = windows_program(*argv, env);
    if (!owner) return std::nullopt;
    start.argv = std::move(*argv);
    start.owner = std::move(*owner);
    return start;
}

std::optional<ResolvedApp> resolve_entry(const InstalledEntry& e,
                                         const std::vector<std::string>& languages,
                                         const EntryStart& start) {
    const std::string shown = shown_name(e.entry, languages);
    // The working folder must be there, or the launch fails.
    std::error_code ec;
    if (!e.entry.directory.empty() &&
        (!fs::path(e.entry.directory).is_absolute() || !fs::is_directory(e.entry.directory, ec)))
        return std::nullopt;
    // A path must also be launchable as opening the app reads it (blanks trimmed).
    if (start.argv.front().find('/') != std::string::npos && !is_launchable(start.argv.front()))
        return std::nullopt;
    const auto file = windows_program_file(start.owner);
    if (!file) return std::nullopt;
    ResolvedApp r;
    std::vector<std::string> words = start.owner.words;
    if (words.empty()) words.push_back(file->string());
    words.front() = file->string();
    r.exe = exe_identity(file->string(), words);
    r.name = shown.empty() ? app_display_name(r.exe) : shown;
    r.launch = start.launch.string();
    r.program = file->string();
    r.arguments.assign(start.argv.begin() + 1, start.argv.end());
    if (!e.entry.directory.empty()) r.directory = e.entry.directory;
    return r;
}

}  // namespace

std::optional<ResolvedApp> find_installed_app(std::string_view raw, std::string* refusal) {
    const std::string name(util::trim(raw));
    if (!validate_app_name(name)) return std::nullopt;
    const std::string wanted = util::to_lower(name);
    const auto entries = installed_entries();
    const auto languages = user_languages();
    // The first entry of the name that needs a terminal where none is installed.
    std::optional<std::string> without_terminal;
    auto start_of = [&](const InstalledEntry& e) {
        bool no_terminal = false;
        auto start = entry_start(e, languages, &no_terminal);
        if (no_terminal && !without_terminal) {
            const std::string shown = shown_name(e.entry, languages);
            without_terminal = shown.empty() ? name : shown;
        }
        return start;
    };
    // A matching entry with what it starts, handed on to its resolution.
    using Match = std::function<std::optional<EntryStart>(const InstalledEntry&)>;
    const Match by_id = [&](const InstalledEntry& e) -> std::optional<EntryStart> {
        if (util::to_lower(e.id) != wanted) return std::nullopt;
        return start_of(e);
    };
    const Match by_name = [&](const InstalledEntry& e) -> std::optional<EntryStart> {
        if (e.entry.no_display) return std::nullopt;
        if (util::to_lower(shown_name(e.entry, languages)) != wanted &&
            util::to_lower(e.entry.name.value_or("")) != wanted)
            return std::nullopt;
        return start_of(e);
    };
    // The windows of an entry that runs in a terminal are the terminal's: asking for the
    // terminal does not mean that entry.
    const Match by_program = [&](const InstalledEntry& e) -> std::optional<EntryStart> {
        if (e.entry.no_display || e.entry.terminal) return std::nullopt;
        auto start = entry_start(e, languages);
        if (!start || util::to_lower(windows_program_name(start->owner)) != wanted)
            return std::nullopt;
        return start;
    };
    for (const Match* match : {&by_id, &by_name, &by_program})
        for (const auto& e : entries)
            if (const auto start = (*match)(e))
                if (auto r = resolve_entry(e, languages, *start)) return r;
    if (refusal && without_terminal)
        *refusal = *without_terminal +
                   " runs in a terminal, and no terminal program is installed to open it in. "
                   "Ask the user to open it.";
    return std::nullopt;
}

bool grant_covers(const AppGrant& grant, const ResolvedApp& app) {
    if (!app.launch) return true;
    return grant.launch == app.launch && grant.arguments == app.arguments &&
           grant.directory == app.directory && grant.program == app.program;
}

Outcome<ResolvedApp> resolve_app_name(std::string_view raw, const std::vector<AppWindow>& windows) {
    const std::string name(util::trim(raw));
    if (auto row = lookup_known_app(name)) {
        ResolvedApp r{row->exe, row->name, std::nullopt, std::nullopt, {}, std::nullopt};
        // The launch program as the desktop finds it, and the file that runs.
        if (row->launch)
            if (auto p = platform::find_program(*row->launch))
                if (auto found = resolved_from_path(*p, row->name)) {
                    r.launch = found->launch;
                    r.program = found->program;
                }
        return r;
    }
    const std::string lower = util::to_lower(name);
    const std::string exe_name = lower.ends_with(".exe") ? lower : lower + ".exe";
    for (const auto& w : windows)
        if (w.exe == lower || w.exe == exe_name || util::to_lower(w.name) == lower)
            return ResolvedApp{w.exe, w.name, std::nullopt, std::nullopt, {}, std::nullopt};
    std::string refusal;
    if (auto installed = find_installed_app(name, &refusal)) return *installed;
    if (!refusal.empty()) return refuse(computer_error(refusal));
    return refuse(computer_error("Could not find an app named \"" + name +
                                 "\". Call computer_list_apps to see running apps, or ask the "
                                 "user to open it."));
}

namespace {

// The app a name asks to be granted: resolved, and neither this program nor an on-screen
// keyboard.
Outcome<ResolvedApp> grantable_app(const std::string& name, const std::vector<AppWindow>& windows) {
    if (auto ok = validate_app_name(name); !ok) return refuse(ok.error());
    auto app = resolve_app_name(name, windows);
    if (!app) return refuse(app.error());
    std::optional<std::uint32_t> pid;
    for (const auto& w : windows)
        if (w.exe == app->exe) {
            pid = w.pid;
            break;
        }
    if (is_own_app(app->exe, pid))
        return refuse(computer_error("Vantrel app itself cannot be granted."));
    if (is_on_screen_keyboard(app->exe)) return refuse(computer_error(keyboard_text(app->name)));
    return app;
}

}  // namespace

Outcome<std::vector<AppGrant>> validate_app_grants(const std::vector<std::string>& names) {
    if (names.empty()) return refuse(computer_error("apps is empty."));
    auto windows = request_app_windows();
    if (!windows) return refuse(windows.error());
    std::vector<AppGrant> out;
    for (const auto& name : names) {
        auto app = grantable_app(name, *windows);
        if (!app) return refuse(app.error());
        if (std::ranges::find(out, app->exe, &AppGrant::exe) != out.end()) continue;
        const AppKind kind = app_kind(app->exe);
        out.push_back({app->name, app->exe, kind, default_tier(kind), app->launch, app->program,
                       app->arguments, app->directory});
    }
    return out;
}

Done check_app_granted(const std::string& session_id, const std::string& name) {
    auto windows = request_app_windows();
    if (!windows) return refuse(windows.error());
    auto app = grantable_app(name, *windows);
    if (!app) return refuse(app.error());
    {
        auto guard = lock_computer_state();
        if (const ConversationRecord* record = guard->find(session_id);
            record && grant_for(*record, *app))
            return {};
    }
    return refuse(
        computer_error(ComputerErrorCode::AppNotGranted, not_granted_text(app->name, app->exe)));
}

void store_grants(const std::string& session_id, const std::vector<AppGrant>& grants) {
    auto guard = lock_computer_state();
    auto& record = guard->record(session_id);
    for (const auto& g : grants) {
        if (is_own_app(g.exe, std::nullopt) || is_on_screen_keyboard(g.exe)) continue;
        AppGrant stored = g;
        stored.exe = util::ascii_lower(g.exe);
        stored.kind = app_kind(g.exe);
        stored.tier = default_tier(stored.kind);
        // Asked for again after its launch showed which program it starts: the grant that
        // follows that program stays, and nothing is granted as the launcher again.
        const bool followed = std::ranges::any_of(record.grants, [&](const auto& kv) {
            return kv.second.launcher == stored.exe && same_command(kv.second, stored);
        });
        if (!followed) record.grants[stored.exe] = std::move(stored);
    }
}

std::vector<AppGrant> conversation_grants(const std::string& session_id) {
    auto guard = lock_computer_state();
    std::vector<AppGrant> out;
    if (const auto* record = guard->find(session_id))
        for (const auto& [key, g] : record->grants) out.push_back(g);
    return out;
}

Outcome<AppList> list_apps() {
    const std::uint32_t own = globals().own_pid;
    auto windows = request_app_windows();
    if (!windows) return refuse(windows.error());
    AppList list;
    for (auto& w : *windows) {
        if (w.pid == own) continue;
        ListedApp a;
        a.exe = std::move(w.exe);
        a.name = std::move(w.name);
        a.hwnd = w.hwnd;
        a.pid = w.pid;
        a.elevated = w.elevated;
        a.title = std::move(w.title);
        a.kind = app_kind(a.exe);
        a.tier = default_tier(a.kind);
        list.apps.push_back(std::move(a));
    }
    auto front = front_window();
    if (!front) return refuse(front.error());
    if (*front && (*front)->pid != own) list.frontmost = **front;
    return list;
}

Outcome<AppGrant> open_app(const std::string& session_id, const std::string& name,
                           const rt::CancelToken& cancel) {
    {
        auto guard = lock_computer_state();
        if (auto ok = check_may_open(guard.state, session_id); !ok) return refuse(ok.error());
    }
    // Resolution asks the worker and may read files: never under the state lock.
    auto windows = request_app_windows();
    if (!windows) return refuse(windows.error());
    if (auto ok = validate_app_name(name); !ok) return refuse(ok.error());
    auto app = resolve_app_name(name, *windows);
    if (!app) return refuse(app.error());
    if (is_own_app(app->exe, std::nullopt))
        return refuse(computer_error("Vantrel app itself cannot be controlled."));
    if (is_on_screen_keyboard(app->exe)) return refuse(computer_error(keyboard_text(app->name)));
    AppGrant grant;
    {
        auto guard = lock_computer_state();
        if (auto ok = check_may_open(guard.state, session_id); !ok) return refuse(ok.error());
        const ConversationRecord* record = guard->find(session_id);
        // Another name for the same program (a link to it, another launch path) asks again.
        const AppGrant* found = record ? grant_for(*record, *app) : nullptr;
        if (!found)
            return refuse(computer_error(ComputerErrorCode::AppNotGranted,
                                         not_granted_text(app->name, app->exe)));
        grant = *found;
    }
    const std::string cannot_front = "Could not bring " + app->name + " to the front.";
    auto focused = focus_app(grant.exe);
    if (!focused) return refuse(focused.error());
    if (*focused) {
        if (!**focused) return refuse(computer_error(cannot_front));
        clear_screenshot(session_id);
        return grant;
    }
    // Only the granted path, and only while it still is the granted file.
    if (!app->launch || !is_launchable(*app->launch) || grant.launch != app->launch)
        return refuse(computer_error(app->name +
                                     " is not running and Vantrel cannot start it. Ask the user "
                                     "to open it."));
    auto launch = start_detached(grant, app->name);
    if (!launch) return refuse(launch.error());
    // From here the desktop changed: whatever happens, the last screenshot is stale.
    clear_screenshot(session_id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < deadline) {
        // A stop ends the wait at once; the app keeps starting, as one started from a menu.
        const bool cancelled = cancel.wait_until(rt::after(std::chrono::milliseconds(250)));
        if (stop_requested())
            return refuse(computer_error(ComputerErrorCode::UserInterrupted, kUserInterruptedText));
        if (cancelled) return refuse(computer_error(AppError::cancelled().message));
        auto window = launched_window(grant.exe, *launch);
        if (!window) return refuse(window.error());
        if (!*window) continue;
        auto followed = follow_grant(session_id, grant, **window);
        if (!followed) return refuse(followed.error());
        auto front = focus((*window)->hwnd);
        if (!front) return refuse(front.error());
        if (!*front) return refuse(computer_error(cannot_front));
        return *followed;
    }
    return refuse(computer_error(app->name +
                                 " was started, but no window of it came up within 8 seconds. "
                                 "Take a screenshot to see what happened."));
}

AccessStatus access_status() {
    AccessStatus s;
    auto probe =
        on_display<AccessStatus>([](platform::x11::Connection& c) -> Outcome<AccessStatus> {
            AccessStatus a;
            a.supported = true;
            a.screen_recording = platform::x11::capture(c, 0, 0, 1, 1).has_value();
            a.input_monitoring = platform::x11::can_select_raw_input(c);
            return a;
        });
    if (!probe) return s;
    s = *probe;
    s.accessibility = platform::x11::accessibility_bus_answers();
    return s;
}

void install_x11_backend() {
    Backend b;
    b.take_screenshot = take_screenshot;
    b.list_apps = list_apps;
    b.front_window = front_window;
    b.bring_app_to_front = bring_app_to_front;
    b.open_app = open_app;
    b.validate_grant_request = [](const std::string&, const std::vector<std::string>& names) {
        return validate_app_grants(names);
    };
    b.check_app_granted = check_app_granted;
    b.store_grants = store_grants;
    b.conversation_grants = conversation_grants;
    b.app_kind = [](const std::string& exe) { return app_kind(exe); };
    b.own_exe_name = [] { return globals().own_exe_name; };
    b.forget_conversation = forget_conversation_state;
    b.access_status = access_status;
    b.begin_operating = begin_operating;
    b.end_operating = end_operating;
    b.request_computer_stop = request_computer_stop;
    b.set_watch_paused = set_watch_paused;
    b.install_control_listener = install_control_listener;
    b.follow_tool_group = follow_computer_group;
    b.quit = restore_accessibility_at_quit;
    b.execute_computer_action = [](const std::string& id,
                                   const ComputerAction& a) -> Outcome<ActionPlan> {
        if (auto problem = platform::x11::session_problem()) return refuse(no_desktop(*problem));
        return execute_computer_action(id, a);
    };
    b.computer_operate_step = [](const std::string& id, const ComputerAction& a) -> Done {
        if (auto problem = platform::x11::session_problem()) return refuse(no_desktop(*problem));
        return computer_operate_step(id, a);
    };
    install_backend(std::move(b));
}

}  // namespace vantrel::computer
