// The tool calls of one model reply: consecutive parallel-safe calls run together, every
// other call alone, and the results come back as tool_result blocks in call order. One
// call is framed here: sub-agent refusals, delegate_task, the file checkpoint, "toolStart"
// and "toolEnd" around the tools layer's execution.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_context.hpp"
#include "model/tool_port.hpp"
#include "native/turn_shared.hpp"
#include "store/blocks.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::native {

inline constexpr std::size_t kToolResultMaxBytes = 60'000;
inline constexpr std::size_t kToolResultHeadBytes = 40'000;
inline constexpr std::size_t kToolResultTailBytes = 20'000;
inline constexpr std::size_t kToolEndMaxChars = 4'000;

// Tools whose consecutive calls may run at the same time.
bool is_parallel_safe_tool(std::string_view name);
// Tools a sub-agent may not call (the six names and every "computer_" tool).
bool is_refused_in_sub_agent(std::string_view name);

// The groups of a reply's calls as [first, end) index pairs, in call order.
std::vector<std::pair<std::size_t, std::size_t>> tool_call_groups(
    std::span<const model::ToolCall> calls);

// A result text over 60,000 bytes: its first 40,000 and last 20,000 bytes (each cut moved to
// a character boundary) around a line that names the bytes left out.
std::string shorten_tool_result(std::string text);

// What the window is shown of an output: its first 4,000 characters, plus the "MEDIA: "
// lines that the cut removed.
std::string tool_end_text(std::string_view output);

// Copies what a writing tool is about to change into the turn's checkpoint. Never fails.
void checkpoint_tool_call(TurnShared& turn, const core::ToolContext& ctx,
                          const model::ToolCall& call);

// One call of the native engine. Never fails: problems come back as error outputs.
model::ToolOutput execute_tool_call(const std::shared_ptr<core::Core>& core,
                                    const core::ToolContext& ctx, const model::ToolCall& call,
                                    const std::shared_ptr<TurnShared>& turn, bool in_sub_agent);

// Runs the calls of one reply group by group. Before each group a stopped run gives every
// call of the group "Cancelled" without running it. One tool_result block per call.
std::vector<store::Block> run_tool_round(std::span<const model::ToolCall> calls,
                                         const std::shared_ptr<core::Core>& core,
                                         const core::ToolContext& ctx,
                                         const std::shared_ptr<TurnShared>& turn,
                                         bool in_sub_agent);

}  // namespace vantrel::native
