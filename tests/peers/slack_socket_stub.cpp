#include "peers/slack_socket_stub.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantrel::peers {

using Json = nlohmann::json;

struct SlackSocketStub::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Written once in the constructor before the HTTP thread starts, so handlers read it without a
    // race.
    int ws_port = 0;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<ChatRequest> log;                          // guarded by mu
    std::map<std::string, std::deque<ChatReply>> scripts;  // guarded by mu
    std::map<std::string, Json> users;                     // guarded by mu
    int tickets = 0;                                       // guarded by mu

    // Runs with mu held, because it advances tickets. Tokens are compared as whole "Bearer ..."
    // strings, so a request with no authorization header arrives as "" and ends in invalid_auth.
    std::string answer_for(const std::string& method, const std::string& auth) {
        if (method == "auth.test") {
            if (auth == "Bearer xoxb-good")
                return R"({"ok":true,"url":"https://acme.slack.com/","team":"Acme","user":"vantrel","team_id":"T1","user_id":"U1","bot_id":"B1"})";
            if (auth == "Bearer xoxb-noteam")
                return R"({"ok":true,"user":"vantrel","user_id":"U1"})";
            // An app token is a known kind used on the wrong method, so it gets a different error
            // from an unknown token.
            if (auth.starts_with("Bearer xapp-"))
                return R"({"ok":false,"error":"not_allowed_token_type"})";
            return R"({"ok":false,"error":"invalid_auth"})";
        }
        if (method == "apps.connections.open") {
            if (auth != "Bearer xapp-good") {
                if (auth.starts_with("Bearer xoxb-"))
                    return R"({"ok":false,"error":"not_allowed_token_type"})";
                return R"({"ok":false,"error":"invalid_auth"})";
            }
            // The counter is raised before use: the first call answers "...?ticket=t1", the second
            // "...?ticket=t2", so each opened link can be told apart.
            return Json{{"ok", true},
                        {"url", "ws://127.0.0.1:" + std::to_string(ws_port) + "/link/?ticket=t" +
                                    std::to_string(++tickets)}}
                .dump();
        }
        // The token is checked before the method name, so an unknown method with a bad token
        // answers invalid_auth, not unknown_method.
        if (auth != "Bearer xoxb-good" && auth != "Bearer xoxb-noteam")
            return R"({"ok":false,"error":"invalid_auth"})";
        if (method == "chat.postMessage")
            return R"({"ok":true,"channel":"D1","ts":"1700000000.000100"})";
        return R"({"ok":false,"error":"unknown_method"})";
    }

    void handle(const httplib::Request& hreq, httplib::Response& res) {
        ChatRequest req{hreq.method, hreq.path, {}, hreq.body};
        // Names are lowered so lookups need not care how the client spelled them. If a header is
        // repeated, the last value visited stays.
        for (const auto& [k, v] : hreq.headers) {
            std::string lower = k;
            for (auto& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            req.headers[lower] = v;
        }
        // "/api/chat.postMessage" becomes "chat.postMessage", the form used as key in scripts. The
        // log keeps the full path.
        std::string method = req.path.starts_with("/api/") ? req.path.substr(5) : req.path;
        std::string auth = req.headers.count("authorization") ? req.headers["authorization"] : "";
        std::unique_lock lock(mu);
        // Logging comes before the answer, so wait_for() can return while a delayed reply is still
        // pending.
        log.push_back(req);
        cv.notify_all();
        // A scripted reply replaces everything below, token check included, and is used up by one
        // request. An emptied queue falls back to the normal answer.
        if (auto it = scripts.find(method); it != scripts.end() && !it->second.empty()) {
            ChatReply r = std::move(it->second.front());
            it->second.pop_front();
            // Released before the sleep, so a slow reply holds up neither other requests nor a
            // test reading the log.
            lock.unlock();
            if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
            res.status = r.status;
            res.set_content(r.body, r.content_type);
            return;
        }
        std::string body;
        if (method == "users.info") {
            auto it = users.find(hreq.get_param_value("user"));
            body = it == users.end() ? R"({"ok":false,"error":"user_not_found"})"
                                     : Json{{"ok", true}, {"user", it->second}}.dump();
        } else {
            body = answer_for(method, auth);
        }
        // Refusals also go out as 200, since Slack's Web API reports such errors through "ok" and
        // "error" in the body.
        res.status = 200;
        res.set_content(body, "application/json");
    }
};

SlackSocketStub::SlackSocketStub() : impl_(std::make_unique<Impl>()) {
    WsStubServer::Handlers h;
    h.on_open = [this](int conn, const std::string&) {
        ws_->send(conn, R"({"type":"hello","num_connections":1,"debug_info":{"host":"stub"},)"
                        R"("connection_info":{"app_id":"A1"}})");
    };
    server_ = std::make_unique<WsStubServer>(std::move(h));
    // unique_ptr::reset() clears its pointer before it runs the destructor, so a handler running
    // during teardown could not go through server_. This raw pointer stays set.
    ws_ = server_.get();
    impl_->ws_port = ws_->port();
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    // Binding here rather than in the thread means the port is known, and api_url() usable, once
    // the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), hence its own thread.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

SlackSocketStub::~SlackSocketStub() {
    // The socket server goes first, while impl_ and ws_ are still there for its handlers. The HTTP
    // server must be stopped before the join, which would otherwise wait forever.
    server_.reset();
    impl_->server.stop();
    impl_->thread.join();
}

std::string SlackSocketStub::api_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/api";
}
std::string SlackSocketStub::ws_url() const {
    return "ws://127.0.0.1:" + std::to_string(impl_->ws_port) + "/link/";
}
// Replies for one method queue up and are served in the order they were added. The name is given
// without "/api/".
void SlackSocketStub::script(const std::string& method, ChatReply reply) {
    std::lock_guard lk(impl_->mu);
    impl_->scripts[method].push_back(std::move(reply));
}
void SlackSocketStub::set_user(const std::string& id, Json user) {
    std::lock_guard lk(impl_->mu);
    impl_->users[id] = std::move(user);
}
bool SlackSocketStub::send_event(const std::string& envelope_id, const std::string& event_id,
                                 Json event) {
    Json payload{{"token", "verif"},          {"team_id", "T1"},          {"api_app_id", "A1"},
                 {"event", std::move(event)}, {"type", "event_callback"}, {"event_time", 1}};
    // An empty id leaves the key out altogether, which lets a test send an event without one.
    if (!event_id.empty()) payload["event_id"] = event_id;
    return send_envelope({{"envelope_id", envelope_id},
                          {"payload", payload},
                          {"type", "events_api"},
                          {"accepts_response_payload", false},
                          {"retry_attempt", 0},
                          {"retry_reason", ""}});
}
bool SlackSocketStub::send_envelope(Json envelope) {
    return ws_->send(ws_->latest(), envelope.dump());
}
// Sends the notice only; the socket is closed separately through close().
bool SlackSocketStub::disconnect(const std::string& reason) {
    return send_envelope(
        {{"type", "disconnect"}, {"reason", reason}, {"debug_info", {{"host", "stub"}}}});
}
bool SlackSocketStub::close(int code) {
    return ws_->close(ws_->latest(), code);
}

std::vector<ChatRequest> SlackSocketStub::requests_to(const std::string& method) const {
    std::lock_guard lk(impl_->mu);
    std::vector<ChatRequest> out;
    for (const auto& r : impl_->log)
        if (r.path == "/api/" + method) out.push_back(r);
    return out;
}
// Counts from the start of the log, so n is a total and not a number of new requests: after two
// earlier calls, waiting for a third needs n = 3. False means the limit passed first.
bool SlackSocketStub::wait_for(const std::string& method, std::size_t n,
                               std::chrono::milliseconds limit) const {
    std::unique_lock lk(impl_->mu);
    return impl_->cv.wait_for(lk, limit, [&] {
        std::size_t k = 0;
        for (const auto& r : impl_->log) k += r.path == "/api/" + method;
        return k >= n;
    });
}
std::vector<std::string> SlackSocketStub::acks() const {
    std::vector<std::string> out;
    for (const auto& f : ws_->log())
        if (f.kind == WsFrameLog::Kind::text) out.push_back(f.text);
    return out;
}
// As with wait_for(), n is a total over the whole frame log. Frames of other kinds are not
// counted.
bool SlackSocketStub::wait_acks(std::size_t n, std::chrono::milliseconds limit) const {
    return ws_->wait(
        [n](const std::vector<WsFrameLog>& log) {
            std::size_t k = 0;
            for (const auto& f : log) k += f.kind == WsFrameLog::Kind::text;
            return k >= n;
        },
        limit);
}

}  // namespace vantrel::peers
