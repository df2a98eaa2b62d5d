// The Slack gateway over Socket Mode: the two Web API checks, the envelope loop with its
// acknowledgements and duplicate window, and the message task that names the sender.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gateway/inbound.hpp"
#include "gateway/platform_api.hpp"
#include "rt/cancel.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
}  // namespace vantrel::core

namespace vantrel::gateway {

inline constexpr const char* kSlackBotPrefix = "xoxb-";
inline constexpr const char* kSlackAppPrefix = "xapp-";
inline constexpr const char* kSlackBotForm =
    "The bot token starts with xoxb- (OAuth & Permissions > Bot User OAuth Token)";
inline constexpr const char* kSlackAppForm =
    "The app-level token starts with xapp- (Basic Information > App-Level Tokens)";
inline constexpr const char* kSlackNoAddress = "Slack did not return a socket address";
inline constexpr const char* kSlackAddAppToken = "Add the app-level token first";
inline constexpr const char* kSlackSocketModeOff =
    "Socket Mode is turned off for this Slack app. Turn it on in the app settings";
inline constexpr std::size_t kSlackRecentEvents = 500;

struct SlackIdentity {
    std::string user_id;
    std::string user;
    std::string team;
};
// auth.test with the bot token, after its form check.
std::expected<SlackIdentity, TokenCheckFailure> slack_auth_test(std::string_view bot_token);
// apps.connections.open with the app-level token: the Socket Mode address.
std::expected<std::string, TokenCheckFailure> slack_open_connection(std::string_view app_token);

// Entities undone, trimmed, and "!word" made "/word" for the chat commands.
std::string slack_clean_text(std::string_view text);

// The event ids seen lately, oldest first, at most 500.
class SlackRecentEvents {
  public:
    // False when the id was seen; otherwise it is remembered.
    bool remember(const std::string& event_id);

  private:
    std::deque<std::string> ids_;
};

// The message an "events_api" payload carries for the agent, or none. Display names are
// the user id until the message task looks them up.
std::optional<InboundChatMessage> read_slack_event(const nlohmann::json& payload,
                                                   std::string_view bot_user_id,
                                                   SlackRecentEvents& recent);

// The sender's display name through users.info, asked once per user and process (a failed
// lookup stores the id itself).
std::string slack_user_name(std::string_view bot_token, const std::string& user_id);
void forget_slack_user_names();  // tests

void slack_socket_loop(const core::CoreRef& core, std::string bot_token, std::uint64_t run_id,
                       rt::CancelToken stop);

}  // namespace vantrel::gateway
