/*
 * Decides whether a tool call may run at once or must first be put to the user, and words the
 * reason. approval_risk is a plain decision over its arguments: it takes the mode and the outside
 * flag as values, which permission_mode_for and outside_workdir can supply. The one piece of
 * shared state read here is the core's map of overrides, under its lock.
 */
#include "tools/approval.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "native/tool_paths.hpp"
#include "tools/args.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools {
namespace {

namespace fs = std::filesystem;

// The target of a write may not exist yet, so only its existing leading part is resolved. On an
// error the path is compared as it was given.
fs::path real_path(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    return ec ? p : out;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

std::string permission_mode_for(core::Core& core, const core::ToolContext& ctx) {
    // Without the lock's value, or without an entry for this session, the run's own mode applies.
    auto overrides = core.permission_overrides.lock();
    if (overrides) {
        auto it = (*overrides)->find(ctx.session_id);
        if (it != (*overrides)->end()) return it->second;
    }
    return ctx.permission_mode;
}

bool outside_workdir(const fs::path& path, const std::optional<fs::path>& workdir) {
    if (!workdir) return true;
    // A link inside the folder that points out of it must not count as inside, so both sides
    // are compared with their existing parts' links resolved.
    return !native::path_within(real_path(path), real_path(native::normalize_path(*workdir)));
}

std::optional<std::string> approval_risk(std::string_view tool, const nlohmann::json& input,
                                         bool outside, std::string_view mode,
                                         std::string_view summary) {
    const std::string s(summary);
    const std::string name(tool);
    if (one_of(tool, {"glob", "grep", "list_dir", "read_file"})) {
        // Reads inside the folder run in any mode; outside it even "auto" asks.
        if (outside) return "Read outside the working folder: " + s;
        return std::nullopt;
    }
    if (tool == "shell") {
        // Tested before the mode, so such a command asks even in "auto". A command that is missing
        // or not a string is tested as empty text.
        if (is_dangerous_command(str_arg(input, "command")))
            return "Potentially destructive command: " + s;
        if (mode == "auto") return std::nullopt;
        return "Run: " + s;
    }
    if (one_of(tool, {"edit_file", "move_path", "write_file", "multi_edit"})) {
        if (outside) return "Write outside the working folder: " + s;
        if (mode == "ask") return name + ": " + s;
        return std::nullopt;
    }
    if (tool == "delete_path") {
        // Outside comes first: in "auto" a delete inside the folder returns none, while one
        // outside still asks.
        if (outside) return "Delete outside the working folder (cannot be undone): " + s;
        if (mode == "auto") return std::nullopt;
        return "Delete (cannot be undone): " + s;
    }
    if (tool == "image_generate") {
        if (mode == "ask") return "Generate an image (uses credits or your API key): " + s;
        return std::nullopt;
    }
    if (tool == "schedule_create" || tool == "schedule_delete") {
        if (mode != "auto") return name + ": " + s;
        return std::nullopt;
    }
    if (tool.starts_with("mcp__") && mode == "ask") return name + ": " + s;
    // A name that matches no branch runs without asking, so a new tool that needs approval needs a
    // branch of its own.
    return std::nullopt;
}

}  // namespace vantrel::tools
