/*
 * Keeps one bot connected to Discord's gateway and turns its events into chat messages.
 * discord_loop checks the token, publishes the run's status and opens one socket after another
 * with a backoff between them. A Connection holds the protocol state of a single socket: run()
 * waits for frames and sends heartbeats on a deadline, on_text() acts on each text frame, and an
 * Ended tells the loop whether to stop, reconnect or give up. No sequence number or session
 * outlives its socket, so each connection identifies anew instead of resuming. Each return path of
 * discord_loop unregisters the run.
 */
#include "gateway/discord.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/endpoints.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/registry.hpp"
#include "gateway/ws_loop.hpp"
#include "util/text.hpp"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Gives null for a non-object as well as for a missing key, so lookups can be chained on JSON of
// any shape without throwing. A key whose value is JSON null still gives a pointer, which callers
// must test themselves.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// `what` must not be empty: find would then succeed at the same position forever.
void erase_all(std::string& s, const std::string& what) {
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p))
        s.erase(p, what.size());
}

// None for fractions and for values above the int64 maximum, which the conversion would otherwise
// turn negative.
std::optional<std::int64_t> as_int64(const Json& j) {
    if (!j.is_number_integer()) return std::nullopt;
    if (j.is_number_unsigned() &&
        j.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return j.get<std::int64_t>();
}

// How one connection ended: stop leaves the loop silently, reconnect waits out the backoff and
// tries again, fatal publishes the text as the run's error and leaves the loop.
enum class Outcome { stop, reconnect, fatal };
struct Ended {
    Outcome outcome;
    std::string text;  // for fatal
};

// Lives for one socket. The members are references into discord_loop's locals, so a Connection
// must not outlive the loop pass that made it.
struct Connection {
    const core::CoreRef& core;
    const std::string& token;
    const std::string& bot_id;
    const WsLoopHooks& hooks;
    const rt::CancelToken& stop;
    net::WebSocket& ws;

    // The newest "s" seen on this socket, echoed in each heartbeat; a beat sent before the first
    // one carries null.
    std::optional<std::int64_t> last_seq;
    // An hour is only a placeholder that keeps run() from beating before op 10 brings the real
    // interval.
    std::chrono::milliseconds period = 3600s;
    rt::Deadline next_beat = rt::after(3600s);
    bool awaiting_ack = false;  // a heartbeat went out and no op 11 came since
    bool ready = false;         // Discord accepted the identify (READY came)

    Status heartbeat() {
        OJson beat;
        beat["op"] = 1;
        beat["d"] = last_seq ? OJson(*last_seq) : OJson(nullptr);
        return ws.send_text(beat.dump());
    }

    // The receive deadline doubles as the heartbeat timer: a receive without an event means either
    // a due beat or a failed socket, and the clock tells which.
    Ended run() {
        for (;;) {
            auto ev = ws.receive(next_beat, &stop);
            // Tested before the event, so that a receive cut short by the stop is not taken for a
            // lost connection.
            if (stop.cancelled()) {
                (void)ws.close_without_code(1s);
                return {Outcome::stop, {}};
            }
            if (!ev) {
                // The beat is not due yet, so the receive failed for another reason and the socket
                // is given up.
                if (rt::Clock::now() < next_beat) return {Outcome::reconnect, {}};
                // A heartbeat without acknowledgement marks a dead ("zombied") connection:
                // Discord's rule is to close it with a code other than 1000/1001 and
                // reconnect, rather than stay deaf on it.
                if (awaiting_ack) {
                    (void)ws.close(4000, {}, 1s);
                    return {Outcome::reconnect, {}};
                }
                if (!heartbeat()) return {Outcome::reconnect, {}};
                awaiting_ack = true;
                // Counting from the old deadline keeps the rhythm: a beat due at 41.25 s but sent
                // at 41.30 s is followed by one due at 82.50 s. If that moment has passed too, the
                // period restarts from now; otherwise the next receive could time out at once and
                // the acknowledgement just asked for would count as missing.
                next_beat += period;
                if (next_beat < rt::Clock::now()) next_beat = rt::after(period);
                continue;
            }
            switch (ev->kind) {
                case net::WsEvent::Kind::closed:
                    // These closes would repeat with the same token and intents: 4004 is a failed
                    // authentication, 4013 and 4014 are refused intents. Other codes lead to a
                    // reconnect.
                    if (ev->close_code == 4004) return {Outcome::fatal, kDiscordRejected};
                    if (ev->close_code == 4013 || ev->close_code == 4014)
                        return {Outcome::fatal, kDiscordIntentText};
                    return {Outcome::reconnect, {}};
                case net::WsEvent::Kind::text:
                    if (auto end = on_text(ev->data)) return *end;
                    break;
                default:
                    break;  // binary and pong frames
            }
        }
    }

    // Returns a value only when the frame ends the connection. Text that is not JSON parses to a
    // discarded value, which is no object, and is skipped like a frame without a usable "op".
    std::optional<Ended> on_text(const std::string& text) {
        Json frame = Json::parse(text, nullptr, false);
        if (!frame.is_object()) return std::nullopt;
        // Stored before the op is handled, so a beat answering op 1 already carries this frame's
        // number. A null "s" leaves the last one in place.
        if (const Json* s = member(frame, "s"))
            if (auto v = as_int64(*s)) last_seq = *v;
        const Json* op_value = member(frame, "op");
        if (!op_value) return std::nullopt;
        auto op = as_int64(*op_value);
        if (!op) return std::nullopt;
        switch (*op) {
            case 0: {
                const Json* t = member(frame, "t");
                const Json* d = member(frame, "d");
                if (t && *t == "READY") ready = true;
                if (t && *t == "MESSAGE_CREATE" && d) {
                    if (auto m = parse_discord_message(*d, bot_id))
                        hooks.hand_on(core, std::move(*m));
                }
                return std::nullopt;
            }
            // Discord asks for a beat at once. This extra beat leaves the schedule and
            // awaiting_ack as they are.
            case 1:
                (void)heartbeat();
                return std::nullopt;
            // Op 7 asks for a reconnect and op 9 declares the session invalid; a new socket with a
            // new identify answers both.
            case 7:
            case 9:
                return Ended{Outcome::reconnect, {}};
            // Hello is the first point at which the real beat interval is known, and the identify
            // goes out in reply to it. Only a whole number of milliseconds above 0 and below one
            // day is used: 30000 puts the first beat 30 s from now, while "30000" as a string or
            // -1 falls back to 41250.
            case 10: {
                std::int64_t ms = kDefaultHeartbeatMs;
                if (const Json* d = member(frame, "d")) {
                    const Json* hb = member(*d, "heartbeat_interval");
                    // 0 would beat without pause; it gets the default like a missing key.
                    if (hb && hb->is_number_unsigned() && hb->get<std::uint64_t>() > 0 &&
                        hb->get<std::uint64_t>() < 86'400'000)
                        ms = hb->get<std::int64_t>();
                }
                period = std::chrono::milliseconds(ms);
                next_beat = rt::after(period);
                awaiting_ack = false;
                if (!ws.send_text(discord_identify_frame(token)))
                    return Ended{Outcome::reconnect, {}};
                return std::nullopt;
            }
            case 11:
                awaiting_ack = false;
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }
};

}  // namespace

// A direct message passes with its text unchanged; a guild message must mention the bot, and the
// mentions are cut out. With bot_id "42", "<@42> hi <@!42>" becomes "hi". Messages from bots give
// none, which also keeps the bot from answering itself.
std::optional<InboundChatMessage> parse_discord_message(const Json& d, std::string_view bot_id) {
    const Json* author = member(d, "author");
    if (!author) return std::nullopt;
    if (const Json* bot = member(*author, "bot"); bot && *bot == Json(true)) return std::nullopt;
    const Json* content = member(d, "content");
    if (!content || !content->is_string()) return std::nullopt;
    std::string text = content->get<std::string>();
    const Json* guild = member(d, "guild_id");
    // Discord sends guild_id only for messages in a guild, so a missing or null one means a direct
    // message.
    bool direct = !guild || guild->is_null();
    if (!direct) {
        // Without the bot's id no mention can be recognised, so guild messages are ignored while
        // direct ones still work.
        if (bot_id.empty()) return std::nullopt;
        std::string plain = "<@" + std::string(bot_id) + ">";
        std::string nick = "<@!" + std::string(bot_id) + ">";
        if (text.find(plain) == std::string::npos && text.find(nick) == std::string::npos)
            return std::nullopt;
        erase_all(text, plain);
        erase_all(text, nick);
        text = std::string(util::trim(text));
    }
    // Tested after the mentions are gone: a guild message that held nothing but a mention ends
    // here.
    if (util::trim(text).empty()) return std::nullopt;
    std::string user_name;
    if (const Json* u = member(*author, "username"); u && u->is_string()) user_name = *u;
    const Json* channel = member(d, "channel_id");
    if (!channel || !channel->is_string()) return std::nullopt;
    const Json* id = member(*author, "id");
    if (!id || !id->is_string()) return std::nullopt;

    InboundChatMessage m;
    m.platform = "discord";
    m.chat_id = channel->get<std::string>();
    // Must stay ahead of the move of user_name below, which would leave the title of a direct chat
    // empty.
    m.title = direct ? user_name : "#" + m.chat_id;
    m.user_id = id->get<std::string>();
    m.sender_name = std::move(user_name);
    m.text = std::move(text);
    if (const Json* mid = member(d, "id"); mid && mid->is_string()) m.message_id = *mid;
    m.is_direct = direct;
    return m;
}

// The replace handler matters for a token with invalid UTF-8: the default one would make dump
// throw.
std::string discord_identify_frame(std::string_view token) {
    OJson props;
    props["os"] = "linux";
    props["browser"] = "quorvane-agent";
    props["device"] = "quorvane-agent";
    OJson d;
    d["token"] = std::string(token);
    d["intents"] = kDiscordIntents;
    d["properties"] = std::move(props);
    OJson frame;
    frame["op"] = 2;
    frame["d"] = std::move(d);
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void discord_loop(const core::CoreRef& core, std::string token, std::uint64_t run_id,
                  rt::CancelToken stop) {
    auto hooks = ws_loop_hooks();
    auto end = [&] { unregister_gateway(*core, "discord", run_id); };

    auto who = discord_check_token(token, stop);
    // A stop while the check ran: the stopped status is already out, publish nothing.
    if (stop.cancelled()) return end();
    if (!who) {
        publish_run_status(*core, run_id, {"discord", false, std::nullopt, who.error().text});
        return end();
    }
    publish_run_status(*core, run_id, {"discord", true, who->username, std::nullopt});

    const std::string url = core::service_endpoints().discord_gateway + "/?v=10&encoding=json";
    std::chrono::seconds backoff = 1s;
    while (!stop.cancelled()) {
        // Preset to reconnect, so a socket that could not be opened takes the same backoff as a
        // lost one.
        Ended ended{Outcome::reconnect, {}};
        if (auto ws = open_gateway_socket(url, stop)) {
            Connection c{core, token, who->id, hooks, stop, **ws};
            ended = c.run();
            // A connection that got as far as READY was a working one: the outage after it
            // starts the waits afresh, so a few short outages never leave the bot a minute
            // away from each reconnect.
            if (c.ready) backoff = 1s;
        }
        // The stop is tested ahead of fatal, so a run stopped while its connection was failing
        // publishes no error.
        if (stop.cancelled() || ended.outcome == Outcome::stop) break;
        if (ended.outcome == Outcome::fatal) {
            publish_run_status(*core, run_id, {"discord", false, who->username, ended.text});
            break;
        }
        if (!hooks.wait(backoff, stop) || stop.cancelled()) break;
        backoff = next_backoff(backoff);
    }
    end();
}

}  // namespace vantrel::gateway
