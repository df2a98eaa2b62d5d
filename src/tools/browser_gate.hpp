// Which browser a session's browser tools use: decided at the session's first browser call
// (the companion browser when it is in use, else the built-in one) and kept until the run
// ends or the session is deleted. Tools of the other family are refused.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantrel::tools {

enum class BrowserRoute { BuiltIn, Bridge, Refused };

struct BrowserGate {
    BrowserRoute route = BrowserRoute::BuiltIn;
    std::string message;  // Refused: the answer for the agent
};

// `in_use` is asked only when the session has no choice yet and the name does not decide.
BrowserGate gate_browser_tool(const std::string& session_id, std::string_view name,
                              const std::function<bool()>& in_use);

void clear_session_browser_mode(const std::string& session_id);

}  // namespace vantrel::tools
