/*
 * Runs an HTTP server on its own thread and answers requests from state that the test thread
 * changes through the public methods. A request enters Impl::handle, which copies it into a
 * ChatRequest, takes mu, serves the control routes, logs the rest and picks a platform by path
 * prefix. Scripted replies are used up first, then built-in answers follow. One mutex and one
 * condition variable cover all the shared state: new updates, new log entries and the stop each
 * notify the same variable, and every waiter checks its own condition again.
 */
#include "peers/chat_rest_stub.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantrel::peers {

using Json = nlohmann::json;

// Parsing with exceptions off gives a discarded value for bad text, the empty body included. That
// is turned into null here, so callers test is_object() instead of catching.
Json ChatRequest::json() const {
    return Json::parse(body, nullptr, false).is_discarded() ? Json() : Json::parse(body);
}

// The server calls handle() from its own worker threads while tests call the public methods, so
// fields marked as guarded are touched only with mu held.
struct ChatRestStub::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool stopping = false;                                 // guarded by mu
    std::vector<ChatRequest> log;                          // guarded by mu
    std::string tg_token = "123456:ABC-def_ghi";           // guarded by mu
    std::string tg_username = "demo_bot";                  // guarded by mu
    std::deque<Json> updates;                              // guarded by mu
    std::int64_t next_update_id = 1;                       // guarded by mu
    std::map<std::string, std::deque<ChatReply>> scripts;  // guarded by mu
    std::chrono::milliseconds poll_hold{30'000};           // guarded by mu
    std::string dc_token = "disc.good-token";              // guarded by mu
    std::string dc_username = "demobot";                   // guarded by mu
    std::map<std::string, std::deque<ChatReply>> slack;    // guarded by mu
    std::string dc_gateway = "wss://gateway.invalid";      // guarded by mu

    // Waits for the delay unless the stub stops.
    void pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds d) {
        // The wait gives up mu while it sleeps, so a delayed answer does not block other requests
        // or the test's own calls.
        cv.wait_for(lock, d, [&] { return stopping; });
    }

    // Takes the oldest scripted reply for the key, or nothing when the key is unknown or its queue
    // has run dry. The caller must hold mu.
    std::optional<ChatReply> take(std::map<std::string, std::deque<ChatReply>>& m,
                                  const std::string& key) {
        auto it = m.find(key);
        if (it == m.end() || it->second.empty()) return std::nullopt;
        ChatReply r = std::move(it->second.front());
        it->second.pop_front();
        return r;
    }

    static void answer(httplib::Response& res, int status, const std::string& body,
                       const std::string& type = "application/json") {
        res.status = status;
        res.set_content(body, type);
    }

    void telegram(const std::string& token, const std::string& method, const ChatRequest& req,
                  httplib::Response& res, std::unique_lock<std::mutex>& lock) {
        // Scripts come before the token check, so a scripted reply is given whatever token the
        // path carries.
        if (auto r = take(scripts, method)) {
            pause(lock, r->delay);
            return answer(res, r->status, r->body, r->content_type);
        }
        if (token != tg_token)
            return answer(res, 401,
                          R"({"ok":false,"error_code":401,"description":"Unauthorized"})");
        if (method == "getMe") {
            Json me{{"ok", true},
                    {"result",
                     {{"id", 900},
                      {"is_bot", true},
                      {"first_name", "Demo"},
                      {"username", tg_username}}}};
            return answer(res, 200, me.dump());
        }
        if (method == "getUpdates") {
            // The offset and timeout are read from a JSON body only. Without one both count as 0,
            // and the call returns at once with whatever is queued.
            Json body = req.json();
            std::int64_t offset = body.is_object() ? body.value("offset", std::int64_t{0}) : 0;
            // Confirmation: updates below the offset are gone for good.
            while (!updates.empty() && updates.front()["update_id"].get<std::int64_t>() < offset)
                updates.pop_front();
            // The client's timeout is in seconds. With a hold of 30000 ms, a timeout of 50 gives
            // min(30000, 50000) = 30000 ms, and a timeout of 2 gives 2000 ms.
            auto hold = std::min(
                poll_hold,
                std::chrono::milliseconds(body.is_object() ? body.value("timeout", 0) * 1000 : 0));
            // mu is released during the wait, which lets push_update() add the update that ends
            // it.
            cv.wait_for(lock, hold, [&] { return stopping || !updates.empty(); });
            // Updates are copied, not removed: they come again on each poll until a higher offset
            // confirms them. With 1, 2 and 3 queued, offset 3 drops 1 and 2 and returns 3. A
            // time-out or a stop gives an empty array.
            Json result = Json::array();
            for (const auto& u : updates) result.push_back(u);
            return answer(res, 200, Json{{"ok", true}, {"result", result}}.dump());
        }
        if (method == "sendMessage" || method == "sendChatAction" || method == "deleteWebhook") {
            return answer(res, 200, R"({"ok":true,"result":true})");
        }
        return answer(res, 404, R"({"ok":false,"error_code":404,"description":"Not Found"})");
    }

    // Unlike telegram(), this checks the token first, so a scripted reply is not used up by a
    // request with the wrong one.
    void discord(const ChatRequest& req, httplib::Response& res,
                 std::unique_lock<std::mutex>& lock) {
        auto auth = req.headers.count("authorization") ? req.headers.at("authorization") : "";
        if (auth != "Bot " + dc_token)
            return answer(res, 401, R"({"message":"401: Unauthorized","code":0})");
        // Discord shares the scripts map with Telegram under keys such as "discord GET". The key
        // holds the HTTP method and not the path, so the reply goes to the next authorized request
        // of that method.
        if (auto r = take(scripts, "discord " + req.method)) {
            pause(lock, r->delay);
            return answer(res, r->status, r->body);
        }
        if (req.path == "/api/v10/users/@me")
            return answer(res, 200, Json{{"id", "123"}, {"username", dc_username}}.dump());
        if (req.path == "/api/v10/gateway/bot")
            return answer(res, 200,
                          Json{{"url", dc_gateway},
                               {"shards", 1},
                               {"session_start_limit",
                                {{"total", 1000},
                                 {"remaining", 999},
                                 {"reset_after", 0},
                                 {"max_concurrency", 1}}}}
                              .dump());
        if (req.path.starts_with("/api/v10/channels/") && req.path.ends_with("/messages"))
            return answer(res, 200, R"({"id":"1"})");
        return answer(res, 404, R"({"message":"404: Not Found","code":0})");
    }

    // Header names are lowered so that lookups such as "authorization" work however the client
    // spelled them. If a header is repeated, the last value stays.
    void handle(const httplib::Request& hreq, httplib::Response& res) {
        ChatRequest req{hreq.method, hreq.path, {}, hreq.body};
        for (const auto& [k, v] : hreq.headers) {
            std::string lower = k;
            for (auto& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            req.headers[lower] = v;
        }
        std::unique_lock lock(mu);
        // Control routes for tests that drive the stub as a process.
        if (req.path == "/__control/update") {
            // A body that is not JSON arrives as null, and the index below turns it into an object
            // holding just the generated id.
            Json u = req.json();
            if (!u.contains("update_id")) u["update_id"] = next_update_id;
            // Keeps generated ids above every id seen. If the next id is 5, an update with id 9
            // moves it to 10, while one with id 2 leaves it at 5.
            next_update_id = std::max(next_update_id, u["update_id"].get<std::int64_t>() + 1);
            updates.push_back(std::move(u));
            cv.notify_all();
            return answer(res, 200, "{}");
        }
        if (req.path == "/__log") {
            Json a = Json::array();
            for (const auto& r : log)
                a.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
            return answer(res, 200, a.dump());
        }
        // Logged before answering, so wait_for() can see a long poll or a delayed request while it
        // is still being held. The control routes above return earlier and stay out of the log.
        log.push_back(req);
        cv.notify_all();
        if (req.path.starts_with("/bot")) {
            // Splits "/bot<token>/<method>": in "/botABC/getMe" the slash is at 7, so the token is
            // the 3 characters from 4 and the method is "getMe". Without a second slash the method
            // is empty and ends in the 404 unless scripted.
            auto slash = req.path.find('/', 4);
            std::string token =
                req.path.substr(4, slash == std::string::npos ? std::string::npos : slash - 4);
            std::string method = slash == std::string::npos ? "" : req.path.substr(slash + 1);
            return telegram(token, method, req, res, lock);
        }
        // Must be tested before the plain "/api/" prefix, which would otherwise take Discord's
        // paths as Slack methods.
        if (req.path.starts_with("/api/v10/")) return discord(req, res, lock);
        if (req.path.starts_with("/api/")) {
            std::string method = req.path.substr(5);
            if (auto r = take(slack, method)) {
                pause(lock, r->delay);
                return answer(res, r->status, r->body, r->content_type);
            }
            return answer(res, 200, R"({"ok":true})");
        }
        answer(res, 404, "<html><body>Not Found</body></html>", "text/html");
    }
};

ChatRestStub::ChatRestStub() : impl_(std::make_unique<Impl>()) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    // Both verbs share one handler, and handle() does the routing itself.
    impl_->server.Get(".*", h);
    impl_->server.Post(".*", h);
    // Binding to a free port happens before the thread starts, so the port is known by the time
    // the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // A stop before the loop runs would be missed and the join would wait for ever.
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Order matters: held polls and delayed replies are woken first, because the server's thread
// finishes only after its running handlers have, and the join waits for that thread.
ChatRestStub::~ChatRestStub() {
    {
        std::lock_guard lock(impl_->mu);
        // Set under mu so that a waiter cannot miss it between checking its condition and going to
        // sleep.
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ChatRestStub::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}
int ChatRestStub::port() const {
    return impl_->port;
}

void ChatRestStub::set_telegram_bot(std::string token, std::string username) {
    std::lock_guard lock(impl_->mu);
    impl_->tg_token = std::move(token);
    impl_->tg_username = std::move(username);
}

void ChatRestStub::push_update(Json update) {
    std::lock_guard lock(impl_->mu);
    if (!update.contains("update_id")) update["update_id"] = impl_->next_update_id;
    // An id that is not an integer is queued as given and leaves the counter alone.
    if (update["update_id"].is_number_integer())
        impl_->next_update_id =
            std::max(impl_->next_update_id, update["update_id"].get<std::int64_t>() + 1);
    impl_->updates.push_back(std::move(update));
    impl_->cv.notify_all();
}

// Replies add up in a queue per key; a later call does not replace an earlier one.
void ChatRestStub::script(const std::string& method, ChatReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->scripts[method].push_back(std::move(reply));
}

// Applies from the next poll; one already waiting keeps the limit it worked out at its start.
void ChatRestStub::set_poll_hold(std::chrono::milliseconds hold) {
    std::lock_guard lock(impl_->mu);
    impl_->poll_hold = hold;
}

void ChatRestStub::set_discord_bot(std::string token, std::string username) {
    std::lock_guard lock(impl_->mu);
    impl_->dc_token = std::move(token);
    impl_->dc_username = std::move(username);
}

void ChatRestStub::set_discord_gateway(std::string url) {
    std::lock_guard lock(impl_->mu);
    impl_->dc_gateway = std::move(url);
}

// Slack has a map of its own, so a reply scripted here cannot be taken by a Telegram or Discord
// request.
void ChatRestStub::script_slack(const std::string& method, ChatReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->slack[method].push_back(std::move(reply));
}

std::vector<ChatRequest> ChatRestStub::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

// Filters a copy of the log. requests() locks mu itself, so this method must not hold it, as the
// mutex is not recursive.
std::vector<ChatRequest> ChatRestStub::requests_to(const std::string& suffix) const {
    std::vector<ChatRequest> out;
    for (auto& r : requests())
        if (r.path.ends_with(suffix)) out.push_back(r);
    return out;
}

// Counts the whole log and not just new arrivals, so it returns at once if n matching requests are
// already there.
bool ChatRestStub::wait_for(const std::string& suffix, std::size_t n,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] {
        std::size_t k = 0;
        for (const auto& r : impl_->log) k += r.path.ends_with(suffix);
        return k >= n;
    });
}

// Also restarts the counts that wait_for() uses. Scripts and queued updates stay.
void ChatRestStub::clear_log() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

}  // namespace vantrel::peers
