// The tool definitions a model is offered ({name, description, input_schema}), the seven
// tool groups the settings switch, and the tool list of one run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/json_value.hpp"

namespace vantrel::core {
struct ToolsConfig;
}

namespace vantrel::tools {

// "files", "shell", "web", "browser", "image", "speech", "computer", or none. Exact names.
std::optional<std::string> tool_group(std::string_view name);

// Off when listed in disabled; "computer" is on only when enabled lists it; all others on.
bool tool_group_enabled(const core::ToolsConfig& tools, std::string_view group);

// The companion browser's tool name behind "browser_<t>" when agents may use it.
std::optional<std::string> bridge_tool_name(std::string_view name);

// The six built-in browser tools.
bool is_builtin_browser_tool(std::string_view name);

// The 22 core definitions in their fixed order; a fresh list on every call.
std::vector<store::JsonValue> core_tool_definitions();

// What one run offers its model before the engine adds its own tools: kept core tools,
// the companion browser's tools when it is in use, the agent tools, and the computer tools
// for window runs with computer switched on.
std::vector<store::JsonValue> build_tool_list(const core::ToolsConfig& tools, bool external_origin);

}  // namespace vantrel::tools
