#include "peers/stub_model_server.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <set>
#include <thread>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace vantrel::peers {

std::string StubReply::body() const {
    std::string out;
    for (const auto& c : chunks) out += c;
    return out;
}

// Cuts the joined body by bytes, without regard to characters or events, so a piece may end inside
// either: 10 bytes with n = 4 give 4, 4 and 2. n must be at least 1, since the loop advances by n.
// The copied hold_before then counts the new pieces, not the old chunks.
StubReply StubReply::split_every(std::size_t n) const {
    StubReply r = *this;
    std::string all = body();
    r.chunks.clear();
    for (std::size_t i = 0; i < all.size(); i += n) r.chunks.push_back(all.substr(i, n));
    return r;
}

// Positions are byte offsets into the joined body, in ascending order. One that is not past the
// last cut, or not inside the body, is skipped, so no cut makes an empty piece: 10 bytes with {3,
// 3, 7, 12} give 3, 4 and 3. An empty body gives one empty chunk, where split_every() gives none.
StubReply StubReply::split_at(std::vector<std::size_t> positions) const {
    StubReply r = *this;
    std::string all = body();
    r.chunks.clear();
    std::size_t from = 0;
    for (std::size_t p : positions) {
        if (p <= from || p >= all.size()) continue;
        r.chunks.push_back(all.substr(from, p - from));
        from = p;
    }
    r.chunks.push_back(all.substr(from));
    return r;
}

// The name must come in lower case, because serve() stores the names that way. An absent header
// and an empty one both give "".
std::string StubRequest::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

// Parses without exceptions: a body that is not JSON gives null, the same as a body holding the
// literal null.
Json StubRequest::json() const {
    Json j = Json::parse(body, nullptr, false);
    return j.is_discarded() ? Json(nullptr) : j;
}

namespace {

std::string lowercase_name(std::string s) {
    // std::tolower is undefined for negative values, which a plain char may hold, hence the cast
    // to unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Pieces of at most n code points, so that every piece is valid UTF-8 on its own.
std::vector<std::string> utf8_pieces(const std::string& s, std::size_t n) {
    std::vector<std::string> out;
    std::string cur;
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a code point.
        bool starts = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        // The cut waits for the next starting byte, so the continuation bytes of the n-th code
        // point stay with it: "aéb" with n = 2 gives "aé" and "b".
        if (starts && count == n) {
            out.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is emptied before reuse.
            cur.clear();
            count = 0;
        }
        if (starts) ++count;
        cur.push_back(s[i]);
    }
    // An empty string gives no pieces at all, so the event builders send no delta for it.
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace

// The state behind the public class, shared by the server's threads and the callers. port needs no
// lock: it is written before the server thread starts and not changed afterwards.
struct StubModelServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mu;
    // Signalled by stop() and by reset(); pause() and hold() both wait on it.
    std::condition_variable stopped_cv;
    bool stopped = false;                                                          // guarded by mu
    // A count rather than a flag, so that a reset ends the replies already under way and leaves
    // later ones alone: a reply that began at 2 ends once the count is 3.
    std::uint64_t resets = 0;  // how many reset() calls came; guarded by mu
    std::map<std::string, std::deque<StubReply>> queued;                           // guarded by mu
    std::map<std::string, StubReply> fallback;                                     // guarded by mu
    std::map<std::string, std::function<StubReply(const StubRequest&)>> handlers;  // mu
    std::vector<StubRequest> seen;                                                 // guarded by mu
    std::set<int> client_ports;  // one per connection that sent a request; guarded by mu

    // Whether the server stopped or was reset since a reply began (`since`: resets then).
    bool ended(std::uint64_t since) const { return stopped || resets != since; }

    // Sleeps unless the server stops or is reset first; false when it did.
    bool pause(Ms d, std::uint64_t since) {
        // Without a delay this returns at once and does not look at the stop or reset state.
        if (d.count() <= 0) return true;
        std::unique_lock lock(mu);
        // wait_for returns the predicate's value, so true means ended and is negated. The
        // predicate is also tested before sleeping, which catches a stop or reset that came
        // earlier, and it guards against spurious wakeups.
        return !stopped_cv.wait_for(lock, d, [&] { return ended(since); });
    }

    // Waits until the server stops or is reset.
    void hold(std::uint64_t since) {
        std::unique_lock lock(mu);
        // There is no time limit here: a held reply keeps its server thread until stop() or
        // reset() is called.
        stopped_cv.wait(lock, [&] { return ended(since); });
    }

    // Logs the request first, so even one that ends in a 404 shows up in requests(). A queued
    // reply goes before a handler, and a handler before a fallback. The key is method, space and
    // path, such as "POST /v1/messages".
    StubReply pick(const StubRequest& req) {
        const std::string route = req.method + " " + req.path;
        std::function<StubReply(const StubRequest&)> handler;
        {
            std::lock_guard lock(mu);
            seen.push_back(req);
            auto q = queued.find(route);
            // A used-up queue stays in the map as an empty deque, so finding the route is not
            // enough.
            if (q != queued.end() && !q->second.empty()) {
                StubReply r = std::move(q->second.front());
                q->second.pop_front();
                return r;
            }
            if (auto h = handlers.find(route); h != handlers.end())
                handler = h->second;
            else if (auto f = fallback.find(route); f != fallback.end())
                return f->second;
        }
        // The handler runs after the lock is released, so it may itself call enqueue() or
        // requests(), which take the same non-recursive mutex. An empty function set as handler
        // still hides the fallback and ends in the 404 below.
        if (handler) return handler(req);
        return anthropic_error(404, "not_found_error", "No stub reply for " + route);
    }

    void serve(const httplib::Request& hreq, httplib::Response& res) {
        StubRequest req;
        req.method = hreq.method;
        req.path = hreq.path;
        req.target = hreq.target;
        req.body = hreq.body;
        for (const auto& [k, v] : hreq.headers) req.headers.emplace(lowercase_name(k), v);
        std::uint64_t since = 0;
        {
            std::lock_guard lock(mu);
            // Requests on one kept-alive connection share a client port, so the set grows per
            // connection and not per request. A port number used again by a later connection
            // counts once.
            client_ports.insert(hreq.remote_port);
            // Read before pick(), so that a reset during a slow handler also ends this reply at
            // its next wait.
            since = resets;
        }
        // Shared ownership, because the content provider below runs after serve() has returned and
        // still needs the reply.
        auto reply = std::make_shared<StubReply>(pick(req));
        // A stall cut short by stop or reset is answered with 503 in place of the scripted reply.
        if (!pause(reply->stall_before_head, since)) {
            res.status = 503;
            return;
        }
        res.status = reply->status;
        for (const auto& [k, v] : reply->headers) res.set_header(k, v);
        // A reply of at most one chunk with nothing special about its timing goes out as an
        // ordinary body with its length known. One chunk with hold_before 0 has to be streamed
        // instead, so that the client gets the head and then waits.
        if (reply->chunks.size() <= 1 && reply->chunk_delay.count() == 0 &&
            !reply->close_mid_body && reply->hold_before >= reply->chunks.size()) {
            res.set_content(reply->body(), reply->content_type);
            return;
        }
        // The provider is called again for each chunk; the position lives outside the lambda so
        // that it lasts across calls and is shared by copies of it.
        auto next = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(
            reply->content_type, [this, reply, next, since](std::size_t, httplib::DataSink& sink) {
                if (*next < reply->chunks.size()) {
                    // Holds once hold_before chunks are out: with 5 chunks and hold_before 2,
                    // chunks 0 and 1 are sent, then the stream stands still. After the wait the
                    // connection is dropped, not resumed.
                    if (*next == reply->hold_before) {
                        hold(since);
                        return false;
                    }
                    // The delay comes before each chunk, the first included. Returning false makes
                    // httplib abort the response.
                    if (!pause(reply->chunk_delay, since)) return false;
                    const std::string& c = reply->chunks[(*next)++];
                    return sink.write(c.data(), c.size());
                }
                if (reply->close_mid_body) return false;  // drop the connection, unfinished
                // Writes the terminating chunk that tells the client the body is complete; the
                // close_mid_body path above leaves it out.
                sink.done();
                return true;
            });
    }
};

// Returns with the port bound and, normally, the server accepting requests, so a test can connect
// at once.
StubModelServer::StubModelServer() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->serve(req, res);
    };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.set_keep_alive_timeout(5);
    // Each chunk goes out at once, as from a real API server (no Nagle wait per write).
    impl_->server.set_socket_options([](socket_t sock) {
        // Setting a callback replaces httplib's own, so its defaults are applied here by hand.
        httplib::default_socket_options(sock);
        int yes = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // The system picks a free port, so several stubs can run side by side. Binding before the
    // thread starts makes the port known when the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits at most 500 times 2 ms, about one second, and then goes on regardless.
    for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// stop() has to come before the join, since the thread stays in its listen loop until the server
// is stopped.
StubModelServer::~StubModelServer() {
    stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// The flag is set under the lock so that a thread about to wait can't miss it. Waiting replies are
// woken before the server is stopped, because the listen loop finishes only when its workers do.
// stopped is not cleared again, not even by reset().
void StubModelServer::stop() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopped = true;
    }
    impl_->stopped_cv.notify_all();
    impl_->server.stop();
}

int StubModelServer::port() const {
    return impl_->port;
}
std::string StubModelServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// The route must be spelled as pick() builds it, method, one space, path without the query. Each
// queued reply is used once, in the order added.
void StubModelServer::enqueue(const std::string& route, StubReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->queued[route].push_back(std::move(reply));
}
// Unlike a queued reply this one is copied out for each request, so it serves any number of them;
// setting it again replaces it.
void StubModelServer::set_fallback(const std::string& route, StubReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->fallback[route] = std::move(reply);
}
// The function is called on a server thread, possibly several at once, so what it shares with the
// test needs its own guarding.
void StubModelServer::set_handler(const std::string& route,
                                  std::function<StubReply(const StubRequest&)> fn) {
    std::lock_guard lock(impl_->mu);
    impl_->handlers[route] = std::move(fn);
}

// Gives a copy taken under the lock; requests that come later don't appear in it.
std::vector<StubRequest> StubModelServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}
std::size_t StubModelServer::request_count(const std::string& route) const {
    std::lock_guard lock(impl_->mu);
    std::size_t n = 0;
    for (const auto& r : impl_->seen)
        if (r.method + " " + r.path == route) ++n;
    return n;
}
// Clears script and log and ends waiting replies, while the server keeps listening on the same
// port. Kept-alive connections may survive, and count again in connections() with their next
// request.
void StubModelServer::reset() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->queued.clear();
        impl_->fallback.clear();
        impl_->handlers.clear();
        impl_->seen.clear();
        impl_->client_ports.clear();
        ++impl_->resets;
    }
    impl_->stopped_cv.notify_all();
}

int StubModelServer::connections() const {
    std::lock_guard lock(impl_->mu);
    return static_cast<int>(impl_->client_ports.size());
}

// ---- Anthropic ----

Json StubModelServer::anthropic_message(Json content, std::string stop_reason, Json usage) {
    // The complete message, as anthropic_json() sends it whole and anthropic_events() takes it
    // apart.
    return {{"id", "msg_stub01"},
            {"type", "message"},
            {"role", "assistant"},
            {"model", "claude-stub"},
            {"content", std::move(content)},
            {"stop_reason", stop_reason},
            {"stop_sequence", nullptr},
            {"usage", std::move(usage)}};
}

StubReply StubModelServer::anthropic_json(const Json& message) {
    StubReply r;
    r.headers = {{"request-id", "req_stub"}};
    r.chunks = {message.dump()};
    return r;
}

// Turns a complete message into the events a streaming client would have to put together to get it
// back. piece is the largest number of code points in one text, thinking or input delta.
std::vector<Json> StubModelServer::anthropic_events(const Json& message, std::size_t piece) {
    std::vector<Json> evs;
    Json start = message;
    start["content"] = Json::array();
    start["stop_reason"] = nullptr;
    Json usage = message.value("usage", Json::object());
    Json start_usage = usage;
    // The opening event carries 1 whatever the total is; the real count follows in message_delta.
    // With output_tokens 25 the client sees 1, then 25.
    start_usage["output_tokens"] = 1;
    start["usage"] = start_usage;
    evs.push_back({{"type", "message_start"}, {"message", start}});
    evs.push_back({{"type", "ping"}});
    int index = 0;
    for (const Json& block : message.value("content", Json::array())) {
        const std::string type = block.value("type", "");
        // Captures index by reference, so each delta carries the number of the block being sent.
        auto delta = [&](Json d) {
            evs.push_back(
                {{"type", "content_block_delta"}, {"index", index}, {"delta", std::move(d)}});
        };
        if (type == "text") {
            evs.push_back({{"type", "content_block_start"},
                           {"index", index},
                           {"content_block", {{"type", "text"}, {"text", ""}}}});
            for (auto& p : utf8_pieces(block.value("text", ""), piece))
                delta({{"type", "text_delta"}, {"text", p}});
            for (const Json& c : block.value("citations", Json::array()))
                delta({{"type", "citations_delta"}, {"citation", c}});
        } else if (type == "thinking") {
            evs.push_back({{"type", "content_block_start"},
                           {"index", index},
                           {"content_block", {{"type", "thinking"}, {"thinking", ""}}}});
            for (auto& p : utf8_pieces(block.value("thinking", ""), piece))
                delta({{"type", "thinking_delta"}, {"thinking", p}});
            // Sent after the thinking text, even when the block has no signature; the value is
            // then "".
            delta({{"type", "signature_delta"}, {"signature", block.value("signature", "")}});
        } else if (type == "tool_use") {
            // The block starts with an empty input, and the real one follows as JSON text in
            // pieces that need not parse alone: {"a":1} with piece 3 gives {"a then ":1 then }.
            // The client has to join them before parsing.
            Json head = block;
            head["input"] = Json::object();
            evs.push_back(
                {{"type", "content_block_start"}, {"index", index}, {"content_block", head}});
            for (auto& p : utf8_pieces(block.value("input", Json::object()).dump(), piece))
                delta({{"type", "input_json_delta"}, {"partial_json", p}});
        } else {
            // Other block types travel whole in the start event, without deltas.
            evs.push_back(
                {{"type", "content_block_start"}, {"index", index}, {"content_block", block}});
        }
        evs.push_back({{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    evs.push_back(
        {{"type", "message_delta"},
         {"delta",
          {{"stop_reason", message.value("stop_reason", "end_turn")}, {"stop_sequence", nullptr}}},
         {"usage", {{"output_tokens", usage.value("output_tokens", 0)}}}});
    evs.push_back({{"type", "message_stop"}});
    return evs;
}

// Comment lines between events are chunks too, which shifts hold_before and lengthens the total
// delay: 3 events with keepalive make 5 chunks. dump() escapes line breaks, so each data field
// stays on one line.
StubReply StubModelServer::anthropic_sse(const std::vector<Json>& events, bool keepalive) {
    StubReply r;
    r.content_type = "text/event-stream; charset=utf-8";
    r.headers = {{"Cache-Control", "no-cache"}, {"request-id", "req_stub"}};
    for (const Json& ev : events) {
        if (keepalive && !r.chunks.empty()) r.chunks.push_back(": keep-alive\n\n");
        r.chunks.push_back("event: " + ev.value("type", "message") + "\ndata: " + ev.dump() +
                           "\n\n");
    }
    return r;
}

// The same object serves as an event in the middle of a stream and as the body of
// anthropic_error().
Json StubModelServer::anthropic_error_event(const std::string& type, const std::string& message) {
    return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

StubReply StubModelServer::anthropic_error(int status, const std::string& type,
                                           const std::string& message) {
    StubReply r;
    r.status = status;
    // Only statuses from 500 up are marked as worth a retry, so a 429 says "false".
    r.headers = {{"request-id", "req_stub"}, {"x-should-retry", status >= 500 ? "true" : "false"}};
    r.chunks = {anthropic_error_event(type, message).dump()};
    return r;
}

// ---- OpenAI ----

Json StubModelServer::openai_completion(const std::string& text, Json tool_calls,
                                        std::string finish, Json usage) {
    Json message = {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}};
    // Without calls the member is left out rather than sent as an empty array. The type is filled
    // in here, but id and function must come from the caller.
    if (!tool_calls.empty()) {
        for (Json& c : tool_calls) c["type"] = "function";
        message["tool_calls"] = tool_calls;
    }
    // A total given by the caller is kept; otherwise 12 prompt and 5 completion tokens give 17. A
    // usage that is not an object passes through unchanged.
    if (usage.is_object() && !usage.contains("total_tokens"))
        usage["total_tokens"] =
            usage.value("prompt_tokens", 0) + usage.value("completion_tokens", 0);
    return {{"id", "chatcmpl-stub"},
            {"object", "chat.completion"},
            {"created", 1700000000},
            {"model", "stub-model"},
            {"choices", Json::array({{{"index", 0},
                                      {"message", message},
                                      {"logprobs", nullptr},
                                      {"finish_reason", finish}}})},
            {"usage", usage}};
}

StubReply StubModelServer::openai_json(const Json& completion) {
    StubReply r;
    r.chunks = {completion.dump()};
    return r;
}

// Streams the first choice only. The completion must have choices[0] with message, content and
// finish_reason, as openai_completion() builds it, because a const Json may not be indexed with a
// missing key.
std::vector<Json> StubModelServer::openai_chunks(const Json& completion, std::size_t piece) {
    const Json& choice = completion["choices"][0];
    const Json& message = choice["message"];
    auto chunk = [&](Json delta, Json finish = nullptr) {
        return Json{{"id", completion.value("id", "chatcmpl-stub")},
                    {"object", "chat.completion.chunk"},
                    {"created", completion.value("created", 0)},
                    {"model", completion.value("model", "stub-model")},
                    {"choices", Json::array({{{"index", 0},
                                              {"delta", std::move(delta)},
                                              {"logprobs", nullptr},
                                              {"finish_reason", std::move(finish)}}})}};
    };
    std::vector<Json> out;
    out.push_back(chunk({{"role", "assistant"}, {"content", ""}}));
    if (message["content"].is_string())
        for (auto& p : utf8_pieces(message["content"].get<std::string>(), piece))
            out.push_back(chunk({{"content", p}}));
    int index = 0;
    for (const Json& call : message.value("tool_calls", Json::array())) {
        // The first chunk of a call brings id and name with empty arguments; the later ones carry
        // just the index, by which the client matches them. arguments must already be a string of
        // JSON text, since get<std::string>() throws on an object.
        out.push_back(chunk(
            {{"tool_calls",
              Json::array(
                  {{{"index", index},
                    {"id", call["id"]},
                    {"type", "function"},
                    {"function", {{"name", call["function"]["name"]}, {"arguments", ""}}}}})}}));
        for (auto& p : utf8_pieces(call["function"]["arguments"].get<std::string>(), piece))
            out.push_back(
                chunk({{"tool_calls",
                        Json::array({{{"index", index}, {"function", {{"arguments", p}}}}})}}));
        ++index;
    }
    // The finish reason comes alone with an empty delta, after all content and before the usage.
    out.push_back(chunk(Json::object(), choice["finish_reason"]));
    // The usage chunk has an empty choices array, so a client must not count on choices[0] in
    // every chunk.
    if (completion.contains("usage"))
        out.push_back({{"id", completion.value("id", "chatcmpl-stub")},
                       {"object", "chat.completion.chunk"},
                       {"created", completion.value("created", 0)},
                       {"model", completion.value("model", "stub-model")},
                       {"choices", Json::array()},
                       {"usage", completion["usage"]}});
    return out;
}

// With done_marker false the stream ends normally at the HTTP level but without the [DONE] line.
StubReply StubModelServer::openai_sse(const std::vector<Json>& chunks, bool done_marker) {
    StubReply r;
    r.content_type = "text/event-stream";
    for (const Json& c : chunks) r.chunks.push_back("data: " + c.dump() + "\n\n");
    if (done_marker) r.chunks.push_back("data: [DONE]\n\n");
    return r;
}

StubReply StubModelServer::openai_error(int status, const std::string& message,
                                        const std::string& type) {
    StubReply r;
    r.status = status;
    r.chunks = {Json{
        {"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}}
                    .dump()};
    return r;
}

StubReply StubModelServer::openai_models(const std::vector<std::string>& ids) {
    Json data = Json::array();
    for (const auto& id : ids)
        data.push_back(
            {{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "stub"}});
    StubReply r;
    r.chunks = {Json{{"object", "list"}, {"data", data}}.dump()};
    return r;
}

// Has no id or status yet; responses_events() adds them in the events for each item.
Json StubModelServer::responses_message(const std::string& text) {
    return Json{{"type", "message"},
                {"role", "assistant"},
                {"content", Json::array({{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}}})}};
}

Json StubModelServer::responses_function_call(const std::string& call_id, const std::string& name,
                                              const Json& arguments, const std::string& ns) {
    Json item = {{"type", "function_call"},
                 {"call_id", call_id},
                 {"name", name},
                 {"arguments", arguments.dump()}};
    // The member is absent, not empty, when no namespace is given.
    if (!ns.empty()) item["namespace"] = ns;
    return item;
}

std::vector<Json> StubModelServer::responses_events(const Json& items, std::uint64_t input_tokens,
                                                    std::uint64_t cached_tokens,
                                                    std::uint64_t output_tokens,
                                                    std::uint64_t reasoning_tokens,
                                                    std::size_t piece) {
    std::vector<Json> out;
    const Json response = {{"id", "resp_stub"}, {"object", "response"}, {"status", "in_progress"}};
    out.push_back({{"type", "response.created"}, {"response", response}});
    int index = 0;
    // Each item is a copy, so the id and status added here don't reach the list that goes into
    // response.completed.
    for (Json item : items) {
        // Ids follow the position in the list: a message followed by a call gives msg_0 and fc_1.
        const std::string id = (item["type"] == "message" ? "msg_" : "fc_") + std::to_string(index);
        item["id"] = id;
        item["status"] = "completed";
        Json added = item;
        added["status"] = "in_progress";
        // A message is announced without its content, which the deltas bring. A function call
        // keeps its full arguments here and gets no delta events.
        if (added["type"] == "message") added["content"] = Json::array();
        out.push_back({{"type", "response.output_item.added"}, {"output_index", index}, {"item", added}});
        if (item["type"] == "message")
            for (const auto& c : item["content"]) {
                const std::string text = c.value("text", "");
                for (std::size_t at = 0; at < text.size(); at += piece)
                    out.push_back({{"type", "response.output_text.delta"},
                                   {"item_id", id},
                                   {"output_index", index},
                                   {"content_index", 0},
                                   {"delta", text.substr(at, piece)}});
            }
        out.push_back({{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}});
        ++index;
    }
    Json done = response;
    done["status"] = "completed";
    done["output"] = items;
    // Cached tokens are part of the input and reasoning tokens part of the output, so neither is
    // added to the total: 100 input with 80 cached and 20 output with 5 reasoning give 120.
    done["usage"] = {{"input_tokens", input_tokens},
                     {"input_tokens_details", {{"cached_tokens", cached_tokens}}},
                     {"output_tokens", output_tokens},
                     {"output_tokens_details", {{"reasoning_tokens", reasoning_tokens}}},
                     {"total_tokens", input_tokens + output_tokens}};
    out.push_back({{"type", "response.completed"}, {"response", done}});
    return out;
}

// Adds no end marker of its own; a list from responses_events() closes with response.completed.
StubReply StubModelServer::responses_sse(const std::vector<Json>& events) {
    StubReply r;
    r.content_type = "text/event-stream";
    for (const Json& e : events)
        r.chunks.push_back("event: " + e.value("type", "") + "\ndata: " + e.dump() + "\n\n");
    return r;
}

StubReply StubModelServer::ollama_tags(const std::vector<std::string>& names) {
    Json models = Json::array();
    for (const auto& n : names)
        models.push_back({{"name", n},
                          {"model", n},
                          {"modified_at", "2026-01-01T00:00:00Z"},
                          {"size", 1000},
                          {"digest", "sha256:00"}});
    StubReply r;
    r.chunks = {Json{{"models", models}}.dump()};
    return r;
}

// An error whose body is not JSON. The title shows the status, while the heading stays the same
// for every status.
StubReply StubModelServer::html_error(int status) {
    StubReply r;
    r.status = status;
    r.content_type = "text/html";
    r.chunks = {"<html><head><title>" + std::to_string(status) +
                "</title></head><body><h1>Service unavailable</h1></body></html>"};
    return r;
}

}  // namespace vantrel::peers
