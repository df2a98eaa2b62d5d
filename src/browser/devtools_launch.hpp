// The built-in browser: finding a Chromium-family program, starting it with a private
// profile and its DevTools server on the loopback, and the one application-wide slot that
// holds it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "browser/fifo_lock.hpp"
#include "net/websocket.hpp"
#include "platform/process.hpp"
#include "rt/cancel.hpp"

namespace vantrel::core {
struct ToolsConfig;
}

namespace vantrel::browser {

namespace fs = std::filesystem;

inline constexpr const char* kChromeDownloadUrl = "https://www.google.com/chrome/";
// Also the answer for a configured path that names no file.
inline constexpr const char* kNoBrowserFound =
    "No Chrome, Edge, Chromium or Brave was found on this computer. Install Google Chrome "
    "(https://www.google.com/chrome/) or set the browser path in Settings → Tools.";
inline constexpr const char* kNoPageOpen = "No browser page is open. Call browser_open first.";
// Set to "1" to start the browser with --no-sandbox (Chromium will not start as root
// without it: tests and CI). Never added on our own.
inline constexpr const char* kNoSandboxVariable = "VANTREL_BROWSER_NO_SANDBOX";
// The cause named when the browser closed at once and Vantrel runs as root without it.
inline constexpr const char* kRootWithoutSandbox =
    "Chromium does not run as root with its sandbox on. Run Vantrel as a normal user, or set "
    "VANTREL_BROWSER_NO_SANDBOX=1 to start the browser with --no-sandbox.";

// One started and connected browser. Dropping it closes the connection and kills the
// browser's process tree.
struct Browser {
    Browser(platform::Process child, std::unique_ptr<net::WebSocket> ws, bool headless)
        : child(std::move(child)), ws(std::move(ws)), headless(headless) {}

    platform::Process child;
    std::unique_ptr<net::WebSocket> ws;  // the page target; declared last so it closes first
    std::atomic<std::uint64_t> next_id{1};
    bool headless = true;
    // How long one DevTools command waits for its reply.
    std::chrono::milliseconds reply_timeout{30000};
    // The Stop of the run whose call holds the browser: it ends that call's DevTools waits and
    // page waits. Each call sets it when it takes the browser from the slot (under its lock).
    rt::CancelToken cancel;
};

// The configured path (trimmed) when it names an existing file; else, when none is
// configured, the first Chromium-family program found in the absolute folders of PATH.
std::optional<fs::path> find_browser_exe(const std::optional<std::string>& configured);
std::optional<fs::path> find_browser_exe(const std::optional<std::string>& configured,
                                         std::string_view path_var);

// Starts and connects a new browser (the slot is not touched). Blocks for at most ~15 s of
// port waiting plus the target lookups; `cancel` (a run's Stop) ends the waits at once with
// kBrowserStopped, and the half-started browser with them.
std::expected<std::unique_ptr<Browser>, std::string> launch_browser(
    const fs::path& data_dir, const core::ToolsConfig& tools, const rt::CancelToken& cancel = {});

// The application's one built-in browser; `browser` is guarded by `lock`, which every user
// holds for its whole operation.
struct BrowserSlot {
    FifoLock lock;
    std::unique_ptr<Browser> browser;
};
BrowserSlot& browser_slot();

// The live browser in the slot (the caller holds the lock): reused while its process runs
// with the same headless setting; otherwise replaced by a new one when launching is
// allowed, else kNoPageOpen.
std::expected<Browser*, std::string> ensure_browser(std::unique_ptr<Browser>& slot,
                                                    const fs::path& data_dir,
                                                    const core::ToolsConfig& tools,
                                                    bool launch_allowed,
                                                    const rt::CancelToken& cancel = {});

// Kills the browser's process unless it has exited, then drops the record.
void end_browser(std::unique_ptr<Browser>& slot);

// At exit: ends the slot's browser and drops it when nobody holds or waits for the slot (a
// held one's process is ended by the exit sweep of every child).
void close_browser_at_exit();

// The tools page's check: a browser of its own (the slot's is ended first) opens a sample
// page; the program's path, or the failure text.
std::expected<std::string, std::string> browser_check(const fs::path& data_dir,
                                                      const core::ToolsConfig& tools,
                                                      const fs::path& exe);

// Pieces of the launch, for tests.
// "exit code: 21", "signal: 9".
std::string early_exit_status(const platform::ExitStatus& status);
// The port on the first line of DevToolsActivePort; none when not (yet) a usable port.
std::optional<std::uint16_t> parse_devtools_port(std::string_view text);
// The webSocketDebuggerUrl of the first "page" entry of /json/list; none when the first
// page entry has none or the body is no list.
std::optional<std::string> page_target_address(const nlohmann::json& list);
// True for "ws://127.0.0.1:..." and "ws://localhost:..." addresses.
bool loopback_debugging_address(std::string_view address);

}  // namespace vantrel::browser
