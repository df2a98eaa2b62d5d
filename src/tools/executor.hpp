// Runs one tool call of a run: origin and group checks, path arguments, approval, then the
// handler. Never fails: every refusal and failure is an error output.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/run_context.hpp"
#include "model/tool_port.hpp"
#include "store/blocks.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::tools {

inline constexpr const char* kComputerOriginRefused =
    "The computer tools only work in conversations started in Vantrel app window, not from "
    "bots, remote control or schedules.";
inline constexpr const char* kCommandRequired = "command is required";
inline constexpr std::uintmax_t kMaxToolImageBytes = 5'242'880;

// Blocks the caller (approval waits end on the run's cancel token).
model::ToolOutput execute_tool(const std::shared_ptr<core::Core>& core,
                               const core::ToolContext& ctx, const model::ToolCall& call);

// (media type, padded Base64) of an image file of at most 5 MiB; none when it cannot be read.
std::optional<std::pair<std::string, std::string>> tool_image_base64(const store::ToolImage& image);

}  // namespace vantrel::tools
