// The bodies of the file tools: read the call's arguments, resolve its paths, call the tool.
#include <nlohmann/json.hpp>

#include "tools/args.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools::files {
namespace {

using model::tool_error;
using nlohmann::json;

// Runs `fn` with the resolved path of `key`, or answers the resolution's error.
template <typename Fn>
ToolOutput with_path(const std::expected<native::ResolvedPath, std::string>& p, Fn&& fn) {
    if (!p) return tool_error(p.error());
    // fn runs before with_path returns, so the lambdas passed in below may capture the arguments
    // and the context by reference.
    return fn(p->path);
}

}  // namespace

// Ties each tool name to a body that turns JSON arguments into paths and typed values, so the tool
// functions themselves need no knowledge of the call. A body with one path goes through with_path,
// which answers a bad path before the tool runs. The run's cancel token is handed on to every tool
// here except list_dir and move_path, which take none.
void register_file_tools() {
    register_tool_body("read_file", [](const json& a, const CallContext& c) {
        return with_path(tool_path_arg(a, "path", c), [&](const fs::path& p) {
            // read_file takes both counts as optionals and picks its own defaults when they are
            // empty.
            return read_file(p, count_arg(a, "offset"), count_arg(a, "limit"), c.run.cancel);
        });
    });
    register_tool_body("write_file", [](const json& a, const CallContext& c) {
        return with_path(tool_path_arg(a, "path", c), [&](const fs::path& p) {
            return write_file(p, str_arg(a, "content"), c.run.cancel);
        });
    });
    register_tool_body("edit_file", [](const json& a, const CallContext& c) {
        return with_path(tool_path_arg(a, "path", c), [&](const fs::path& p) {
            return edit_file(p, str_arg(a, "old_string"), str_arg(a, "new_string"),
                             bool_arg(a, "replace_all"), c.run.cancel);
        });
    });
    register_tool_body("multi_edit", [](const json& a, const CallContext& c) {
        return with_path(tool_path_arg(a, "path", c), [&](const fs::path& p) {
            // The key is checked first because operator[] on a const json object requires it to
            // exist. Missing edits become an empty list, which multi_edit refuses with its own
            // message.
            const json* edits = a.is_object() && a.contains("edits") ? &a["edits"] : nullptr;
            return multi_edit(p, edits ? parse_edits(*edits) : std::vector<EditRecord>{},
                              c.run.cancel);
        });
    });
    register_tool_body("list_dir", [](const json& a, const CallContext& c) {
        return with_path(optional_tool_path_arg(a, "path", c),
                         [&](const fs::path& p) { return list_dir(p); });
    });
    register_tool_body("glob", [](const json& a, const CallContext& c) {
        return with_path(optional_tool_path_arg(a, "path", c), [&](const fs::path& p) {
            return glob_files(str_arg(a, "pattern"), p, c.run.cancel);
        });
    });
    register_tool_body("grep", [](const json& a, const CallContext& c) {
        return with_path(optional_tool_path_arg(a, "path", c), [&](const fs::path& p) {
            return grep_files(str_arg(a, "pattern"), p, opt_str_arg(a, "glob"),
                              bool_arg(a, "case_insensitive"), c.run.cancel);
        });
    });
    register_tool_body("move_path", [](const json& a, const CallContext& c) {
        // Two paths are needed, so with_path does not fit. "from" is resolved first; when both are
        // bad, the answer names the error of "from".
        auto from = tool_path_arg(a, "from", c);
        if (!from) return tool_error(from.error());
        auto to = tool_path_arg(a, "to", c);
        if (!to) return tool_error(to.error());
        return move_path(from->path, to->path, bool_arg(a, "overwrite"));
    });
    register_tool_body("delete_path", [](const json& a, const CallContext& c) {
        return with_path(tool_path_arg(a, "path", c), [&](const fs::path& p) {
            // The working folder goes along so that delete_path can refuse to delete it.
            return delete_path(p, bool_arg(a, "recursive"), c.run.workdir, c.run.cancel);
        });
    });
}

}  // namespace vantrel::tools::files
