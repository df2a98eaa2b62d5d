/*
 * Connects browser code to the tool registry through callbacks. Installing registers one shared
 * body under several tool names and hands over a set of provider functions for the bridge. When a
 * tool runs, its call context is turned into what the browser layer takes, and the answer is
 * turned back into the registry's output type. Both kinds of call get their approval callbacks
 * from the same helper, while the bridge's state is one shared object reached through
 * bridge_state().
 */
#include "browser/install.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "browser/approved_origins.hpp"
#include "browser/bridge_call.hpp"
#include "browser/bridge_discovery.hpp"
#include "browser/bridge_tasks.hpp"
#include "browser/browser_tools.hpp"
#include "core/approvals.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "tools/approval.hpp"
#include "tools/browser_gate.hpp"
#include "tools/providers.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::browser {
namespace {

// Installing walks this list, so a name missing here gets no body registered.
constexpr const char* kBuiltinTools[] = {"browser_open", "browser_read",       "browser_click",
                                         "browser_type", "browser_screenshot", "browser_close"};

model::ToolOutput builtin_body(const std::string& name, const nlohmann::json& args,
                               const tools::CallContext& cctx) {
    BrowserEnv env;
    // A call without a Core takes the workspace's parent as the data directory.
    env.data_dir = cctx.core ? cctx.core->data_dir : cctx.workspace.parent_path();
    env.workspace = cctx.workspace;
    env.workdir = cctx.run.workdir;
    env.cancel = cctx.run.cancel;
    env.approvals = run_approvals(cctx.core, cctx.run);
    env.approved = session_origins(cctx.run.session_id);
    BrowserAnswer answer = browser_tool(name, env, cctx.settings.tools, args);
    return {std::move(answer.text), {}, answer.is_error};
}

tools::BridgedOutput bridged(const std::shared_ptr<core::Core>& core, const core::ToolContext& ctx,
                             const std::string& title, const std::string& name,
                             const store::JsonValue& args) {
    // The approvals built here refer to ctx, which outlives this call.
    BridgeToolOutput out = bridge_tool_call(ctx.session_id, title, name, run_approvals(core, ctx),
                                            bridge_state(), *args, ctx.cancel);
    tools::BridgedOutput result{std::move(out.text), {}, out.is_error};
    for (auto& image : out.images)
        result.images.push_back({std::move(image.media_type), std::move(image.bytes)});
    return result;
}

}  // namespace

bool bridge_in_use() {
    auto& state = bridge_state();
    // An open connection settles the answer, so the control file is read only without one.
    if (bridge_connection(state)) return true;
    return read_control_file(state).has_value();
}

// The callbacks share ownership of core but hold ctx by reference, so the result must not outlive
// ctx. Whether the run is attended is fixed here, while the permission mode is looked up anew at
// each call.
ActionApprovals run_approvals(const std::shared_ptr<core::Core>& core,
                              const core::ToolContext& ctx) {
    ActionApprovals a;
    a.attended = ctx.attended();
    a.permission_mode = [core, &ctx] {
        return core ? tools::permission_mode_for(*core, ctx) : ctx.permission_mode;
    };
    a.ask_approval = [core, &ctx](const std::string& tool, const std::string& description) {
        // Without a Core there is nobody to ask, and the answer is no.
        return core && core::request_approval(*core, ctx, tool, description);
    };
    return a;
}

void forget_browser_state(const std::string& session_id) {
    tools::clear_session_browser_mode(session_id);
    forget_session_origins(session_id);
    finish_session_bridge_task(bridge_state(), session_id);
}

void install_browser() {
    static std::once_flag once;
    // A repeated call does nothing; if the first one throws, call_once lets the next try again.
    std::call_once(once, [] {
        // The closure owns a copy of the name, since it runs long after the loop variable is gone.
        for (const char* name : kBuiltinTools)
            tools::register_tool_body(name, [n = std::string(name)](const nlohmann::json& args,
                                                                    const tools::CallContext& c) {
                return builtin_body(n, args, c);
            });
        tools::ToolProviders p;
        p.bridge_in_use = bridge_in_use;
        p.bridge_definitions = [] { return bridge_tool_definitions(); };
        p.bridge_call = bridged;
        p.start_bridge_reaper = start_bridge_reaper;
        tools::set_tool_providers(std::move(p));
    });
}

}  // namespace vantrel::browser
