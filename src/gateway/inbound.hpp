// The record every platform loop hands to the chat message handler.
#pragma once

#include <string>

namespace vantrel::gateway {

struct InboundChatMessage {
    std::string platform;
    std::string chat_id;
    std::string title;
    std::string user_id;
    std::string sender_name;
    std::string text;
    std::string message_id;  // empty when the platform gives none
    bool is_direct = false;
};

}  // namespace vantrel::gateway
