/*
 * Carries one agent call through to the companion browser and turns whatever happens into a tool
 * output. bridge_tool_call first gets the shared connection from connect, then a task for the
 * session, then any consent needed up front, and only then enters the loop that sends the request.
 * The loop sends the same call object again after changing it: a new task id when the old task had
 * ended, or an approvalId once the user agreed. Calls share the connection slot, its locks and the
 * session's task through BridgeState.
 */
#include "browser/bridge_call.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "browser/bridge_approvals.hpp"
#include "browser/bridge_discovery.hpp"
#include "browser/bridge_tasks.hpp"
#include "tools/definitions.hpp"
#include "util/json_parse.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kHandshakeTimeout = 10s;
// Rounds of demanded approval that one call answers. approvals_done runs from 0 to 5, so a sixth
// APPROVAL_REQUIRED is not put to the user but goes back as the output, which keeps the loop
// finite.
constexpr int kMaxApprovals = 5;

// Every offered tool but the three recipe tools that need no task.
bool is_task_tool(std::string_view tool) {
    return bridge_tool_allowed(tool) && tool != "recipe_list" && tool != "recipe_inspect" &&
           tool != "recipe_save";
}

BridgeToolOutput failed(std::string text) {
    BridgeToolOutput out;
    out.text = std::move(text);
    out.is_error = true;
    return out;
}

// The greeting on a new connection: hello (protocol 1 only), initialize, initialized.
BridgeResult<void> handshake(BridgeConnection& conn, const std::string& token) {
    const json identity = bridge_client_identity();
    auto hello = bridge_request(conn, "quorvane/hello", {{"client", identity}, {"token", token}},
                                kHandshakeTimeout);
    if (!hello) return std::unexpected(hello.error());
    // Stays 0 unless the reply holds a non-negative integer, so a missing field, -1, 1.0 or the
    // string "1" all count as protocol 0 and are refused below.
    std::uint64_t version = 0;
    if (hello->is_object())
        if (auto v = hello->find("protocolVersion"); v != hello->end()) {
            if (v->is_number_unsigned())
                version = v->get<std::uint64_t>();
            else if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
                version = static_cast<std::uint64_t>(v->get<std::int64_t>());
        }
    if (version != 1)
        return std::unexpected(BridgeError::unavailable("protocol " + std::to_string(version) +
                                                        " (this app speaks 1)"));
    auto init = bridge_request(conn, "initialize",
                               {{"capabilities", json::object()},
                                {"clientInfo", identity},
                                {"protocolVersion", "2025-06-18"}},
                               kHandshakeTimeout);
    if (!init) return std::unexpected(init.error());
    // A notification has no id and gets no answer, so it goes through send_message instead of
    // bridge_request. Its send result is the result of the whole handshake.
    return conn.send_message(
        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::object()}});
}

// Looks into the slot before queueing, so calls made while a connection is open do not wait on
// connect_lock. With an empty slot they queue, and the holder does the reading, opening and
// greeting. The cancel token covers only the wait for the lock; the handshake gets none and is
// bounded by its two requests of 10 s each.
BridgeResult<std::shared_ptr<BridgeConnection>> connect(BridgeState& state,
                                                        const rt::CancelToken& cancel) {
    if (auto open = bridge_connection(state)) return open;
    FifoGuard guard(state.connect_lock);
    if (!guard.acquire(cancel)) return std::unexpected(BridgeError::of(BridgeError::Kind::Stopped));
    // Another call may have connected while this one waited.
    if (auto open = bridge_connection(state)) return open;
    auto control = read_control_file(state);
    if (!control) return std::unexpected(BridgeError::unavailable(control.error().debug_text()));
    auto token = read_control_token(state);
    if (!token) return std::unexpected(BridgeError::unavailable(token.error()));
    auto socket = open_bridge_pipe(control->channel);
    if (!socket) return std::unexpected(BridgeError::unavailable(socket.error()));
    const std::uint64_t serial = state.connection_counter.fetch_add(1);
    auto conn = BridgeConnection::start(std::move(*socket), serial);
    // Other calls take what is in the slot without greeting it, so the connection is stored only
    // after the handshake succeeds. On failure the slot stays as it was.
    if (auto greeted = handshake(*conn, *token); !greeted) {
        state.write_log("handshake failed: " + greeted.error().display());
        return std::unexpected(greeted.error());
    }
    {
        std::lock_guard lock(state.connection_mu);
        state.connection = conn;
    }
    state.write_log("connected to Quorvane Browser " + control->version + " (pid " +
                    std::to_string(control->pid) + ")");
    return conn;
}

}  // namespace

json bridge_client_identity() {
    return {{"kind", "quorvane-agent"}, {"name", "quorvane-agent"}, {"version", "1.0.15"}};
}

BridgeResult<std::shared_ptr<BridgeConnection>> ensure_bridge_connection(BridgeState& state) {
    return connect(state, rt::CancelToken());
}

// Needs an object or null, since the last line writes a member. It can be run again with another
// id, which overwrites the old one. With run_steps and id "t1", a step whose args hold only
// approvalId ends with only taskId "t1"; a step without an args object is left alone.
void set_bridge_task_arg(json& args, std::string_view bridge_tool, const std::string& task_id) {
    if (bridge_tool == "run_steps")
        if (auto steps = args.find("steps"); steps != args.end() && steps->is_array())
            for (auto& step : *steps) {
                if (!step.is_object()) continue;
                auto a = step.find("args");
                if (a == step.end() || !a->is_object()) continue;
                a->erase("approvalId");
                (*a)["taskId"] = task_id;
            }
    args["taskId"] = task_id;
}

BridgeToolOutput bridge_tool_call(const std::string& session_id, const std::string& session_title,
                                  const std::string& tool_name, const BridgeApprovals& approvals,
                                  BridgeState& state, const json& arguments,
                                  const rt::CancelToken& cancel) {
    const auto bridge_tool = tools::bridge_tool_name(tool_name);
    if (!bridge_tool) return failed("Unknown browser tool " + tool_name);
    const std::string& tool = *bridge_tool;

    auto conn = connect(state, cancel);
    if (!conn) {
        // A cancelled wait is told apart here, so that the agent is not advised to have the
        // browser opened when the call was merely stopped.
        if (conn.error().kind == BridgeError::Kind::Stopped) return failed(conn.error().display());
        return failed("BROWSER_CLOSED: " + conn.error().display() +
                      " Quorvane Browser was closed or cannot be reached. Ask the user to open "
                      "it, or continue without the browser.");
    }
    BridgeConnection& connection = **conn;

    // The model's own taskId and approvalId never reach the browser.
    json call = arguments.is_object() ? arguments : json::object();
    call.erase("taskId");
    call.erase("approvalId");

    std::optional<std::string> task_id;
    // Kept in an optional so that it lasts until the function returns, waits for approval
    // included, and can be exchanged when a new task replaces the old one.
    std::optional<BridgeTaskUse> use;
    if (is_task_tool(tool)) {
        auto started = bridge_task_start(state, connection, session_id, session_title, &cancel);
        if (!started) return failed("Could not start a browser task: " + started.error());
        task_id = *started;
        set_bridge_task_arg(call, tool, *task_id);
        use.emplace(state, session_id, *task_id);
    }

    // Filled for recipe_run only: an inline recipe object wins over recipeId, which is looked up
    // with recipe_inspect. The copy serves the acting and upload checks, the wording of the
    // questions and the time-out; it is not written into the call. With neither form present it
    // stays empty and the call is described like any other tool.
    std::optional<json> recipe;
    if (tool == "recipe_run") {
        if (auto inline_recipe = call.find("recipe");
            inline_recipe != call.end() && inline_recipe->is_object()) {
            recipe = *inline_recipe;
        } else if (auto id = call.find("recipeId"); id != call.end() && id->is_string()) {
            auto fetched =
                bridge_tools_call(connection, "recipe_inspect", {{"recipeId", *id}}, 120s, &cancel);
            if (!fetched) return failed(fetched.error().display());
            auto out = convert_bridge_result(*fetched);
            if (out.is_error) return out;
            auto parsed = util::parse_json(out.text);
            if (!parsed || !parsed->is_object() || !parsed->contains("recipe") ||
                !(*parsed)["recipe"].is_object())
                return failed("Quorvane Browser did not return the recipe: " + out.text);
            recipe = (*parsed)["recipe"];
        }
    }
    const json* recipe_ptr = recipe ? &*recipe : nullptr;

    // An unset ask_approval callback counts as a refusal, so a call that needs consent ends with
    // the denial text.
    auto ask = [&](const std::string& description) {
        return approvals.ask_approval && approvals.ask_approval(tool_name, description);
    };
    // Without a permission_mode callback the mode is "acceptEdits". There a click goes ahead
    // without a question from here, while upload_files is asked about. In "ask" both are asked, in
    // "auto" neither.
    const std::string mode =
        approvals.permission_mode ? approvals.permission_mode() : "acceptEdits";
    // Uploads can send any local file: asked in every mode but "auto".
    const bool ask_first = (mode == "ask" && call_is_acting(tool, call, recipe_ptr)) ||
                           (mode != "auto" && call_uploads(tool, call, recipe_ptr));
    if (ask_first) {
        const json* params = call.contains("params") ? &call["params"] : nullptr;
        const std::string description =
            recipe ? describe_recipe_run(*recipe, params) : describe_browser_action(tool, call);
        if (!ask(description)) return failed(approvals.denial_text());
    }

    // Worked out once, but granted anew to each attempt in the loop, so a call that is sent
    // several times may take longer in total.
    const auto timeout = bridge_call_timeout(tool, call, recipe_ptr);
    int approvals_done = 0;
    bool task_retried = false;
    while (true) {
        auto result = bridge_tools_call(connection, tool, call, timeout, &cancel);
        if (!result) return failed(result.error().display());
        BridgeToolOutput out = convert_bridge_result(*result);
        const std::string code = out.code.value_or("");
        if (code == "TASK_FINISHED" && !task_retried && task_id && finished_here(state, *task_id)) {
            // This application ended the task (idle, exit): start a new one once.
            task_retried = true;
            forget_bridge_task(state, session_id, *task_id);
            auto started = bridge_task_start(state, connection, session_id, session_title, &cancel);
            if (!started) return failed("Could not start a browser task: " + started.error());
            // An approvalId obtained before the restart is dropped, so the first attempt under the
            // new task carries none. The count in approvals_done is kept.
            call.erase("approvalId");
            set_bridge_task_arg(call, tool, *started);
            use.reset();
            task_id = *started;
            use.emplace(state, session_id, *task_id);
            continue;
        }
        if (code == "APPROVAL_REQUIRED" && approvals_done < kMaxApprovals) {
            ++approvals_done;
            const json& details = *out.details;
            // Without a string approvalId there is nothing to send back after a yes, so the user
            // is not asked and the demand itself becomes the output.
            if (!details.is_object() || !details.contains("approvalId") ||
                !details["approvalId"].is_string())
                return out;
            if (call_confirms_tabs(tool, call)) return out;
            // The browser itself wants the user's word: asked in every mode.
            if (!ask(approval_title(details, recipe_ptr))) return failed(approvals.denial_text());
            // Goes into the top level of the call, also for run_steps. A later demand in the same
            // call overwrites it.
            call["approvalId"] = details["approvalId"];
            continue;
        }
        // The session's task is forgotten, but unlike TASK_FINISHED this is not retried: the error
        // still goes back to the agent.
        if (code == "TASK_NOT_FOUND" && task_id) forget_bridge_task(state, session_id, *task_id);
        return out;
    }
}

}  // namespace vantrel::browser
