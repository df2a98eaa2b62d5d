// Bodies of the chat-bot commands: status, tokens, start and stop, pairing codes, allowed
// users and known chats.
#pragma once

namespace vantrel::commands {

void bind_bot_commands();

}  // namespace vantrel::commands
