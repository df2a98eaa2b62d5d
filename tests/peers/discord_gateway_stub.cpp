/*
 * Plays the server side of a gateway session on top of WsStubServer. Two handlers answer the
 * client, one when a connection opens and one for its text frames, following switches that a test
 * sets through the setters. Both sides share one State under its mutex. Frames the test pushes go
 * to the newest connection, while the inspecting methods read the server's own log, so they also
 * see frames the handlers ignored.
 */
#include "peers/discord_gateway_stub.hpp"

#include <mutex>
#include <set>

namespace vantrel::peers {

using Json = nlohmann::json;

// The handlers hold their own shared reference, so the state lives at least as long as they do.
struct DiscordGatewayStub::State {
    std::mutex mu;
    std::optional<int> interval = 41250;   // guarded by mu
    bool acks = true;                      // guarded by mu
    bool ready = true;                     // guarded by mu
    std::optional<int> close_after_hello;  // guarded by mu
    std::int64_t seq = 0;                  // guarded by mu
    std::size_t readies = 0;               // guarded by mu; READY frames queued
    std::set<int> dropped;                 // guarded by mu; connections closed after HELLO
};

DiscordGatewayStub::DiscordGatewayStub() : state_(std::make_shared<State>()) {
    WsStubServer::Handlers h;
    auto st = state_;
    h.on_open = [this, st](int conn, const std::string&) {
        Json d = Json::object();
        std::optional<int> close_code;
        {
            // The connection is marked as dropped before HELLO goes out, so an IDENTIFY sent in
            // answer to it already finds the mark.
            std::lock_guard lk(st->mu);
            // With no interval set, "d" goes out as an empty object.
            if (st->interval) d["heartbeat_interval"] = *st->interval;
            close_code = st->close_after_hello;
            if (close_code) st->dropped.insert(conn);
            st->seq = 0;  // sequence numbers belong to one session
        }
        ws_->send(conn, Json{{"op", 10}, {"d", d}, {"s", nullptr}, {"t", nullptr}}.dump());
        if (close_code) ws_->close(conn, *close_code);
    };
    h.on_text = [this, st](int conn, const std::string& text) {
        // With exceptions off, broken JSON gives a discarded value, which is not an object, so the
        // next line ignores it.
        Json j = Json::parse(text, nullptr, false);
        if (!j.is_object() || !j.contains("op")) return;
        // An op that is not an integer becomes -1, which no branch answers.
        int op = j["op"].is_number_integer() ? j["op"].get<int>() : -1;
        if (op == 1) {
            std::lock_guard lk(st->mu);
            // Sent with the lock held: once set_acks(false) has returned, no further
            // acknowledgement is handed to the server.
            if (st->acks) ws_->send(conn, R"({"op":11,"d":null,"s":null,"t":null})");
        } else if (op == 2) {
            std::int64_t s;
            {
                std::lock_guard lk(st->mu);
                if (!st->ready || st->dropped.count(conn)) return;  // no READY on the way out
                // HELLO reset the counter to 0, so READY normally carries 1 and the first dispatch
                // after it 2.
                s = ++st->seq;
            }
            Json ready{{"op", 0},
                       {"t", "READY"},
                       {"s", s},
                       {"d",
                        {{"v", 10},
                         {"user", {{"id", "123"}, {"username", "demobot"}, {"bot", true}}},
                         {"session_id", "stub-session"},
                         {"resume_gateway_url", url()},
                         {"guilds", Json::array()}}}};
            ws_->send(conn, ready.dump());
            // Counted only after the send, so a test that sees readies() rise knows its next frame
            // queues behind READY.
            std::lock_guard lk(st->mu);
            ++st->readies;
        }
    };
    server_ = std::make_unique<WsStubServer>(std::move(h));
    // The handlers use this plain pointer because server_ cannot be relied on while it is deleting
    // the server.
    ws_ = server_.get();
}

// Members go in reverse order, so the server is torn down before this object's reference to the
// state.
DiscordGatewayStub::~DiscordGatewayStub() = default;

std::string DiscordGatewayStub::url() const {
    return "ws://127.0.0.1:" + std::to_string(ws_->port());
}
void DiscordGatewayStub::set_interval(std::optional<int> ms) {
    std::lock_guard lk(state_->mu);
    state_->interval = ms;
}
// Read when a connection opens, so connections already open are not affected.
void DiscordGatewayStub::set_close_after_hello(std::optional<int> code) {
    std::lock_guard lk(state_->mu);
    state_->close_after_hello = code;
}
void DiscordGatewayStub::set_ready(bool on) {
    std::lock_guard lk(state_->mu);
    state_->ready = on;
}
std::size_t DiscordGatewayStub::readies() const {
    std::lock_guard lk(state_->mu);
    return state_->readies;
}
// Matches the text itself, so it finds only frames that begin with "op" and have no spaces there.
// The comma in the prefix keeps op 1 from matching 10 or 11. Empty when nothing matches.
std::string DiscordGatewayStub::raw(int op) const {
    std::string prefix = "{\"op\":" + std::to_string(op) + ",";
    for (const auto& f : server_->log())
        if (f.kind == WsFrameLog::Kind::text && f.text.starts_with(prefix)) return f.text;
    return {};
}
void DiscordGatewayStub::set_acks(bool on) {
    std::lock_guard lk(state_->mu);
    state_->acks = on;
}
// The sequence number is used up whatever the send returns.
bool DiscordGatewayStub::dispatch(const std::string& event, Json d) {
    std::int64_t s;
    {
        std::lock_guard lk(state_->mu);
        s = ++state_->seq;
    }
    return server_->send(server_->latest(),
                         Json{{"op", 0}, {"t", event}, {"s", s}, {"d", std::move(d)}}.dump());
}
// "s" is null here and the counter stays as it is; only dispatches and READY are numbered.
bool DiscordGatewayStub::send_op(int op, Json d) {
    return server_->send(
        server_->latest(),
        Json{{"op", op}, {"d", std::move(d)}, {"s", nullptr}, {"t", nullptr}}.dump());
}
bool DiscordGatewayStub::close(int code) {
    return server_->close(server_->latest(), code);
}

std::vector<DiscordGatewayStub::Frame> DiscordGatewayStub::frames(std::optional<int> op) const {
    std::vector<Frame> out;
    for (const auto& f : server_->log()) {
        if (f.kind != WsFrameLog::Kind::text) continue;
        Json j = Json::parse(f.text, nullptr, false);
        // With an op given, text that is not a JSON object is left out; without one it is kept, as
        // a discarded value if it did not parse.
        if (op && !(j.is_object() && j.value("op", -1) == *op)) continue;
        out.push_back({f.connection, f.at, std::move(j)});
    }
    return out;
}

// Recounts the whole log, so n is a total that includes frames from before the call: after two
// heartbeats, wait_op(1, 3) waits for one more.
bool DiscordGatewayStub::wait_op(int op, std::size_t n, std::chrono::milliseconds limit) const {
    return server_->wait(
        [&](const std::vector<WsFrameLog>& log) {
            std::size_t k = 0;
            for (const auto& f : log) {
                if (f.kind != WsFrameLog::Kind::text) continue;
                Json j = Json::parse(f.text, nullptr, false);
                if (j.is_object() && j.value("op", -1) == op) ++k;
            }
            return k >= n;
        },
        limit);
}

}  // namespace vantrel::peers
