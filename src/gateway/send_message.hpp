// The agents' send_message tool: a text to one of the user's paired chats through the
// user's own bot.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gateway/chat_store.hpp"
#include "model/tool_port.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::gateway {

inline constexpr const char* kPlatformRequired = "platform is required";
inline constexpr const char* kTextRequired = "text is required";
inline constexpr const char* kChatNotPaired = "That chat is not paired with this bot";
inline constexpr const char* kSent = "Sent.";

// The first chat of the list on that platform (compared exactly), or null.
const BotChat* find_chat(std::span<const BotChat> chats, std::string_view platform);

// platform and text are required; without chat_id the most recently seen chat of the
// platform is taken. The chat must be a known one. "Sent.", or the reason as an error.
model::ToolOutput run_send_message(const std::shared_ptr<core::Core>& core,
                                   const nlohmann::json& args);

// Puts run_send_message behind the tool registry's send_message hook.
void install_send_message_tool();

}  // namespace vantrel::gateway
