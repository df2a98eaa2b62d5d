// One bridged browser tool call from start to end: the connection (opened and greeted when
// none is open), the session's browser task, a recipe to show, the approvals, the time-out
// and the answers about finished tasks and demanded approvals.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "browser/approvals.hpp"
#include "browser/bridge_catalogue.hpp"
#include "browser/bridge_state.hpp"
#include "rt/cancel.hpp"

namespace vantrel::browser {

// Our identity in the greeting: {"kind","name","version"}.
nlohmann::json bridge_client_identity();

// The open connection, or a new one opened, greeted and put into the slot.
BridgeResult<std::shared_ptr<BridgeConnection>> ensure_bridge_connection(BridgeState& state);

// Never fails: every failure is an output with is_error set.
BridgeToolOutput bridge_tool_call(const std::string& session_id, const std::string& session_title,
                                  const std::string& tool_name, const BridgeApprovals& approvals,
                                  BridgeState& state, const nlohmann::json& arguments,
                                  const rt::CancelToken& cancel);

// run_steps steps get the task id in their args (and lose approvalId); the call's own
// "taskId" is set in every case.
void set_bridge_task_arg(nlohmann::json& args, std::string_view bridge_tool,
                         const std::string& task_id);

}  // namespace vantrel::browser
