/*
 * Finds a Chromium-family program, starts it on a private profile and connects to one of its pages
 * over a loopback WebSocket. A launch runs in a fixed order: clear the old port file, end a
 * browser left on the profile, spawn, wait for the new port file, ask the HTTP endpoint for a
 * page, then connect. The running browser lives in one process-wide slot guarded by a lock;
 * ensure_browser reuses or replaces it and expects its caller to hold that lock. Failures come
 * back as text, and a cancelled run ends the waits with kBrowserStopped.
 */
#include "browser/devtools_launch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/devtools_scripts.hpp"
#include "browser/devtools_session.hpp"
#include "core/settings.hpp"
#include "net/http_client.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Program names before folders: a Chrome anywhere on PATH wins over a Chromium.
constexpr const char* kProgramNames[] = {
    "google-chrome-stable", "google-chrome", "microsoft-edge-stable", "microsoft-edge", "chromium",
    "chromium-browser",     "brave-browser",
};

constexpr const char* kCheckPage =
    "data:text/html,<title>Vantrel</title><h1>Browser check</h1><button>OK</button>";

bool existing_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links; a folder does not count
}

// A file that cannot be opened gives nullopt, which the polling in launch_browser takes as not
// written yet.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only the exact value "1" counts; unset or "true" adds no switch.
bool no_sandbox_asked() {
    const char* v = std::getenv(kNoSandboxVariable);
    return v && std::string_view(v) == "1";
}

// Why a browser that closed at once did so: as root without the switch, Chromium refuses to
// start with its sandbox, whatever the profile.
std::string early_exit_text(const platform::ExitStatus& status) {
    const std::string head =
        "The browser closed right after starting (" + early_exit_status(status) + "). ";
    if (::geteuid() == 0 && !no_sandbox_asked()) return head + kRootWithoutSandbox;
    return head + "If this profile is in use by another window, close it, or try again.";
}

// Port 0 lets the browser pick a free port, which it writes to DevToolsActivePort in the profile,
// where launch_browser reads it. The --user-data-dir argument must keep the exact form that
// end_stale_browser compares with, or a leftover browser is no longer recognised.
std::vector<std::string> launch_args(const fs::path& exe, const fs::path& profile, bool headless) {
    std::vector<std::string> argv = {
        exe.string(),
        "--remote-debugging-port=0",
        "--remote-debugging-address=127.0.0.1",
        "--user-data-dir=" + profile.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-sync",
        "--disable-features=Translate,OptimizationHints,MediaRouter",
        "--window-size=1280,900",
    };
    if (no_sandbox_asked()) argv.push_back("--no-sandbox");
    if (headless) {
        argv.push_back("--headless=new");
        argv.push_back("--hide-scrollbars");
        argv.push_back("--mute-audio");
    }
    argv.push_back("about:blank");
    return argv;
}

// The spawn error's own text, without the program name it starts with.
std::string os_text(const AppError& e, const std::string& program) {
    const std::string prefix = program + ": ";
    if (e.message.starts_with(prefix)) return e.message.substr(prefix.size());
    return e.message;
}

// A browser that a run of the application left behind (it crashed or was killed while the
// browser ran) still holds the profile, and a new one on it would close at once. The
// profile's lock names its holder ("<host>-<pid>"); when that is a browser of this computer
// started on this very profile, and no child this run holds, it is ended, with what it
// started, before the launch.
void end_stale_browser(const fs::path& profile, const rt::CancelToken& cancel) {
    std::error_code ec;
    // The link's target is plain text, not a real path, so the link is read and not followed. With
    // no link to read there is no holder to end.
    const fs::path target = fs::read_symlink(profile / "SingletonLock", ec);
    if (ec) return;
    const std::string holder = target.string();
    // The last dash is the separator, since host names may hold dashes: "my-host-4242" gives host
    // "my-host" and pid 4242.
    const auto dash = holder.rfind('-');
    if (dash == std::string::npos) return;
    // The buffer is zeroed and its last byte kept back, so the name stays terminated. A lock from
    // another host is left alone, as its pid means nothing here.
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0 || holder.substr(0, dash) != host) return;
    pid_t pid = 0;
    const auto digits = std::string_view(holder).substr(dash + 1);
    auto [end, perr] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The digits must be used up to the end and give a positive number: "42x" and "0" both stop
    // here, before any process is touched.
    if (perr != std::errc() || end != digits.data() + digits.size() || pid <= 0) return;
    const std::string own = "--user-data-dir=" + profile.string();
    (void)platform::end_foreign_tree(
        pid,
        [&](pid_t p) {
            // The system may have given the pid to another program since the crash, so the process
            // must carry this exact profile argument to count as the stale browser.
            const auto args = platform::process_arguments(p);
            return std::find(args.begin(), args.end(), own) != args.end();
        },
        rt::after(5s), &cancel);
}

// Asks for the page list up to 30 times, 200 ms apart, since the server may not answer or list a
// page right after its port appears. A failed request, an unreadable body and a list without a
// usable page each lead to another try. When the tries run out, it has the browser open a blank
// page and takes that page's address.
std::expected<std::string, std::string> find_target(const net::HttpClient& client,
                                                    std::uint16_t port,
                                                    const rt::CancelToken& cancel) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (int attempt = 0; attempt < 30; ++attempt) {
        if (attempt > 0 && !rt::sleep_for(200ms, cancel))
            return std::unexpected(std::string(kBrowserStopped));
        net::HttpClientRequest req;
        req.url = base + "/json/list";
        req.cancel = cancel;
        auto res = client.send(std::move(req));
        // Tested before the result, so a request cut short by the Stop is reported as a stop and
        // not as a network error.
        if (cancel.cancelled()) return std::unexpected(std::string(kBrowserStopped));
        if (!res) continue;
        auto list = util::parse_json(res->body);
        if (!list) continue;
        if (auto address = page_target_address(*list)) return *address;
    }
    net::HttpClientRequest req;
    req.method = "PUT";
    req.url = base + "/json/new?about:blank";
    req.cancel = cancel;
    auto res = client.send(std::move(req));
    if (cancel.cancelled()) return std::unexpected(std::string(kBrowserStopped));
    if (!res) return std::unexpected(res.error().message);
    auto page = util::parse_json(res->body);
    if (!page) return std::unexpected(page.error().message);
    if (page->is_object()) {
        auto it = page->find("webSocketDebuggerUrl");
        if (it != page->end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(std::string("The browser has no page to control"));
}

}  // namespace

std::optional<fs::path> find_browser_exe(const std::optional<std::string>& configured,
                                         std::string_view path_var) {
    // A blank setting counts as none and falls through to the PATH search.
    if (configured) {
        const std::string path(util::trim(*configured));
        if (!path.empty()) {
            if (existing_file(path)) return fs::path(path);
            return std::nullopt;  // never replaced by a browser found elsewhere
        }
    }
    for (const char* name : kProgramNames)
        if (auto found = platform::find_program(name, path_var)) return found;
    return std::nullopt;
}

std::optional<fs::path> find_browser_exe(const std::optional<std::string>& configured) {
    // An unset variable gives a null pointer, from which a string_view must not be built.
    const char* path = std::getenv("PATH");
    return find_browser_exe(configured, path ? path : "");
}

// A signal goes before a code; with neither present the text is "exit code: 0".
std::string early_exit_status(const platform::ExitStatus& status) {
    if (status.signal) return "signal: " + std::to_string(*status.signal);
    return "exit code: " + std::to_string(status.code.value_or(0));
}

// Reads the first line alone: "9222\n/devtools/browser/..." gives 9222. The line must be a whole
// number from 1 to 65535; 70000 overflows the 16-bit type, so from_chars reports an error and the
// result is nullopt.
std::optional<std::uint16_t> parse_devtools_port(std::string_view text) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos && text.empty()) return std::nullopt;
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim(line);
    // from_chars takes no plus sign, so one is dropped first: "+9222" reads as 9222.
    if (line.starts_with('+')) line.remove_prefix(1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
    if (ec != std::errc() || end != line.data() + line.size() || line.empty() || port == 0)
        return std::nullopt;
    return port;
}

// Entries of other types are passed over, and the first page entry decides: without an address of
// its own the result is nullopt even if a later page has one, and find_target then asks again.
std::optional<std::string> page_target_address(const json& list) {
    if (!list.is_array()) return std::nullopt;
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        auto type = entry.find("type");
        if (type == entry.end() || !type->is_string() || type->get<std::string>() != "page")
            continue;
        auto ws = entry.find("webSocketDebuggerUrl");
        if (ws == entry.end() || !ws->is_string()) return std::nullopt;
        return ws->get<std::string>();
    }
    return std::nullopt;
}

bool loopback_debugging_address(std::string_view address) {
    return address.size() >= 15 &&
           (address.starts_with("ws://127.0.0.1:") || address.starts_with("ws://localhost:"));
}

std::expected<std::unique_ptr<Browser>, std::string> launch_browser(const fs::path& data_dir,
                                                                    const core::ToolsConfig& tools,
                                                                    const rt::CancelToken& cancel) {
    auto exe = find_browser_exe(tools.browser_path);
    if (!exe) return std::unexpected(std::string(kNoBrowserFound));

    // Absolute, because the path goes to another process on its command line and end_stale_browser
    // later looks for the same text there.
    const fs::path profile = fs::absolute(data_dir / "browser-profile");
    std::error_code ec;
    fs::create_directories(profile, ec);
    if (ec) return std::unexpected(ec.message());
    // The profile keeps cookies and saved logins: this user's only.
    ::chmod(profile.c_str(), 0700);
    const fs::path port_file = profile / "DevToolsActivePort";
    // A port file from an earlier run would be taken for the new browser's and lead to a dead
    // port, so it goes before the spawn.
    fs::remove(port_file, ec);
    end_stale_browser(profile, cancel);
    if (cancel.cancelled()) return std::unexpected(std::string(kBrowserStopped));

    platform::ProcessSpec spec;
    spec.argv = launch_args(*exe, profile, tools.browser_headless);
    spec.stdin_io = platform::Io::null;
    spec.stdout_io = platform::Io::null;
    spec.stderr_io = platform::Io::null;
    auto child = platform::Process::spawn(spec);
    if (!child)
        return std::unexpected("Could not start " + exe->string() + ": " +
                               os_text(child.error(), spec.argv[0]));
    // From here on `child` dies with this frame on every failure (kill-on-drop).

    std::optional<std::uint16_t> port;
    // 150 tries 100 ms apart make about 15 s. Early on the file may be absent or empty, which
    // leaves port unset. An exit of the child ends the wait at once, with the likely cause in the
    // text.
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (auto text = read_text(port_file)) port = parse_devtools_port(*text);
        if (port) break;
        if (auto exited = child->try_wait()) return std::unexpected(early_exit_text(*exited));
        if (!rt::sleep_for(100ms, cancel)) return std::unexpected(std::string(kBrowserStopped));
    }
    if (!port)
        return std::unexpected(std::string("The browser did not open its debugging port in time"));

    net::HttpClientOptions opts;
    // This limit holds for each request, so the retries in find_target can add up to more.
    opts.timeout = 5s;
    opts.proxy_from_environment = false;  // the loopback, never through a proxy
    const net::HttpClient client(opts);
    auto address = find_target(client, *port, cancel);
    if (!address) return std::unexpected(address.error());
    // The address is text from the HTTP reply, so it is checked before a connection is made to it.
    if (!loopback_debugging_address(*address))
        return std::unexpected(std::string("Unexpected debugging address"));

    auto ws = net::WebSocket::connect(*address);
    if (!ws) return std::unexpected("Could not connect to the browser: " + ws.error().message);
    // The Browser takes over the process and the connection, so leaving this frame no longer ends
    // the child.
    return std::make_unique<Browser>(std::move(*child), std::move(*ws), tools.browser_headless);
}

// The static is built on first use, which the language guards against two threads at once, and
// each caller gets the same object.
BrowserSlot& browser_slot() {
    static BrowserSlot slot;
    return slot;
}

// The slot is emptied before the teardown, so it does not point at a browser that is being ended.
// An empty slot is left as it is.
void end_browser(std::unique_ptr<Browser>& slot) {
    std::unique_ptr<Browser> gone = std::move(slot);
    if (!gone) return;
    if (!gone->child.try_wait()) gone->child.kill_tree();
    gone.reset();
}

std::expected<Browser*, std::string> ensure_browser(std::unique_ptr<Browser>& slot,
                                                    const fs::path& data_dir,
                                                    const core::ToolsConfig& tools,
                                                    bool launch_allowed,
                                                    const rt::CancelToken& cancel) {
    // An empty try_wait means that the process still runs. The headless mode is fixed by the
    // launch arguments, so a changed setting needs a new browser.
    if (slot && !slot->child.try_wait() && slot->headless == tools.browser_headless)
        return slot.get();
    // This happens even when launching is not allowed: a dead or mismatched browser is dropped and
    // the caller gets kNoPageOpen. It also frees the profile for the launch below.
    end_browser(slot);
    if (!launch_allowed) return std::unexpected(std::string(kNoPageOpen));
    auto launched = launch_browser(data_dir, tools, cancel);
    if (!launched) return std::unexpected(launched.error());
    slot = std::move(*launched);
    // The pointer is borrowed from the slot and ends with the slot's browser, so it must not be
    // used after the lock is released.
    return slot.get();
}

void close_browser_at_exit() {
    auto& s = browser_slot();
    FifoGuard guard(s.lock);
    // A browser call under way keeps the record; its process tree has been ended with every
    // other child already (the exit sweep), so the profile is free for the next start.
    if (!guard.try_acquire()) return;
    end_browser(s.browser);
}

// Holds the slot's lock for the whole check, because the test browser runs on the same profile as
// the slot's. The program started is the one launch_browser finds from tools; exe only supplies
// the text returned on success.
std::expected<std::string, std::string> browser_check(const fs::path& data_dir,
                                                      const core::ToolsConfig& tools,
                                                      const fs::path& exe) {
    auto& s = browser_slot();
    FifoGuard guard(s.lock);
    guard.acquire(rt::CancelToken());
    end_browser(s.browser);
    auto launched = launch_browser(data_dir, tools);
    if (!launched) return std::unexpected(launched.error());
    std::unique_ptr<Browser> test = std::move(*launched);
    if (auto nav = cdp_call(*test, "Page.navigate", {{"url", kCheckPage}}); !nav)
        return std::unexpected(nav.error());
    wait_page_ready(*test, 10s);
    auto value = cdp_evaluate(*test, snapshot_script(std::nullopt, 500));
    // Ended before the value is examined, so the returns below need no cleanup. The earlier return
    // on a failed navigation leaves that to the unique_ptr.
    end_browser(test);
    if (!value) return std::unexpected(value.error());
    auto text = page_snapshot_text(*value);
    if (!text) return std::unexpected(text.error());
    // The title is "Vantrel", so these words can only come from the heading, which shows that the
    // page's text was read.
    if (text->find("Browser check") == std::string::npos)
        return std::unexpected("The page did not load as expected: " + *text);
    return exe.string();
}

}  // namespace vantrel::browser
