// The memory tool: add, replace, remove and list the durable facts every agent sees.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/tool_port.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::tools {

inline constexpr std::size_t kMaxMemoryChars = 600;
inline constexpr const char* kMemorySecretRefused =
    "That looks like a secret. Memory must not hold passwords, keys or tokens.";

// True when the lower-cased text holds one of the key, token and password markers.
bool looks_like_secret(std::string_view text);

model::ToolOutput memory_tool(const core::Core& core, const nlohmann::json& args);

}  // namespace vantrel::tools
