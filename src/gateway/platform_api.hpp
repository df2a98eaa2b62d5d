// The platforms' web APIs as the gateways call them: token checks, the Slack Web API call
// and outbound delivery of a text to a chat. Every call builds its own HTTP client.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gateway/registry.hpp"
#include "rt/cancel.hpp"

namespace vantrel::net {
class HttpClient;
}

namespace vantrel::gateway {

inline constexpr const char* kInvalidBotToken = "Invalid bot token";
inline constexpr const char* kTelegramTokenNotSet = "Telegram bot token is not set";
inline constexpr const char* kDiscordRejected = "Discord rejected the bot token";
inline constexpr std::size_t kTelegramChunk = 4000;
inline constexpr std::size_t kDiscordChunk = 1900;
inline constexpr std::size_t kSlackChunk = 3900;

// Connect time-out 15 s, nothing else set.
std::unique_ptr<net::HttpClient> telegram_http_client();
std::unique_ptr<net::HttpClient> discord_http_client();
std::unique_ptr<net::HttpClient> slack_http_client();

// "<base>/bot<token>/<method>"
std::string telegram_method_url(std::string_view token, std::string_view method);

// Why a token check failed: the text for the user (the token never appears in it), and
// whether the platform was not reached at all, so that nothing is known of the token.
struct TokenCheckFailure {
    std::string text;
    bool unreachable = false;
};

// getMe: the bot's username (maybe empty), or the failure. `cancel` ends the wait early (an
// empty text then).
std::expected<std::string, TokenCheckFailure> telegram_check_token(
    std::string_view token, const std::optional<rt::CancelToken>& cancel = std::nullopt);
// The stored token, or "Telegram bot token is not set".
std::expected<std::string, std::string> load_telegram_token();

struct DiscordIdentity {
    std::string id;
    std::string username;
};
// GET /users/@me.
std::expected<DiscordIdentity, TokenCheckFailure> discord_check_token(
    std::string_view token, const std::optional<rt::CancelToken>& cancel = std::nullopt);

// POST <slack>/<method> with the bearer token; Slack's answer when "ok", else the text.
std::expected<nlohmann::json, std::string> slack_api_call(std::string_view token,
                                                          std::string_view method,
                                                          const nlohmann::json& body);
// The same call, telling a Slack that was not reached from one that answered with an error.
std::expected<nlohmann::json, TokenCheckFailure> slack_api_check(std::string_view token,
                                                                 std::string_view method,
                                                                 const nlohmann::json& body);
// The text of a Slack error code.
std::string slack_error_text(std::string_view code);

// One text to one chat, in chunks; nothing or an error text.
TextResult gateway_send(const core::CoreRef& core, std::string_view platform,
                        std::string_view chat_id, std::string_view text);

// The typing notice of a Telegram chat; failures are dropped.
void send_telegram_typing(std::string_view chat_id);

}  // namespace vantrel::gateway
