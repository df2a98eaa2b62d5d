// What a native turn prepares before its first step: the tool list (the application's
// tools, the hosted connector's, the user's MCP servers', delegate_task), the system
// prompt, the history and the state it shares with its tool calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_context.hpp"
#include "native/native_turn.hpp"
#include "native/turn_shared.hpp"
#include "store/history.hpp"
#include "store/json_value.hpp"
#include "util/app_error.hpp"

namespace vantrel::native {

inline constexpr std::size_t kMaxToolNameBytes = 64;
inline constexpr std::string_view kConnectorPrefix = "quorvane__";

// "mcp__<server>__<tool>" with every character of the tool name other than A-Z, a-z, 0-9
// and '-' turned into '_', the whole name cut to 64 bytes.
std::string mcp_tool_name(std::string_view server, std::string_view tool);
// "quorvane__<tool>" cleaned and cut by the same rule.
std::string connector_tool_name(std::string_view tool);

// The definitions without those whose name begins with "computer_".
std::vector<store::JsonValue> without_computer_tools(std::span<const store::JsonValue> tools);

// The id of the last "user" row, 0 when there is none.
std::int64_t latest_user_message_id(std::span<const store::Message> rows);

inline constexpr std::string_view kEarlierRepliesHeading =
    "[Replies of the other agents to this message]";

// The rows of a turn. Every request form reads a conversation that ends with an assistant
// turn as a reply to go on with (local servers continue it, some providers refuse it), so
// when other agents answered the
// latest user message before this agent (their rows after it carry their agent id), those
// rows are taken out and their reply texts follow the user's message as one context text
// under kEarlierRepliesHeading, each as "<name>:" and the text, so the request ends with the
// user's turn and this agent gives its own answer. `name_of` gives an agent's name.
std::vector<store::Message> with_earlier_replies_as_context(
    std::vector<store::Message> rows, std::string_view agent_id,
    const std::function<std::string(const std::string&)>& name_of);

struct PreparedTurn {
    std::shared_ptr<TurnShared> turn;
    core::ToolContext context;  // the turn's copy, with its MCP set and connector routes
    std::vector<store::HistoryMessage> history;
};

// Reads memories and messages (their errors end the turn before any model call); problems
// with the connector or an MCP server become notices and the turn goes on without them.
Result<PreparedTurn> prepare_native_turn(const NativeTurnInput& input);

}  // namespace vantrel::native
