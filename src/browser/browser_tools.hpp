// The six built-in browser tools (browser_open, _read, _click, _type, _screenshot, _close)
// over the one DevTools browser of the application, one call at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "browser/approvals.hpp"
#include "browser/approved_origins.hpp"
#include "core/run_context.hpp"
#include "net/http_client.hpp"
#include "rt/cancel.hpp"

namespace vantrel::core {
struct ToolsConfig;
}

namespace vantrel::browser {

inline constexpr const char* kSecretField =
    "That is a password or payment field. Vantrel never types credentials or card details; "
    "ask the user to fill it in themselves.";
inline constexpr const char* kNotTextField = "That element is not a text field";
inline constexpr const char* kPrivateAddressPrefix =
    "Open a local or private address in the browser: ";

// What one call works with beside its arguments.
struct BrowserEnv {
    std::filesystem::path data_dir;   // the profile folder lies under it
    std::filesystem::path workspace;  // screenshots go to its "media" without a working folder
    std::optional<std::filesystem::path> workdir;
    rt::CancelToken cancel;  // the run's: ends the wait for the browser's lock
    ActionApprovals approvals;
    net::Resolver resolve;  // the host lookup of the private-address rule; the system's if empty
    // The conversation's approved local or private origins; null: only this call's own.
    std::shared_ptr<ApprovedOrigins> approved;
    // Addresses taken as public (tests that serve loopback pages as outside sites).
    std::vector<std::string> public_addresses;
};

struct BrowserAnswer {
    std::string text;
    bool is_error = false;
};

BrowserAnswer browser_tool(std::string_view name, const BrowserEnv& env,
                           const core::ToolsConfig& tools, const nlohmann::json& args);

// browser_read's max_chars: 500..60000, 20000 when absent or not a non-negative integer.
std::size_t read_budget(const nlohmann::json& args);

}  // namespace vantrel::browser
