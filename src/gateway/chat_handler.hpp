// The chat message handler: pairing, the allow list, the chat record, chat commands and
// the agent turn of one incoming message, with replies through gateway_send.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "gateway/inbound.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
struct AppConfig;
}  // namespace vantrel::core
namespace vantrel::store {
struct Session;
}

namespace vantrel::gateway {

// Handles the message completely; blocks its task until the last reply went out.
void handle_chat_message(const core::CoreRef& core, InboundChatMessage message);
// handle_chat_message on a detached task of its own.
void spawn_chat_message(const core::CoreRef& core, InboundChatMessage message);

// The chat's newest session, or a new one from the platform's settings; an error text.
std::expected<store::Session, std::string> gateway_session_for_chat(
    core::Core& core, const InboundChatMessage& message, const core::AppConfig& settings,
    bool force_new);

}  // namespace vantrel::gateway
