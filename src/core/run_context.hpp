// The per-run context every event and approval of a run carries.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rt/cancel.hpp"

namespace vantrel::core {

struct AgentEvent;

// Called with (session id, event) for every event of the run, after the window got it.
using EventObserver = std::function<void(const std::string& session_id, const AgentEvent& event)>;

struct RunContext {
    std::string session_id;
    rt::CancelToken cancel;                         // fires when the run is stopped
    std::shared_ptr<const EventObserver> observer;  // chat gateways, remote control; else null
    bool approvals_allowed = true;                  // false for scheduled runs
};

// Told to the model in place of asking when a run is unattended.
inline constexpr const char* kUnattendedApprovalText =
    "This action needs approval, and this run is unattended. Skip it and report what you "
    "would have done.";

}  // namespace vantrel::core
