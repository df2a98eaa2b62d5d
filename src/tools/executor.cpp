/*
 * Takes one tool call from the model through a chain of gates and hands it to the code that
 * carries it out. execute_tool wraps everything in a catch, execute runs the gates, and dispatch
 * picks the handler by tool group first and by name after that. The gates build on each other: the
 * group decides whether settings are loaded, the resolved paths feed the approval question, and no
 * handler starts before approval is settled. Browser calls take one more turn, where the session
 * decides between the built-in body and the companion browser.
 */
#include "tools/executor.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/approvals.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "native/tool_summary.hpp"
#include "store/attachments.hpp"
#include "store/sessions.hpp"
#include "tools/agent_tools.hpp"
#include "tools/approval.hpp"
#include "tools/args.hpp"
#include "tools/browser_gate.hpp"
#include "tools/definitions.hpp"
#include "tools/media/media.hpp"
#include "tools/providers.hpp"
#include "tools/tool_body.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace vantrel::tools {
namespace {

using model::tool_error;
using nlohmann::json;
namespace fs = std::filesystem;

bool name_in(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// The path arguments a call names and whether any of them lies outside the working folder;
// an error text when one cannot be resolved.
std::expected<bool, std::string> call_outside(const std::string& name, const json& input,
                                              const CallContext& cctx) {
    // Only the reading tools get the attachment exemption below; an edit or delete of the same
    // path is judged like any other.
    const bool reading = name_in(name, {"glob", "grep", "list_dir", "read_file"});
    std::vector<native::ResolvedPath> paths;
    // These three may leave the path out, while the next branch requires one. A name in no branch,
    // such as shell, collects no paths and answers false, which says nothing about what its
    // command touches.
    if (name_in(name, {"glob", "grep", "list_dir"})) {
        auto p = optional_tool_path_arg(input, "path", cctx);
        if (!p) return std::unexpected(p.error());
        paths.push_back(std::move(*p));
    } else if (name_in(name,
                       {"read_file", "edit_file", "write_file", "multi_edit", "delete_path"})) {
        auto p = tool_path_arg(input, "path", cctx);
        if (!p) return std::unexpected(p.error());
        paths.push_back(std::move(*p));
    } else if (name == "move_path") {
        // "from" counts too: moving a file out of a foreign folder changes that folder.
        for (const char* key : {"from", "to"}) {
            auto p = tool_path_arg(input, key, cctx);
            if (!p) return std::unexpected(p.error());
            paths.push_back(std::move(*p));
        }
    }
    bool outside = false;
    for (const auto& p : paths) {
        if (reading && store::is_attachment_path(p.path, cctx.workspace)) continue;
        // Either test is enough, and one foreign path marks the whole call: a move from inside the
        // folder to outside it gives true.
        if (p.outside || outside_workdir(p.path, cctx.run.workdir)) outside = true;
    }
    return outside;
}

// "jpg", "webp" or "png" for a bridged image's media type.
std::string image_extension(std::string_view media_type) {
    // Looks for a substring, so image/jpeg gives jpg; an empty or unknown type falls through to
    // png.
    if (media_type.find("jpeg") != std::string_view::npos ||
        media_type.find("jpg") != std::string_view::npos)
        return "jpg";
    if (media_type.find("webp") != std::string_view::npos) return "webp";
    return "png";
}

// A companion-browser call: its pictures reach the model only as saved files named in the
// text.
model::ToolOutput bridged_call(const std::shared_ptr<core::Core>& core,
                               const core::ToolContext& ctx, const std::string& name,
                               const json& input, const ToolProviders& providers) {
    std::string title;
    if (core)
        if (auto session = store::load_session(*core, ctx.session_id); session && *session)
            title = (*session)->title;
    providers.start_bridge_reaper();
    BridgedOutput out = providers.bridge_call(core, ctx, title, name, input);
    const fs::path folder = media::media_dir(core ? core->workspace : fs::path(), ctx.workdir);
    for (const auto& image : out.images) {
        auto path =
            media::media_output_path(folder, "screenshot", image_extension(image.media_type));
        // A missing path and a failed write end in the same error value. It only adds a note to
        // the text, so the remaining images are still saved and the call's own error flag is
        // untouched.
        std::optional<std::string> error = path ? media::write_new_media_file(*path, image.bytes)
                                                : std::optional<std::string>(path.error());
        if (error)
            out.text += "\n(Could not save the screenshot: " + *error + ")";
        else
            out.text += "\nSaved a screenshot to " + path->string() + "\nMEDIA: " + path->string();
    }
    return {std::move(out.text), {}, out.is_error};
}

// The browser group: the session's browser decides which family runs the call.
model::ToolOutput browser_call(const std::shared_ptr<core::Core>& core,
                               const core::ToolContext& ctx, const std::string& name,
                               const json& input, const CallContext& cctx) {
    const ToolProviders providers = tool_providers();
    const BrowserGate gate = gate_browser_tool(ctx.session_id, name, providers.bridge_in_use);
    switch (gate.route) {
        case BrowserRoute::Refused:
            return tool_error(gate.message);
        case BrowserRoute::Bridge:
            return bridged_call(core, ctx, name, input, providers);
        case BrowserRoute::BuiltIn:
            break;
    }
    return run_tool_body(name, input, cctx);
}

// The order of the tests is the precedence: a grouped name never reaches the agent tools, and an
// agent tool hides a user or connector tool of the same name.
model::ToolOutput dispatch(const std::shared_ptr<core::Core>& core, const core::ToolContext& ctx,
                           const std::string& name, const json& input,
                           const std::optional<std::string>& group, const CallContext& cctx) {
    if (name == "shell" && util::trim(str_arg(input, "command")).empty())
        return tool_error(kCommandRequired);
    // Core tools, the built-in browser, media and computer use are registered bodies; a tool
    // whose subsystem is not built answers that it is not available.
    if (group && *group == "browser") return browser_call(core, ctx, name, input, cctx);
    // With computer use built in, a "computer_" name without a body is none of its tools.
    if (group && *group == "computer" && !find_tool_body(name) &&
        !tool_providers().computer_definitions().empty())
        return tool_error("Unknown tool " + name);
    if (group) return run_tool_body(name, input, cctx);
    if (is_agent_tool(name)) return run_agent_tool(core, name, input, ctx.cancel);
    const ToolProviders providers = tool_providers();
    // An empty answer lets the search go on to the connectors; a filled one ends it, error or not.
    if (ctx.user_mcp)
        if (auto out = providers.user_mcp_tool(core, ctx, name, input)) return std::move(*out);
    if (name.size() >= 10 && name.starts_with("quorvane__"))
        return providers.connector_tool(core, ctx, name, input);
    return tool_error("Unknown tool " + name);
}

// The approval comes last before the handler because it can block. Both core and call.input must
// be set, since they are dereferenced without a test.
model::ToolOutput execute(const std::shared_ptr<core::Core>& core, const core::ToolContext& ctx,
                          const model::ToolCall& call) {
    const std::string& name = call.name;
    const json& input = *call.input;

    // Goes by the prefix alone and before the group lookup, so an external run gets this answer
    // even for a computer_ name that does not exist.
    if (name.starts_with("computer_") && ctx.external_origin())
        return tool_error(kComputerOriginRefused);

    // A name without a group runs under the default settings, and the switch test below does not
    // apply to it.
    const auto group = tool_group(name);
    // Settings are read afresh for every grouped call, so a change applies from the next one.
    const core::AppConfig settings =
        group ? core::settings_or_default(core::load_settings(*core)) : core::default_settings();
    if (group && !tool_group_enabled(settings.tools, *group))
        return tool_error("The " + *group + " tools are turned off in Settings → Tools.");

    const CallContext cctx{ctx, settings, core->workspace, core};
    // Paths are resolved before approval because the risk depends on them, and a bad path ends the
    // call without asking anyone.
    auto outside = call_outside(name, input, cctx);
    if (!outside) return tool_error(outside.error());

    const std::string mode = permission_mode_for(*core, ctx);
    const std::string summary = native::tool_call_summary(name, input);
    if (auto risk = approval_risk(name, input, *outside, mode, summary)) {
        // The two texts let the model tell a denial in an attended run from a question that an
        // unattended run could not put to anyone.
        if (!core::request_approval(*core, ctx, name, *risk))
            return tool_error(ctx.attended() ? kDeniedText : core::kUnattendedApprovalText);
    }
    return dispatch(core, ctx, name, input, group, cctx);
}

}  // namespace

model::ToolOutput execute_tool(const std::shared_ptr<core::Core>& core,
                               const core::ToolContext& ctx, const model::ToolCall& call) {
    // An exception derived from std::exception becomes an error output here, with its message
    // kept.
    try {
        return execute(core, ctx, call);
    } catch (const std::exception& e) {
        return tool_error(std::string("Tool task failed: ") + e.what());
    }
}

std::optional<std::pair<std::string, std::string>> tool_image_base64(
    const store::ToolImage& image) {
    std::error_code ec;
    const fs::path path(image.path);
    const auto size = fs::file_size(path, ec);
    // Checked before reading so that a file already too large is not loaded; exactly 5242880 bytes
    // still passes and becomes 6990508 Base64 characters. A missing file sets ec and ends here
    // too.
    if (ec || size > kMaxToolImageBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is tested again because the file may have grown since file_size looked at it.
    if (in.bad() || bytes.size() > kMaxToolImageBytes) return std::nullopt;
    return std::make_pair(image.media_type, util::base64_encode(bytes));
}

}  // namespace vantrel::tools
