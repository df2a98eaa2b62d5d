// The Discord gateway: token check, then the real-time gateway over a WebSocket with
// heartbeats; each direct message or mention of the bot goes to the chat message handler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gateway/inbound.hpp"
#include "rt/cancel.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
}  // namespace vantrel::core

namespace vantrel::gateway {

inline constexpr const char* kDiscordIntentText =
    "Turn on Message Content Intent for this bot in the Discord developer portal";
// Guilds, guild messages, direct messages and message content.
inline constexpr int kDiscordIntents = 37377;
inline constexpr std::int64_t kDefaultHeartbeatMs = 41250;

// The message a MESSAGE_CREATE's "d" carries for the agent, or none.
std::optional<InboundChatMessage> parse_discord_message(const nlohmann::json& d,
                                                        std::string_view bot_id);
// {"op":2,"d":{"token":..,"intents":37377,"properties":{..}}}
std::string discord_identify_frame(std::string_view token);

void discord_loop(const core::CoreRef& core, std::string token, std::uint64_t run_id,
                  rt::CancelToken stop);

}  // namespace vantrel::gateway
