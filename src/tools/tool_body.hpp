// The handlers behind the tool names: each tool registers its body once at start, and the
// executor finds it by name. Bodies read their own arguments, never throw, block their
// caller and honour the run's cancel token.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/run_context.hpp"
#include "model/tool_port.hpp"

namespace vantrel::core {
struct AppConfig;
struct Core;
}  // namespace vantrel::core

namespace vantrel::tools {

// What a body gets beside its arguments.
struct CallContext {
    const core::ToolContext& run;      // session, cancel token, working folder, mode in force
    const core::AppConfig& settings;   // loaded for this call (defaults when none are stored)
    std::filesystem::path workspace;   // the application's workspace folder
    std::shared_ptr<core::Core> core;  // null where a body runs without the application
};

using ToolBody = std::function<model::ToolOutput(const nlohmann::json& args, const CallContext&)>;

// Registers (or replaces) the body of a tool name.
void register_tool_body(std::string name, ToolBody body);

// The registered body, or null.
const ToolBody* find_tool_body(std::string_view name);

// Runs the registered body; a name without one answers "{name} is not available in this build".
model::ToolOutput run_tool_body(std::string_view name, const nlohmann::json& args,
                                const CallContext& ctx);

// The destructive-command test of the shell's approval policy. With none registered it
// matches nothing (and no shell body is registered either).
using DangerousTest = std::function<bool(std::string_view command)>;
void register_dangerous_test(DangerousTest test);
bool is_dangerous_command(std::string_view command);

// Registers every built-in tool body; called once at start (and by test drivers).
void bind_builtin_tools();

}  // namespace vantrel::tools
