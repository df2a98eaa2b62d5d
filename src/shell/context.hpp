// The application context the shell starts from: identity, windows, policy, assets and
// the permission tables, fixed at build time and assembled once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "shell/assets.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kProductName = "Vantrel";
inline constexpr std::string_view kVersion = "1.0.15";
inline constexpr std::string_view kIdentifier = "kr.quorvane.agent";
inline constexpr std::string_view kDescription =
    "Vantrel: a personal agent for your computer (coding, memory, skills, schedules, Telegram, "
    "Discord, Slack, Signal and email bots)";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "computer-overlay";
inline constexpr std::string_view kDevUrl = "http://localhost:3023/";

// The page policy; the headless back end names 'self' in place of the ipc entries.
inline constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: https:; media-src 'self' data:; font-src 'self' data:; connect-src ipc: "
    "http://ipc.localhost";
std::string headless_csp();

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<core::WindowOptions> windows;  // created at start-up
    std::string csp;
    const AssetTable* assets = nullptr;
    // PNG bytes of the default window icon; none when the table has no icon.
    std::optional<std::string> default_icon_png;
};

// The windows' own origin in the gtk back end; pages may navigate only inside it.
inline constexpr std::string_view kAppOrigin = "vantrel://localhost";
bool is_app_address(std::string_view uri);

// The main window's first-start settings.
core::WindowOptions main_window_options();

Context generated_context(const AssetTable& assets);

}  // namespace vantrel::shell
