// The Telegram gateway: token check, then long polling of getUpdates; each accepted message
// goes to the chat message handler on a task of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

inline constexpr const char* kTelegramRejected = "Telegram rejected the bot token";
inline constexpr const char* kTelegramElsewhere =
    "This bot is connected somewhere else (a webhook or another program). Stop it there first.";

// Raises the offset for the update's id (before any filtering), then gives the message the
// handler gets, or none when the update is skipped.
std::optional<InboundChatMessage> read_telegram_update(const nlohmann::json& update,
                                                       std::string_view bot_username,
                                                       std::int64_t& offset);

// Seconds to wait after the n-th failed poll in a row (n from 1): 2, 4, ..., 32, then 60.
std::chrono::seconds telegram_backoff(std::uint32_t failures);

// Seams of the loop; tests wait without a clock and see the messages.
struct TelegramLoopHooks {
    // Waits, false when the stop fired first (default rt::sleep_for).
    std::function<bool(std::chrono::seconds, const rt::CancelToken&)> wait;
    // Hands a message on (default: handle_chat_message on a task of its own).
    std::function<void(const core::CoreRef&, InboundChatMessage)> hand_on;
};
void set_telegram_loop_hooks(TelegramLoopHooks hooks);  // empty members: the defaults

void telegram_loop(const core::CoreRef& core, std::string token, std::uint64_t run_id,
                   rt::CancelToken stop);

}  // namespace vantrel::gateway
