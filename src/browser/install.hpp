// Joins the browser layer to the tool registry: the six built-in browser tool bodies, the
// companion browser's tool list, its calls and its idle-task reaper.
#pragma once

#include <memory>
#include <string>

#include "browser/approvals.hpp"
#include "core/run_context.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::browser {

// Once at start, after tools::install_tools.
void install_browser();

// True while a companion-browser connection is open or control.json announces one.
bool bridge_in_use();

// Asking through Core's approvals in the call's run.
ActionApprovals run_approvals(const std::shared_ptr<core::Core>& core,
                              const core::ToolContext& ctx);

// Session deletion: the session's browser choice, the origins approved in it and its
// companion-browser task go.
void forget_browser_state(const std::string& session_id);

}  // namespace vantrel::browser
