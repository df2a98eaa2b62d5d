/*
 * Runs a Slack bot over a Socket Mode WebSocket and turns its events into chat messages for the
 * rest of the gateway. The socket loop checks the bot token, asks Slack for a socket address with
 * the app token, then reads envelopes, acknowledges them and filters their payloads down to direct
 * messages and mentions. Each accepted message goes to its own task, which looks up the sender's
 * name and hands the message on. Those tasks share a mutex-guarded name cache, while the list of
 * recent event ids belongs to one run of the loop.
 */
#include "gateway/slack.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/endpoints.hpp"
#include "core/secrets.hpp"
#include "gateway/chat_text.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/registry.hpp"
#include "gateway/ws_loop.hpp"
#include "net/http_client.hpp"
#include "rt/task.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Null for a missing key and for a value that is no object, so lookups can be chained on unchecked
// input. The pointer refers into `obj` and is valid only while that lives unchanged.
const Json* slack_member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A missing key, a value of another type and an empty string all give the same empty result.
std::string text_of(const Json& obj, const char* key) {
    const Json* v = slack_member(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The prefix, then only bytes that may stand in a header: a pasted CR LF never gets there.
bool has_form(std::string_view token, std::string_view prefix) {
    if (token.size() < 5 || !token.starts_with(prefix)) return false;
    return std::all_of(token.begin() + static_cast<std::ptrdiff_t>(prefix.size()), token.end(),
                       [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// The search resumes after the inserted text, so a replacement is not scanned again: "&amp;amp;"
// becomes "&amp;", not "&". `from` must not be empty, or the loop would not end.
void slack_replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

std::string query_escape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because a negative char would index outside kHex below. UTF-8
    // is escaped byte by byte: C3 A9 becomes "%C3%A9".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::mutex& names_mu() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& names() {
    static std::map<std::string, std::string> n;  // guarded by names_mu()
    return n;
}

// How one connection ended: `stop` leaves the loop quietly, `reconnect` waits and tries again, and
// `fatal` publishes the text and ends the run.
enum class SlackOutcome { stop, reconnect, fatal };
struct SlackEnded {
    SlackOutcome outcome;
    std::string text;  // for fatal
};

}  // namespace

std::expected<SlackIdentity, TokenCheckFailure> slack_auth_test(std::string_view bot_token) {
    if (!has_form(bot_token, kSlackBotPrefix))
        return std::unexpected(TokenCheckFailure{kSlackBotForm, false});
    auto answer = slack_api_check(bot_token, "auth.test", Json::object());
    if (!answer) return std::unexpected(answer.error());
    return SlackIdentity{text_of(*answer, "user_id"), text_of(*answer, "user"),
                         text_of(*answer, "team")};
}

// Run for each connection attempt, since the address it returns is meant for one connection and is
// not kept.
std::expected<std::string, TokenCheckFailure> slack_open_connection(std::string_view app_token) {
    if (!has_form(app_token, kSlackAppPrefix))
        return std::unexpected(TokenCheckFailure{kSlackAppForm, false});
    auto answer = slack_api_check(app_token, "apps.connections.open", Json::object());
    if (!answer) return std::unexpected(answer.error());
    const Json* url = slack_member(*answer, "url");
    if (!url || !url->is_string())
        return std::unexpected(TokenCheckFailure{kSlackNoAddress, false});
    return url->get<std::string>();
}

std::string slack_clean_text(std::string_view text) {
    std::string s(text);
    slack_replace_all(s, "&lt;", "<");
    slack_replace_all(s, "&gt;", ">");
    // "&amp;" has to come last: "&amp;lt;" then ends as the literal "&lt;" the sender typed, where
    // the other order would turn it into "<".
    slack_replace_all(s, "&amp;", "&");
    std::string out(util::trim(s));
    // A leading "!" before an ASCII letter stands for a slash command: "!help" becomes "/help",
    // while "!!" and "!1" stay as they are.
    if (out.size() >= 2 && out[0] == '!' &&
        ((out[1] >= 'a' && out[1] <= 'z') || (out[1] >= 'A' && out[1] <= 'Z')))
        out[0] = '/';
    return out;
}

// False for an id already held. The oldest id drops out once the list exceeds kSlackRecentEvents,
// and a repeat does not move an id back to the end.
bool SlackRecentEvents::remember(const std::string& event_id) {
    if (std::find(ids_.begin(), ids_.end(), event_id) != ids_.end()) return false;
    ids_.push_back(event_id);
    if (ids_.size() > kSlackRecentEvents) ids_.pop_front();
    return true;
}

std::optional<InboundChatMessage> read_slack_event(const Json& payload,
                                                   std::string_view bot_user_id,
                                                   SlackRecentEvents& recent) {
    if (!payload.is_object()) return std::nullopt;
    // The id is recorded before the other checks, so an event that is ignored below also counts as
    // seen. An event without an id skips the duplicate check.
    if (const Json* id = slack_member(payload, "event_id"); id && id->is_string())
        if (!recent.remember(id->get<std::string>())) return std::nullopt;
    const Json* event = slack_member(payload, "event");
    if (!event || !event->is_object()) return std::nullopt;
    // Bot posts, including this bot's own, and edits, joins and similar subtypes are dropped here;
    // answering them could make the bot talk to itself.
    if (event->contains("bot_id") || event->contains("subtype")) return std::nullopt;
    const Json* user = slack_member(*event, "user");
    if (!user || !user->is_string() || *user == bot_user_id) return std::nullopt;
    const Json* channel = slack_member(*event, "channel");
    if (!channel || !channel->is_string()) return std::nullopt;
    const Json* text = slack_member(*event, "text");
    if (!text || !text->is_string()) return std::nullopt;
    const Json* type = slack_member(*event, "type");
    if (!type || !type->is_string()) return std::nullopt;

    std::string body = text->get<std::string>();
    std::string chat = channel->get<std::string>();
    bool direct;
    if (*type == "message") {
        if (text_of(*event, "channel_type") != "im") return std::nullopt;
        direct = true;
    } else if (*type == "app_mention") {
        // In a direct chat the "message" branch already delivers the text, so taking the mention
        // too would answer it twice.
        if (chat.starts_with("D")) return std::nullopt;
        // The mention goes before the cleaning, which trims and looks at the first character:
        // "<@U1> !help" becomes " !help" and then "/help".
        slack_replace_all(body, "<@" + std::string(bot_user_id) + ">", "");
        direct = false;
    } else {
        return std::nullopt;
    }
    body = slack_clean_text(body);
    if (body.empty()) return std::nullopt;

    InboundChatMessage m;
    m.platform = "slack";
    m.chat_id = chat;
    m.user_id = user->get<std::string>();
    // The user id is a placeholder; the task started by the socket loop replaces it, and a direct
    // chat's title, with the looked-up name.
    m.sender_name = m.user_id;
    m.title = direct ? m.user_id : "#" + chat;
    m.text = std::move(body);
    m.is_direct = direct;
    return m;
}

std::string slack_user_name(std::string_view bot_token, const std::string& user_id) {
    {
        // The lock covers only the cache lookup, not the request, which may take 10 seconds. Two
        // tasks may therefore fetch the same name at once, and the later one overwrites the entry.
        std::lock_guard lock(names_mu());
        if (auto it = names().find(user_id); it != names().end()) return it->second;
    }
    std::string name;
    if (is_header_token(bot_token)) {
        net::HttpClientRequest req;
        req.url = core::service_endpoints().slack + "/users.info?user=" + query_escape(user_id);
        req.timeout = 10s;
        req.header("Authorization", "Bearer " + std::string(bot_token));
        if (auto res = slack_http_client()->send(std::move(req))) {
            auto body = util::parse_json(res->body);
            if (body) {
                const Json* user = slack_member(*body, "user");
                if (user && user->is_object()) {
                    // The first non-empty name wins: an empty display name with the real name
                    // "Ann" gives "Ann". The contains() test comes first because at() throws on a
                    // missing path.
                    for (const char* ptr :
                         {"/profile/display_name", "/profile/real_name", "/name"}) {
                        Json::json_pointer p(ptr);
                        if (user->contains(p) && user->at(p).is_string() &&
                            !user->at(p).get<std::string>().empty()) {
                            name = user->at(p).get<std::string>();
                            break;
                        }
                    }
                }
            }
        }
    }
    if (name.empty()) name = user_id;
    std::lock_guard lock(names_mu());
    names()[user_id] = name;
    return name;
}

// Cached names have no expiry, so a name changed in Slack is picked up only after this call.
void forget_slack_user_names() {
    std::lock_guard lock(names_mu());
    names().clear();
}

// Blocks until `stop` is cancelled or an error is fatal. Each return path goes through `end`,
// which unregisters this run by its id.
void slack_socket_loop(const core::CoreRef& core, std::string bot_token, std::uint64_t run_id,
                       rt::CancelToken stop) {
    auto hooks = ws_loop_hooks();
    auto end = [&] { unregister_gateway(*core, "slack", run_id); };
    auto report_stopped = [&](const std::string& text, std::optional<std::string> username) {
        publish_run_status(*core, run_id, {"slack", false, std::move(username), text});
        end();
    };

    auto app_token = core::get_secret("slack-app-token");
    if (!app_token || app_token->empty()) return report_stopped(kSlackAddAppToken, std::nullopt);
    auto who = slack_auth_test(bot_token);
    // A stop while the check ran: the stopped status is already out, publish nothing.
    if (stop.cancelled()) return end();
    if (!who) return report_stopped(who.error().text, std::nullopt);
    publish_run_status(*core, run_id, {"slack", true, who->user, std::nullopt});

    // Kept outside the connection lambda so that an event delivered again after a reconnect is
    // still recognised.
    SlackRecentEvents recent;
    std::chrono::seconds backoff = 1s;
    auto connection = [&]() -> SlackEnded {
        auto url = slack_open_connection(*app_token);
        if (!url) {
            const std::string& text = url.error().text;
            // The failure is sorted by its wording, so changing those messages where they are
            // written can turn a fatal refusal into endless retries.
            bool refused = text.find("rejected") != std::string::npos ||
                           text.find("right kind") != std::string::npos;
            return {refused ? SlackOutcome::fatal : SlackOutcome::reconnect, text};
        }
        if (stop.cancelled()) return {SlackOutcome::stop, {}};
        auto ws = open_gateway_socket(*url, stop);
        if (!ws) return {SlackOutcome::reconnect, {}};
        for (;;) {
            auto ev = (*ws)->receive(rt::never(), &stop);
            // Checked before `ev`, because a cancelled wait may also look like a failed receive,
            // and only this branch closes the socket properly.
            if (stop.cancelled()) {
                (void)(*ws)->close_without_code(1s);
                return {SlackOutcome::stop, {}};
            }
            if (!ev || ev->kind == net::WsEvent::Kind::closed) return {SlackOutcome::reconnect, {}};
            if (ev->kind != net::WsEvent::Kind::text) continue;  // Beast answers pings itself
            // With exceptions off, malformed text yields a discarded value, which is no object and
            // is skipped by the next line.
            Json envelope = Json::parse(ev->data, nullptr, false);
            if (!envelope.is_object()) continue;
            // The acknowledgement goes out before the type is examined, so envelopes that are
            // ignored below are confirmed too; Slack sends unconfirmed ones again.
            if (const Json* id = slack_member(envelope, "envelope_id"); id && id->is_string()) {
                Json ack{{"envelope_id", *id}};
                if (!(*ws)->send_text(ack.dump(-1, ' ', false, Json::error_handler_t::replace)))
                    return {SlackOutcome::reconnect, {}};
            }
            const Json* type = slack_member(envelope, "type");
            if (!type || !type->is_string()) continue;
            if (*type == "disconnect") {
                // With Socket Mode switched off a new connection cannot succeed, so this ends the
                // run; any other reason just leads to a fresh connection.
                if (text_of(envelope, "reason") == "link_disabled")
                    return {SlackOutcome::fatal, kSlackSocketModeOff};
                return {SlackOutcome::reconnect, {}};
            }
            if (*type != "events_api") continue;
            const Json* payload = slack_member(envelope, "payload");
            if (!payload) continue;
            auto m = read_slack_event(*payload, who->user_id, recent);
            if (!m) continue;
            // The name lookup can be slow, and the loop must keep reading and acknowledging
            // meanwhile. The task holds its own copies because it may outlive this function.
            rt::spawn("slack-message", [core, token = bot_token, m = std::move(*m),
                                        hand_on = hooks.hand_on]() mutable {
                std::string name = slack_user_name(token, m.user_id);
                m.sender_name = name;
                if (m.is_direct) m.title = name;
                hand_on(core, std::move(m));
            });
        }
    };

    while (!stop.cancelled()) {
        SlackEnded ended = connection();
        if (stop.cancelled() || ended.outcome == SlackOutcome::stop) break;
        if (ended.outcome == SlackOutcome::fatal) return report_stopped(ended.text, who->user);
        // A cancelled wait leaves the loop at once. The delay starts at one second and
        // next_backoff sets the following one; no status is published between attempts.
        if (!hooks.wait(backoff, stop) || stop.cancelled()) break;
        backoff = next_backoff(backoff);
    }
    end();
}

}  // namespace vantrel::gateway
