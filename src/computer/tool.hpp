// The ten computer_* tools: their definitions, the reading of their arguments, the
// dispatcher that runs their steps over the back end, and their answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "computer/types.hpp"
#include "core/run_context.hpp"
#include "model/tool_port.hpp"
#include "store/json_value.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::computer {

// The ten definitions {name, description, input_schema}, in the order offered.
std::vector<store::JsonValue> computer_tool_definitions();

// One call of a computer tool. Never fails otherwise: every problem is an error output.
model::ToolOutput run_computer_tool(const std::shared_ptr<core::Core>& core,
                                    const core::ToolContext& run, const std::string& name,
                                    const nlohmann::json& input);

// Registers the ten bodies, the definitions and the run clean-up; once per process.
void install_computer_tools();

// -- argument readers (a member of a non-object counts as absent)
template <typename T>
using ArgResult = std::expected<T, std::string>;
ArgResult<std::int64_t> read_integer_arg(const nlohmann::json& input, std::string_view key,
                                         std::int64_t fallback);
ArgResult<double> read_number_arg(const nlohmann::json& input, std::string_view key);
ArgResult<MouseButton> read_button_arg(const nlohmann::json& input);
std::string read_text_arg(const nlohmann::json& input, std::string_view key);

// The action of one of the six input tools, read and validated; the error text otherwise.
ArgResult<ComputerAction> read_action(std::string_view tool, const nlohmann::json& input);

// -- answers
// Shortest text that reads back the same, no exponent, no fraction when integral.
std::string format_number(double value);
std::string action_answer(const ComputerAction& action);
std::string screenshot_text(const Screenshot& shot);
std::string app_list_json(const AppList& list);
std::string tier_description(GrantTier tier);
std::string access_request_text(const std::vector<AppGrant>& grants, std::string_view reason);
std::string granted_answer(const std::vector<AppGrant>& grants);
std::string open_app_answer(const AppGrant& grant);

// What granting stores of the validated request: the program itself and on-screen
// keyboards left out, exe in lower case, kind and default tier set, one entry per exe
// (a later one replaces an earlier).
std::vector<AppGrant> grants_to_store(const std::vector<AppGrant>& requested,
                                      std::string_view own_exe,
                                      const std::function<AppKind(const std::string&)>& kind_of);

}  // namespace vantrel::computer
