// The per-run context every event and approval of a run carries, and the wider context
// every tool call of a run gets.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// The user's MCP servers connected for one run; the MCP layer implements it.
class UserMcpSet {
  public:
    virtual ~UserMcpSet() = default;
};

// Where a run was started from.
enum class OriginKind { AppWindow, Gateway, RemoteControl, Schedule };

// Built once per run and shared read-only by every tool call of the run, also concurrent
// ones. approvals_allowed of the run context is the "attended" flag.
struct ToolContext : RunContext {
    std::string permission_mode = "acceptEdits";  // "acceptEdits", "ask" or "auto"
    std::optional<std::filesystem::path> workdir;
    std::shared_ptr<UserMcpSet> user_mcp;  // null when the run has no user MCP servers
    // The hosted connector's tools of the run: offered name ("quorvane__...", cleaned and
    // cut) to the hosted server's own tool name. Null when none are offered.
    std::shared_ptr<const std::map<std::string, std::string>> connector_tools;
    OriginKind origin = OriginKind::AppWindow;

    bool attended() const { return approvals_allowed; }
    // Chat gateways, remote control and schedules: everything but the app window.
    bool external_origin() const { return origin != OriginKind::AppWindow; }
};

}  // namespace vantrel::core
