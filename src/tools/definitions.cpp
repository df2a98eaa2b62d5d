/*
 * Holds the names, groups and JSON schemas of the tools and puts together the list offered for a
 * run. The name arrays are the base: tool_group maps a name to its group through them, and
 * tool_group_enabled checks that group against the settings. build_tool_list takes the definitions
 * from core_tool_definitions, filters them by group and by the browser in use, then appends those
 * of the companion browser, the agent tools and the computer tools. Nothing here is kept between
 * calls; the arrays are constants and the definitions are built anew.
 */
#include "tools/definitions.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "tools/agent_tools.hpp"
#include "tools/providers.hpp"

namespace vantrel::tools {
namespace {

using nlohmann::json;

// The size is written by hand and must equal the number of names. Too small a size does not
// compile, but too large a one leaves empty names at the end, which an empty search text would
// match.
constexpr std::array<std::string_view, 9> kFiles = {"read_file",  "write_file", "edit_file",
                                                    "multi_edit", "list_dir",   "glob",
                                                    "grep",       "move_path",  "delete_path"};
constexpr std::array<std::string_view, 3> kShell = {"shell", "shell_output", "shell_kill"};
constexpr std::array<std::string_view, 2> kWeb = {"web_fetch", "web_search"};
// browser_read, browser_click and browser_screenshot also exist in the companion's list below,
// there without the prefix. A name alone therefore does not always tell which browser is meant.
constexpr std::array<std::string_view, 6> kBuiltinBrowser = {"browser_open",       "browser_read",
                                                             "browser_click",      "browser_type",
                                                             "browser_screenshot", "browser_close"};

// The companion browser's catalogue tools that agents may use.
constexpr std::array<std::string_view, 38> kBridgeAdmitted = {"navigate",
                                                              "snapshot",
                                                              "read",
                                                              "click",
                                                              "hover",
                                                              "drag",
                                                              "fill",
                                                              "press",
                                                              "upload_files",
                                                              "scroll",
                                                              "screenshot",
                                                              "mouse_click",
                                                              "mouse_move",
                                                              "mouse_drag",
                                                              "mouse_scroll",
                                                              "type_text",
                                                              "wait_for",
                                                              "expect",
                                                              "extract",
                                                              "run_steps",
                                                              "list_user_tabs",
                                                              "adopt_tab",
                                                              "focus_user_tab",
                                                              "close_user_tabs",
                                                              "list_closed_tabs",
                                                              "restore_closed_tabs",
                                                              "group_user_tabs",
                                                              "ungroup_user_tabs",
                                                              "handoff",
                                                              "wait_for_control",
                                                              "prompt_list",
                                                              "prompt_respond",
                                                              "recipe_list",
                                                              "recipe_inspect",
                                                              "recipe_run",
                                                              "recipe_save",
                                                              "recipe_record_start",
                                                              "recipe_record_stop"};

// The array size is a template parameter so that one search serves lists of different lengths. The
// match is exact and takes case into account.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// A property list keeps its order only for the reader; the JSON object sorts its keys.
json schema(json properties, std::vector<std::string> required = {}) {
    // Each inner pair of a text and a value becomes a key of the object. A tool without arguments
    // must pass json::object(), as browser_close does, because an empty brace list would make
    // properties null.
    json s = {{"type", "object"}, {"properties", std::move(properties)}};
    // The key is left out when nothing is required, as for list_dir, so no empty list appears in
    // the schema.
    if (!required.empty()) s["required"] = std::move(required);
    return s;
}

json typed(const char* type) {
    return {{"type", type}};
}

json described(const char* type, const char* description) {
    return {{"type", type}, {"description", description}};
}

json def(const char* name, const char* description, json input_schema) {
    return {
        {"name", name}, {"description", description}, {"input_schema", std::move(input_schema)}};
}

// ref, selector and text_match, shared by browser_click and browser_type.
json element_target() {
    // The three are alternatives, so neither tool lists one of them as required: browser_click has
    // no required key at all and browser_type requires only text. The schema thus accepts a call
    // that names no element, and it falls to the tool to deal with that.
    return {
        {"ref",
         described("integer", "Element number from the latest browser_open/browser_read list")},
        {"selector", described("string", "CSS selector (alternative to ref)")},
        {"text_match",
         described("string", "Visible text of a link or button (alternative to ref)")},
    };
}

}  // namespace

// Strips the prefix and admits only listed names: "browser_navigate" gives "navigate", while
// "browser_open" gives nothing because "open" is not in the list, and "navigate" without its
// prefix gives nothing either.
std::optional<std::string> bridge_tool_name(std::string_view name) {
    constexpr std::string_view prefix = "browser_";
    if (!name.starts_with(prefix)) return std::nullopt;
    // The bare prefix leaves an empty rest, which matches nothing as long as the array has no
    // unfilled entries. The view points into name, so the result is returned as a string of its
    // own.
    const std::string_view rest = name.substr(prefix.size());
    if (!in(kBridgeAdmitted, rest)) return std::nullopt;
    return std::string(rest);
}

// True for shared names too, so it does not rule out the companion browser. gate_browser_tool asks
// this and bridge_tool_name together to tell the families apart.
bool is_builtin_browser_tool(std::string_view name) {
    return in(kBuiltinBrowser, name);
}

// No group means that the settings cannot switch the tool off by group; schedule_create is such a
// name. For a core definition it has a harder effect: build_tool_list drops it, so a new core tool
// must also be added to an array or a test here.
std::optional<std::string> tool_group(std::string_view name) {
    if (in(kFiles, name)) return "files";
    if (in(kShell, name)) return "shell";
    if (in(kWeb, name)) return "web";
    // Both families share one group, so a single setting switches both browsers.
    if (in(kBuiltinBrowser, name) || bridge_tool_name(name)) return "browser";
    if (name == "image_generate") return "image";
    if (name == "text_to_speech") return "speech";
    // Matched by prefix alone, since the computer tools come from a provider and have no name list
    // here.
    if (name.starts_with("computer_")) return "computer";
    return std::nullopt;
}

bool tool_group_enabled(const core::ToolsConfig& tools, std::string_view group) {
    // Disabled is tested first and wins: with "computer" in both lists the group is off.
    if (contains(tools.disabled, group)) return false;
    // This group is off until the settings name it as enabled. Other groups, including names
    // unknown here, are on unless disabled, so the enabled list has no effect on them.
    if (group == "computer") return contains(tools.enabled, "computer");
    return true;
}

// The order of the definitions is the order in which build_tool_list offers them. Each name must
// match the one that tool_group knows, or the tool is dropped from that list.
std::vector<store::JsonValue> core_tool_definitions() {
    // One replacement of multi_edit: the fields of edit_file without the path, which multi_edit
    // takes once for the whole call.
    const json edit_item = schema({{"old_string", typed("string")},
                                   {"new_string", typed("string")},
                                   {"replace_all", typed("boolean")}},
                                  {"old_string", "new_string"});
    json edits = typed("array");
    // An array schema describes its elements under "items"; here each element is an object with
    // its own required keys.
    edits["items"] = edit_item;

    // element_target returns a new object on each call, so the keys added here do not show up in
    // the schema of browser_click.
    json type_props = element_target();
    type_props["text"] = typed("string");
    type_props["submit"] = described("boolean", "Press Enter after typing (submits the form)");
    // The default stands only in the description; the schema has no default key, so an absent
    // value reaches the tool as absent.
    type_props["clear"] = described("boolean", "Replace the current value (default true)");

    json aspect = typed("string");
    // Plain strings in the braces make a JSON array, not an object, because the elements are not
    // pairs. The key limits the value to these ratios, and aspect_ratio itself stays optional.
    aspect["enum"] = {"1:1", "16:9", "9:16", "3:2", "2:3", "4:3", "3:4"};

    // Limits such as 2000 lines per call or 600 s are stated only in the descriptions, as the
    // schemas carry no minimum or maximum. When a tool's limit changes, its sentence here has to
    // change with it.
    std::vector<json> defs = {
        def("read_file",
            "Read a text file with line numbers. Use offset/limit for long files (max 2000 lines "
            "per call).",
            schema({{"path", typed("string")},
                    {"offset", typed("integer")},
                    {"limit", typed("integer")}},
                   {"path"})),
        def("write_file",
            "Create or overwrite a file with the given content. Prefer edit_file for changes to "
            "existing files.",
            schema({{"path", typed("string")}, {"content", typed("string")}}, {"path", "content"})),
        def("edit_file",
            "Replace exact text in a file. old_string must match exactly once unless replace_all "
            "is true. Read the file first.",
            schema({{"path", typed("string")},
                    {"old_string", typed("string")},
                    {"new_string", typed("string")},
                    {"replace_all", typed("boolean")}},
                   {"path", "old_string", "new_string"})),
        def("multi_edit",
            "Apply several exact-text replacements to one file in order. All succeed or nothing "
            "changes.",
            schema({{"path", typed("string")}, {"edits", edits}}, {"path", "edits"})),
        def("list_dir", "List a folder (defaults to the working folder).",
            schema({{"path", typed("string")}})),
        def("glob",
            "Find files by glob pattern relative to a folder (e.g. 'src/**/*.ts'). Respects "
            ".gitignore.",
            schema({{"pattern", typed("string")}, {"path", typed("string")}}, {"pattern"})),
        def("grep",
            "Search file contents with a regular expression. Optional glob filters files (e.g. "
            "'*.rs'). Returns path:line: text.",
            schema({{"pattern", typed("string")},
                    {"path", typed("string")},
                    {"glob", typed("string")},
                    {"case_insensitive", typed("boolean")}},
                   {"pattern"})),
        def("move_path",
            "Move or rename a file or folder. Fails if the destination exists unless overwrite "
            "is true.",
            schema({{"from", typed("string")},
                    {"to", typed("string")},
                    {"overwrite", typed("boolean")}},
                   {"from", "to"})),
        def("delete_path",
            "Permanently delete a file, or a folder with recursive=true. Cannot be undone; asks "
            "the user unless the mode allows.",
            schema({{"path", typed("string")}, {"recursive", typed("boolean")}}, {"path"})),
        def("shell",
            "Run one bash command in the working folder and return stdout/stderr. Use for "
            "builds, tests, git and scripts. Default timeout 120 s (max 600 s). Set "
            "background=true for servers and watchers: it returns an id at once; read output "
            "with shell_output and stop it with shell_kill.",
            schema({{"command", typed("string")},
                    {"timeout_ms", typed("integer")},
                    {"background", typed("boolean")}},
                   {"command"})),
        def("shell_output",
            "New output and status of a background shell process (omit id to list them). "
            "all=true shows the kept output from the start.",
            schema({{"id", typed("string")}, {"all", typed("boolean")}})),
        def("shell_kill", "Stop a background shell process (and its child processes).",
            schema({{"id", typed("string")}}, {"id"})),
        def("web_search",
            "Search the web. Returns titles, URLs and snippets. Works without a key "
            "(DuckDuckGo); uses Brave, Tavily or SearXNG when set up in Settings.",
            schema({{"query", typed("string")}, {"count", described("integer", "1-20, default 8")}},
                   {"query"})),
        def("web_fetch",
            "Fetch a public web page (http/https) and return its readable text (title + main "
            "content).",
            schema({{"url", typed("string")}}, {"url"})),
        def("browser_open",
            "Open a page in a real browser (Chrome or Edge on this computer, separate profile) "
            "and return its title, text and numbered interactive elements. Use for pages that "
            "need JavaScript or interaction.",
            schema({{"url", typed("string")}}, {"url"})),
        def("browser_read",
            "Read the current browser page again (optionally only a CSS selector) with fresh "
            "element numbers.",
            schema({{"selector", typed("string")}, {"max_chars", typed("integer")}})),
        def("browser_click",
            "Click a link or button on the current page by ref, selector or visible text. "
            "Submitting a form asks the user unless the mode is auto.",
            schema(element_target())),
        def("browser_type",
            "Type text into a field on the current page (by ref, selector or label text). Never "
            "use for passwords or payment details; those fields are refused.",
            schema(type_props, {"text"})),
        def("browser_screenshot",
            "Save a PNG screenshot of the current page (shown in the chat). full_page=true "
            "captures the whole page.",
            schema({{"full_page", typed("boolean")}})),
        def("browser_close", "Close the browser.", schema(json::object())),
        def("image_generate",
            "Generate an image from a text prompt and save it (shown in the chat). Uses "
            "Quorvane credits when signed in, otherwise the user's OpenAI key.",
            schema({{"prompt", typed("string")}, {"aspect_ratio", aspect}}, {"prompt"})),
        def("text_to_speech",
            "Turn text into speech and save an audio file (playable in the chat). Uses this "
            "computer's speech engine by default (free, offline); voice optionally names an "
            "installed voice.",
            schema({{"text", typed("string")},
                    {"voice", typed("string")},
                    {"instructions", described("string", "Tone or style (OpenAI voices only)")}},
                   {"text"})),
    };
    // The two iterators select the range constructor, which builds one JsonValue from each
    // definition and keeps the order.
    return {defs.begin(), defs.end()};
}

// The result runs in a fixed order: core tools, companion browser tools, agent tools, computer
// tools. Groups that are switched off leave no trace, so the model is not offered their tools.
std::vector<store::JsonValue> build_tool_list(const core::ToolsConfig& tools,
                                              bool external_origin) {
    const ToolProviders providers = tool_providers();
    const bool browser_on = tool_group_enabled(tools, "browser");
    // The provider is asked only when the browser group is on. The answer is taken once and used
    // twice below, so the built-in tools are dropped exactly when the companion's are added.
    const bool bridged = browser_on && providers.bridge_in_use();
    // A run of external origin gets no computer tools, even when the settings enable the group.
    const bool computer_on = tool_group_enabled(tools, "computer") && !external_origin;

    std::vector<store::JsonValue> out;
    // The list is a temporary that lives until the loop ends, and nobody else holds it, so its
    // elements can be moved out.
    for (auto& d : core_tool_definitions()) {
        auto it = d->find("name");
        // An entry without a string name cannot be assigned to a group and is passed over.
        if (it == d->end() || !it->is_string()) continue;
        // A copy, because d is moved into the result further down.
        const std::string name = it->get<std::string>();
        const auto group = tool_group(name);
        // The group is tested before it is dereferenced. "computer" does not come up in this loop,
        // since the core list has no computer_ names.
        if (!group || !tool_group_enabled(tools, *group)) continue;
        // Offering both families would give shared names such as browser_click two meanings.
        // Without the companion in use the six built-in tools stay.
        if (bridged && is_builtin_browser_tool(name)) continue;
        out.push_back(std::move(d));
    }
    if (bridged)
        for (auto& d : providers.bridge_definitions()) out.push_back(std::move(d));
    // Added without a group test, so the disabled list has no influence on the agent tools here.
    for (auto& d : agent_tool_definitions()) out.push_back(std::move(d));
    if (computer_on)
        for (auto& d : providers.computer_definitions()) out.push_back(std::move(d));
    return out;
}

}  // namespace vantrel::tools
