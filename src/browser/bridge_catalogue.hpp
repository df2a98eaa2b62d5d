// The companion browser's tool catalogue (42 tools, 38 offered to agents as "browser_<name>"),
// its tools/call request and the conversion of a result.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "browser/bridge_connection.hpp"
#include "store/json_value.hpp"

namespace vantrel::browser {

struct BridgeImage {
    std::string media_type;
    std::string bytes;
};

// A converted tools/call result.
struct BridgeToolOutput {
    std::string text;
    std::vector<BridgeImage> images;
    bool is_error = false;
    std::optional<std::string> code;  // the error code of a failed tool
    store::JsonValue details;         // its details; null when none
};

// The parsed catalogue: 42 objects {name, group, description, inputSchema}.
const nlohmann::json& bridge_catalogue();

// True for the 38 catalogue names agents may use.
bool bridge_tool_allowed(std::string_view name);

// The offered tools as definitions, in catalogue order; built once.
const std::vector<store::JsonValue>& bridge_tool_definitions();

BridgeResult<nlohmann::json> bridge_tools_call(BridgeConnection& connection, std::string_view name,
                                               const nlohmann::json& arguments,
                                               std::chrono::milliseconds timeout,
                                               const rt::CancelToken* cancel);

BridgeToolOutput convert_bridge_result(const nlohmann::json& result);

}  // namespace vantrel::browser
