// How browser calls ask the user: the permission mode in force, the question, and the text
// a refusal answers with. The installer builds it over Core and the run's context; tests
// script it.
#pragma once

#include <functional>
#include <string>

namespace vantrel::browser {

inline constexpr const char* kDeniedText =
    "The user denied this action. Do not retry it; explain what you needed instead.";
inline constexpr const char* kUnattendedText =
    "This action needs approval, and this run is unattended. Skip it and report what you "
    "would have done.";

struct ActionApprovals {
    std::function<std::string()> permission_mode;  // "acceptEdits", "ask" or "auto"
    // (tool name, one-line description); true only when the user approved.
    std::function<bool(const std::string& tool, const std::string& description)> ask_approval;
    bool attended = true;

    std::string denial_text() const { return attended ? kDeniedText : kUnattendedText; }
};

using BridgeApprovals = ActionApprovals;

}  // namespace vantrel::browser
