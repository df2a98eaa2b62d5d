// DevTools commands on the connected page target: one command at a time, its reply found
// among the messages that arrive and everything else dropped.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::browser {

struct Browser;

// The answer of a DevTools wait that the run's Stop ended.
inline constexpr const char* kBrowserStopped = "Stopped.";

// The reply's "result" (null when it has none), or one of "Browser connection lost:
// {error}", "The browser did not answer {method} in time", "The browser was closed",
// "{method}: {message}", or kBrowserStopped when the browser's cancel token fires while it
// waits (a reply that comes later is dropped by the next call). The caller has the browser
// to itself.
std::expected<nlohmann::json, std::string> cdp_call(Browser& browser, std::string_view method,
                                                    const nlohmann::json& params);

// Runtime.evaluate by value, awaiting promises: the script's value (null for undefined), or
// the first line of its exception, or the call's own failure.
std::expected<nlohmann::json, std::string> cdp_evaluate(Browser& browser, std::string_view script);

// Polls document.readyState every 250 ms until "complete", the limit or the browser's
// cancel token; never fails.
void wait_page_ready(Browser& browser, std::chrono::milliseconds limit);

}  // namespace vantrel::browser
