/*
 * Calls the web APIs of Telegram, Discord and Slack to check tokens and deliver text, and passes
 * Signal and e-mail texts to their registered drivers. gateway_send picks the route; the three web
 * platforms split the text and post the chunks in order until one fails. Tokens are checked for
 * their form before they enter a URL or a header. Errors come back as text for the user, and the
 * token checks also tell an unreachable platform from one that refused. No state is kept between
 * calls.
 */
#include "gateway/platform_api.hpp"

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/endpoints.hpp"
#include "core/secrets.hpp"
#include "gateway/chat_text.hpp"
#include "net/http_client.hpp"
#include "util/json_parse.hpp"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Only the connect time-out is set here; each request brings its own overall time-out.
std::unique_ptr<net::HttpClient> platform_client() {
    net::HttpClientOptions o;
    o.connect_timeout = 15s;
    return std::make_unique<net::HttpClient>(std::move(o));
}

// Invalid UTF-8 is replaced instead of making dump throw, so a chat text with broken bytes is
// still sent.
std::string compact(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The parsed body, or the JSON reader's description.
std::expected<Json, std::string> read_json(std::string_view body) {
    auto parsed = util::parse_json(body);
    if (!parsed) return std::unexpected(parsed.error().message);
    return std::move(*parsed);
}

// For bodies that are only searched for an error text: an unreadable one becomes null, fails the
// is_object test and leads to the caller's general message.
Json json_or_null(std::string_view body) {
    auto parsed = util::parse_json(body);
    return parsed ? std::move(*parsed) : Json();
}

// Chunk loop: stops at the first failure, chunks sent before it stay sent.
template <typename Send>
TextResult send_chunks(std::string_view text, std::size_t limit, Send&& send_one) {
    // An empty result stands for success, and the first error is returned unchanged. A caller that
    // retries the whole text after an error would send the earlier chunks again.
    for (const auto& chunk : split_message(text, limit)) {
        if (auto sent = send_one(chunk); !sent) return sent;
    }
    return {};
}

// The chunks share one client and one URL. The lambda captures by reference, which holds because
// send_chunks calls it before returning.
TextResult send_telegram(std::string_view chat_id, std::string_view text) {
    auto token = load_telegram_token();
    if (!token) return std::unexpected(token.error());
    // The token becomes part of the URL path, so its form is checked before the URL is built.
    if (!is_bot_api_token(*token)) return std::unexpected(std::string(kInvalidBotToken));
    auto client = telegram_http_client();
    auto url = telegram_method_url(*token, "sendMessage");
    return send_chunks(text, kTelegramChunk, [&](const std::string& chunk) -> TextResult {
        net::HttpClientRequest req;
        req.method = "POST";
        req.url = url;
        req.timeout = 20s;
        req.json(compact({{"chat_id", std::string(chat_id)},
                          {"disable_web_page_preview", true},
                          {"text", chunk}}));
        auto res = client->send(std::move(req));
        // The token is part of the URL, which a transport error may quote, so it is taken out of
        // the text first.
        if (!res) return std::unexpected(redact_secret(res.error().message, *token));
        if (res->status() >= 200 && res->status() <= 299) return {};
        // Outside 2xx, Telegram's own description is preferred. A body without a string there, or
        // one that is not JSON, gives the fixed text below.
        Json body = json_or_null(res->body);
        if (body.is_object() && body.contains("description") && body["description"].is_string())
            return std::unexpected(redact_secret(body["description"].get<std::string>(), *token));
        return std::unexpected(std::string("Telegram send failed"));
    });
}

TextResult send_discord(std::string_view chat_id, std::string_view text) {
    auto token = core::get_secret("discord-bot-token");
    if (!token) return std::unexpected(std::string("Discord bot token is not set"));
    // The id is placed in the URL path unescaped, so a slash, a dot or a question mark must not
    // get through.
    for (char c : chat_id)
        if (c < '0' || c > '9') return std::unexpected(std::string("Invalid Discord channel id"));
    if (!is_header_token(*token)) return std::unexpected(std::string(kDiscordRejected));
    auto client = discord_http_client();
    std::string url =
        core::service_endpoints().discord + "/channels/" + std::string(chat_id) + "/messages";
    return send_chunks(text, kDiscordChunk, [&](const std::string& chunk) -> TextResult {
        net::HttpClientRequest req;
        req.method = "POST";
        req.url = url;
        req.timeout = 20s;
        req.header("Authorization", "Bot " + *token);
        // An empty parse list tells Discord to resolve no mentions, so an @everyone inside an
        // answer notifies nobody.
        req.json(compact({{"allowed_mentions", {{"parse", Json::array()}}}, {"content", chunk}}));
        auto res = client->send(std::move(req));
        if (!res) return std::unexpected(res.error().message);
        if (res->status() >= 200 && res->status() <= 299) return {};
        return std::unexpected("Discord send failed (" + std::to_string(res->status()) + ")");
    });
}

TextResult send_slack(std::string_view chat_id, std::string_view text) {
    auto token = core::get_secret("slack-bot-token");
    if (!token) return std::unexpected(std::string("Slack bot token is not set"));
    // Starts out false for an empty id, and one character outside ASCII letters and digits makes
    // it false for good.
    bool ok = !chat_id.empty();
    for (char c : chat_id)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!ok) return std::unexpected(std::string("Invalid Slack channel id"));
    return send_chunks(text, kSlackChunk, [&](const std::string& chunk) -> TextResult {
        // Each chunk goes through the full token check and gets a client of its own, unlike the
        // Telegram and Discord senders. Only the error matters here; Slack's answer is dropped.
        auto r = slack_api_call(*token, "chat.postMessage",
                                {{"channel", std::string(chat_id)},
                                 {"text", chunk},
                                 {"unfurl_links", false},
                                 {"unfurl_media", false}});
        if (!r) return std::unexpected(r.error());
        return {};
    });
}

}  // namespace

std::unique_ptr<net::HttpClient> telegram_http_client() {
    return platform_client();
}
std::unique_ptr<net::HttpClient> discord_http_client() {
    return platform_client();
}
std::unique_ptr<net::HttpClient> slack_http_client() {
    return platform_client();
}

// Nothing is escaped here, so a token must have passed is_bot_api_token first, as it has at each
// call in this code.
std::string telegram_method_url(std::string_view token, std::string_view method) {
    std::string url = core::service_endpoints().telegram;
    url.append("/bot").append(token).append("/").append(method);
    return url;
}

// Success is the username, which may be empty. A failure has unreachable set only when the request
// itself failed for a reason other than cancelling; a malformed token, an unreadable answer or a
// refusal by Telegram leaves it false.
std::expected<std::string, TokenCheckFailure> telegram_check_token(
    std::string_view token, const std::optional<rt::CancelToken>& cancel) {
    auto refused = [](std::string text) {
        return std::unexpected(TokenCheckFailure{std::move(text), false});
    };
    // Anything else in the path could name another method or address with the real token.
    if (!is_bot_api_token(token)) return refused(kInvalidBotToken);
    net::HttpClientRequest req;
    req.url = telegram_method_url(token, "getMe");
    req.timeout = 20s;
    req.cancel = cancel;
    auto res = telegram_http_client()->send(std::move(req));
    if (!res) {
        // The caller ended the wait itself, so there is nothing to show: the empty text marks this
        // case, and unreachable stays false.
        if (res.error().code == "CANCELLED") return refused(std::string());
        return std::unexpected(TokenCheckFailure{redact_secret(res.error().message, token), true});
    }
    auto body = read_json(res->body);
    if (!body) return refused(body.error());
    // A missing "ok" reads as null, so only a JSON true passes. The HTTP status is not consulted;
    // the body alone decides.
    if (body->is_object() && body->value("ok", Json()) == Json(true)) {
        // The token is already accepted at this point, so a missing or non-string username gives
        // an empty name and not a failure.
        const Json* name = nullptr;
        if (body->contains("result") && (*body)["result"].is_object() &&
            (*body)["result"].contains("username"))
            name = &(*body)["result"]["username"];
        return name && name->is_string() ? name->get<std::string>() : std::string();
    }
    if (body->is_object() && body->contains("description") && (*body)["description"].is_string())
        return refused(redact_secret((*body)["description"].get<std::string>(), token));
    return refused(kInvalidBotToken);
}

std::expected<std::string, std::string> load_telegram_token() {
    auto token = core::get_secret("telegram-bot-token");
    if (!token) return std::unexpected(std::string(kTelegramTokenNotSet));
    return *token;
}

// Follows the same failure pattern as telegram_check_token, but the HTTP status decides before the
// body is read. The token travels in a header and not in the URL, so transport errors are passed
// on without redaction.
std::expected<DiscordIdentity, TokenCheckFailure> discord_check_token(
    std::string_view token, const std::optional<rt::CancelToken>& cancel) {
    auto refused = [](std::string text) {
        return std::unexpected(TokenCheckFailure{std::move(text), false});
    };
    // A byte such as CR or LF would end the header and start another one.
    if (!is_header_token(token)) return refused(kDiscordRejected);
    net::HttpClientRequest req;
    req.url = core::service_endpoints().discord + "/users/@me";
    req.timeout = 20s;
    req.cancel = cancel;
    req.header("Authorization", "Bot " + std::string(token));
    auto res = discord_http_client()->send(std::move(req));
    if (!res) {
        if (res.error().code == "CANCELLED") return refused(std::string());
        return std::unexpected(TokenCheckFailure{res.error().message, true});
    }
    if (res->status() < 200 || res->status() > 299) return refused(kDiscordRejected);
    auto body = read_json(res->body);
    if (!body) return refused(body.error());
    // A field that is absent or not a string stays empty, and the check still succeeds. Callers
    // must be ready for an empty id.
    DiscordIdentity who;
    if (body->is_object()) {
        if (auto it = body->find("id"); it != body->end() && it->is_string()) who.id = *it;
        if (auto it = body->find("username"); it != body->end() && it->is_string())
            who.username = *it;
    }
    return who;
}

// Several codes share one text because the user's remedy is the same. An unlisted code is shown as
// it came: "ratelimited" gives "Slack error: ratelimited".
std::string slack_error_text(std::string_view code) {
    if (code == "not_authed" || code == "invalid_auth" || code == "token_revoked" ||
        code == "account_inactive")
        return "Slack rejected the token";
    if (code == "missing_scope")
        return "The app is missing a permission. Create it again from the button in step 1";
    if (code == "not_in_channel" || code == "channel_not_found")
        return "The app is not in that channel. Invite it with /invite @Vantrel";
    if (code == "not_allowed_token_type")
        return "That is not the right kind of token (bot tokens start with xoxb-, app-level "
               "tokens with xapp-)";
    return "Slack error: " + std::string(code);
}

// Keeps only the text of a failure; use slack_api_check where it matters whether Slack was
// reached.
std::expected<Json, std::string> slack_api_call(std::string_view token, std::string_view method,
                                                const Json& body) {
    auto answer = slack_api_check(token, method, body);
    if (!answer) return std::unexpected(std::move(answer.error().text));
    return std::move(*answer);
}

std::expected<Json, TokenCheckFailure> slack_api_check(std::string_view token,
                                                       std::string_view method, const Json& body) {
    auto refused = [](std::string text) {
        return std::unexpected(TokenCheckFailure{std::move(text), false});
    };
    // A token that cannot stand in a header gets the text Slack's own "invalid_auth" would give,
    // and no request is made.
    if (!is_header_token(token)) return refused(slack_error_text("invalid_auth"));
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = core::service_endpoints().slack + "/" + std::string(method);
    req.timeout = 20s;
    req.header("Authorization", "Bearer " + std::string(token));
    req.json(compact(body));
    auto res = slack_http_client()->send(std::move(req));
    if (!res) return std::unexpected(TokenCheckFailure{res.error().message, true});
    auto answer = read_json(res->body);
    if (!answer) return refused(answer.error());
    // Slack reports the outcome in the body, so "ok" is tested and the HTTP status is not. An
    // answer with neither a true "ok" nor an error string ends as "Slack error: unknown_error".
    if (answer->is_object() && answer->value("ok", Json()) == Json(true)) return std::move(*answer);
    std::string code = "unknown_error";
    if (answer->is_object() && answer->contains("error") && (*answer)["error"].is_string())
        code = (*answer)["error"].get<std::string>();
    return refused(slack_error_text(code));
}

// Telegram, Discord and Slack are sent from here directly, so a send function set on their drivers
// is not used by this route.
TextResult gateway_send(const core::CoreRef& core, std::string_view platform,
                        std::string_view chat_id, std::string_view text) {
    if (platform == "telegram") return send_telegram(chat_id, text);
    if (platform == "discord") return send_discord(chat_id, text);
    if (platform == "slack") return send_slack(chat_id, text);
    if (platform == "signal" || platform == "email") {
        // A copy of the driver, so the send runs without the driver table's lock. A platform with
        // no entry gives an empty driver and ends in the text below.
        auto driver = platform_driver(platform);
        if (!driver.send)
            return std::unexpected(platform_display_name(platform) +
                                   " is not available in this build");
        return driver.send(core, std::string(chat_id), std::string(text));
    }
    return std::unexpected("Unknown platform " + std::string(platform));
}

// Blocks its caller until Telegram answers or the request fails, with a shorter time-out than a
// real message because the notice may be lost. A missing or malformed token ends it silently.
void send_telegram_typing(std::string_view chat_id) {
    auto token = load_telegram_token();
    if (!token || !is_bot_api_token(*token)) return;
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = telegram_method_url(*token, "sendChatAction");
    req.timeout = 10s;
    req.json(compact({{"action", "typing"}, {"chat_id", std::string(chat_id)}}));
    (void)telegram_http_client()->send(std::move(req));
}

}  // namespace vantrel::gateway
