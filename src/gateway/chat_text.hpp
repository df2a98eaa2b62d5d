// Pure text rules of the chat gateways: chunking, control characters, chat commands, the
// Slack command hints, origin keys and the fixed reply texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::gateway {

// The five platforms, in the order every listing uses.
inline constexpr const char* kPlatforms[] = {"telegram", "discord", "slack", "signal", "email"};

inline constexpr const char* kPairedReply =
    "Paired. You can talk to Vantrel here now. Send /help for commands.";
inline constexpr const char* kInvalidCodeReply =
    "That pairing code is not valid. Get a new one in Vantrel > Bots.";
inline constexpr const char* kBusyReply =
    "Still working on the previous message. Send /stop to cancel it.";
inline constexpr const char* kDoneReply = "Done.";
inline constexpr const char* kStoppedReply = "Stopped.";
inline constexpr const char* kNewReply = "Started a new conversation.";
inline constexpr const char* kNoConversation = "No conversation yet.";
inline constexpr const char* kStopping = "Stopping.";
inline constexpr const char* kNothingRunning = "Nothing is running.";
inline constexpr const char* kApproved = "Approved.";
inline constexpr const char* kDenied = "Denied.";
inline constexpr const char* kNothingWaiting = "Nothing is waiting for approval.";
inline constexpr const char* kHelpText =
    "Vantrel\n/new - start a new conversation\n/stop - stop the running task\n"
    "/approve, /deny - answer an approval request\n/status - engine and session\n"
    "Anything else is sent to the agent.";

// Cuts a text into chunks of at most `limit` characters, preferring line ends; never empty
// ("(empty)" for a text without content).
std::vector<std::string> split_message(std::string_view text, std::size_t limit);
// The text without the control characters U+0000-U+001F and U+007F-U+009F.
std::string strip_control_chars(std::string_view text);

struct ChatCommand {
    std::string name;  // lower case, without "/" and "@bot"
    std::string argument;
};
// "/Name@bot  arg " -> {name, arg}; none for plain text.
std::optional<ChatCommand> parse_chat_command(std::string_view text);
// On Slack "/" before a command name becomes "!"; other platforms unchanged.
std::string adapt_command_hints(std::string_view platform, std::string_view text);

// "agent:main:<platform>:dm|group:<chat id>"
std::string chat_origin_key(std::string_view platform, bool is_direct, std::string_view chat_id);
// "Telegram", ... ; "Bot" for any other name.
std::string platform_display_name(std::string_view platform);
std::string text_or_dash(const std::optional<std::string>& text);
// "Engine: ..\nFolder: ..\n\nRunning: yes|no"
std::string status_text(std::string_view engine, const std::optional<std::string>& workdir,
                        bool running);
// The approval prompt sent to a chat (not yet adapted).
std::string approval_prompt(std::string_view tool, std::string_view summary);

// Bot API tokens: digits ":" then [A-Za-z0-9_-]+.
bool is_bot_api_token(std::string_view token);
// Every byte printable ASCII (0x21-0x7E) and at least one: safe inside a header.
bool is_header_token(std::string_view token);
// The text with every occurrence of the secret replaced by "<bot token>".
std::string redact_secret(std::string text, std::string_view secret);

}  // namespace vantrel::gateway
