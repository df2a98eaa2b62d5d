// Asking the user before a tool call runs, and taking the answer.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/run_context.hpp"
#include "rt/cancel.hpp"

namespace vantrel::core {

struct Core;

inline constexpr std::chrono::seconds kApprovalTimeout{600};

// Publishes "approval", waits for an answer, the run's stop or the time-out, then publishes
// "approvalResolved". True only when the user approved. A run without approvals (scheduled)
// gets false at once, with no event. Blocks the calling task.
bool request_approval(Core& core, const RunContext& ctx, std::string_view tool,
                      std::string_view summary, rt::Clock::duration timeout = kApprovalTimeout);

// True when the answer reached a waiting request. With `session_id`, only a request of that
// session is answered (chat gateways, remote control); without, any (the window).
bool answer_approval(Core& core, std::string_view approval_id, bool approved,
                     std::optional<std::string_view> session_id = std::nullopt);

}  // namespace vantrel::core
