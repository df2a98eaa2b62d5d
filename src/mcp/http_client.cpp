/*
 * Sends JSON-RPC messages to an MCP server by HTTP POST and turns the answers into results, tool
 * lists or plain text. A request runs through mcp_http_post, then post_once, which gathers the
 * answer from a JSON body or an event stream, then reply_result, which picks the result or an
 * error text. The session id and the protocol version sit in the endpoint's McpSession, which
 * copies of the endpoint share. Its mutex is held only to read or store them, never during a
 * request, because the helpers on the way take the same lock. mcp_initialize belongs before the
 * other calls, and mcp_http_post runs it again when a session is lost.
 */
#include "mcp/http_client.hpp"

#include <thread>

#include "net/http_client.hpp"
#include "net/sse.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mcp {
namespace {

// Bounds "initialize" as well as "tools/list".
constexpr std::chrono::seconds kListLimit{20};
constexpr std::chrono::seconds kCallLimit{300};
// The "notifications/initialized" POST: a server takes it as soon as it arrives and its answer
// (202, or nothing at all from some servers) is not read, so it holds the handshake no longer.
constexpr std::chrono::seconds kInitializedLimit{2};

// What one POST brought back, before it is judged: reply_result turns it into a value or an error,
// and mcp_http_post first looks at the status and session for its retry.
struct Posted {
    int status = 0;
    std::string content_type;
    std::optional<json> value;  // the reply found in the body
    std::string session;        // the answer's Mcp-Session-Id, when printable
    // Tells a 404 for a forgotten session, which is worth a new handshake, from a 404 to a request
    // that named none.
    bool sent_session = false;
    bool stream_without_reply = false;  // an event stream that ended before any response
};

// Accepts tab and 0x20 to 0x7E, and also an empty text. The unsigned char matters: as a signed
// char, a byte such as 0xC3 would be negative.
bool printable(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// Returns a copy, since another thread may replace the id as soon as the lock is released.
std::string session_of(const McpHttpEndpoint& e) {
    std::lock_guard lock(e.session->mu);
    return e.session->id;
}

std::string protocol_of(const McpHttpEndpoint& e) {
    std::lock_guard lock(e.session->mu);
    return e.session->protocol;
}

// The caller passes the session id instead of having it read here, so that post_once's
// sent_session describes exactly the id that went out, even if another thread changes it
// meanwhile.
net::HttpClientRequest request_to(const McpHttpEndpoint& e, const json& message,
                                  std::chrono::milliseconds limit, const rt::CancelToken* cancel,
                                  const std::string& sid) {
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = e.url;
    req.header("Authorization", "Bearer " + e.token);
    req.header("Accept", "application/json, text/event-stream");
    // "initialize" asks for the client's version; the rest carry the one it settled.
    const bool initialize = message.value("method", "") == "initialize";
    // An answer to a server's request has no "method", so it counts as not "initialize" and
    // carries the settled version.
    req.header("MCP-Protocol-Version", initialize ? kClientProtocolVersion : protocol_of(e));
    if (!sid.empty()) req.header("Mcp-Session-Id", sid);
    // With the replace handler, invalid UTF-8 in the arguments becomes replacement characters; the
    // default handler would throw.
    req.bytes(message.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    req.timeout = limit;
    if (cancel) req.cancel = *cancel;
    return req;
}

// The answer to a request the server sent inside a streamed reply. The client declares no
// capability, so only "ping" is served; every other request is refused at once.
json answer_server_request(const json& request) {
    // The caller must have checked that "id" and "method" exist: operator[] on a const json must
    // not be used with a missing key.
    const json& id = request["id"];
    if (request["method"] == "ping")
        return {{"id", id}, {"jsonrpc", "2.0"}, {"result", json::object()}};
    std::string method = request["method"].is_string() ? request["method"].get<std::string>() : "";
    return {{"error", {{"code", -32601}, {"message", "Method not found: " + method}}},
            {"id", id},
            {"jsonrpc", "2.0"}};
}

// Also bounds the threads of one reader, as finished ones stay in answers_ until the destructor.
constexpr std::size_t kMaxServerRequests = 64;  // answered per reply; later ones are ignored
constexpr std::chrono::seconds kAnswerLimit{20};

// Reads an event-stream body as it arrives: server requests are answered on their own POST,
// notifications are passed over, and the first response ends the reading.
class StreamReader {
  public:
    // Keeps a reference and a raw pointer, so the endpoint and the token must outlive the reader.
    StreamReader(const McpHttpEndpoint& e, const rt::CancelToken* cancel)
        : endpoint_(e), cancel_(cancel) {}
    // Destroying a joinable std::thread would end the process. The join also means that post_once
    // returns only after the answers it started have been sent or have failed.
    ~StreamReader() {
        for (auto& t : answers_)
            if (t.joinable()) t.join();
    }

    // False once the reply is in.
    bool push(std::string_view chunk) {
        // events_ is scratch space for one chunk, while buffer_ carries an event that is split
        // between two chunks.
        events_.clear();
        net::push_sse_bytes(buffer_, chunk, events_);
        for (const auto& ev : events_)
            if (take(ev.data)) return false;
        return true;
    }
    // Takes the event still in the buffer when the body ends, unless the reply is already in.
    void finish() {
        if (done_) return;
        if (auto last = net::flush_sse_buffer(buffer_)) take(last->data);
    }
    std::optional<json>& value() { return value_; }
    bool replied() const { return done_; }

  private:
    // Returns true once a response is in, which stops the reading. Data that is not JSON is
    // skipped and leaves the value kept so far alone.
    bool take(const std::string& data) {
        if (done_) return true;
        auto parsed = util::parse_json(data);
        if (!parsed) return false;
        json& v = *parsed;
        // Tested before "result" and "error", so a message with a method is never taken for the
        // reply.
        if (v.is_object() && v.contains("method")) {
            if (v.contains("id"))
                answer(v);  // a request of the server
            else
                value_ = std::move(v);  // a notification: kept only while nothing follows
            return false;
        }
        // A JSON value that is neither kind is kept but does not end the reading, so a later
        // response still replaces it.
        const bool response = v.is_object() && (v.contains("result") || v.contains("error"));
        value_ = std::move(v);
        done_ = response;
        return done_;
    }

    void answer(const json& request) {
        if (answers_.size() >= kMaxServerRequests) return;
        json reply = answer_server_request(request);
        // Built here, on the reading thread; the new thread then owns its request and a share of
        // the client and touches no member of the reader.
        auto req = request_to(endpoint_, reply, kAnswerLimit, cancel_, session_of(endpoint_));
        // On a thread of its own: the stream keeps being read while the server takes it.
        answers_.emplace_back([http = endpoint_.http, req = std::move(req)]() mutable {
            (void)http->send(std::move(req));
        });
    }

    const McpHttpEndpoint& endpoint_;
    const rt::CancelToken* cancel_;
    net::SseBuffer buffer_;
    std::vector<net::SseEvent> events_;
    std::optional<json> value_;
    bool done_ = false;
    std::vector<std::thread> answers_;
};

// One POST without retry. The error is set only when the exchange itself failed; an HTTP error
// status comes back in Posted for reply_result to judge.
McpResult<Posted> post_once(const McpHttpEndpoint& e, const json& message,
                            std::chrono::milliseconds limit, const rt::CancelToken* cancel) {
    Posted out;
    std::string sid = session_of(e);
    out.sent_session = !sid.empty();
    auto req = request_to(e, message, limit, cancel, sid);
    StreamReader stream(e, cancel);
    bool streamed = false;
    // Runs before the body is read and decides how it is taken, so status and streamed are set by
    // the time the code after send() looks at them.
    req.on_head = [&](const net::HttpHead& head) {
        out.status = head.status;
        if (auto ct = head.header("content-type"); ct && printable(*ct))
            out.content_type = std::string(*ct);
        if (auto s = head.header("mcp-session-id"); s && printable(*s))
            out.session = std::string(*s);
        // For these two statuses reply_result answers from the number alone, so the body is not
        // needed.
        if (out.status == 401 || out.status == 402) return net::BodyMode::stop;
        // A search rather than a comparison, because the type may carry parameters, as in
        // "text/event-stream; charset=utf-8".
        streamed = out.content_type.find("text/event-stream") != std::string::npos;
        return streamed ? net::BodyMode::stream : net::BodyMode::buffer;
    };
    req.on_body = [&](std::string_view chunk) { return stream.push(chunk); };
    auto resp = e.http->send(std::move(req));
    // A stream that failed after its reply came still has that reply.
    if (!resp && !(streamed && stream.value() && stream.value()->is_object() &&
                   (stream.value()->contains("result") || stream.value()->contains("error"))))
        return std::unexpected(resp.error().message);
    if (streamed) {
        // Must come before replied() is asked: the response may be the last event, still waiting
        // in the buffer.
        stream.finish();
        // Example: a stream with one progress notification and then its end leaves that
        // notification in value(). It is dropped below, so the caller reads that the stream ended
        // without an answer, not that a result was missing.
        out.stream_without_reply = !stream.replied();
        // What came before the end (notifications, a server's requests) is no reply.
        if (out.stream_without_reply && stream.value() && stream.value()->is_object() &&
            stream.value()->contains("method"))
            stream.value().reset();
        out.value = std::move(stream.value());
    } else if (resp && out.status != 401 && out.status != 402) {
        // A body that is not JSON leaves value empty, so an HTML page sent with status 500 ends as
        // "MCP server returned HTTP 500".
        auto parsed = util::parse_json(util::utf8_lossy(resp->body));
        if (parsed) out.value = std::move(*parsed);
    }
    return out;
}

// Apart from 401 and 402, the body outranks the status: a 400 with a JSON-RPC error yields the
// server's own message, and the status is named only when no value was found.
McpResult<json> reply_result(const Posted& p) {
    if (p.status == 402) return std::unexpected(std::string("Not enough Quorvane credits"));
    if (p.status == 401) return std::unexpected(std::string("UNAUTHORIZED"));
    const std::optional<json>& value = p.value;
    if (!value && p.stream_without_reply)
        return std::unexpected("The MCP server's event stream ended without an answer (HTTP " +
                               std::to_string(p.status) + ")");
    if (!value) return std::unexpected("MCP server returned HTTP " + std::to_string(p.status));
    if (value->is_object()) {
        // Looked up before "result", so a reply with both is a failure. The key alone decides:
        // even a null error gives "MCP error".
        if (auto it = value->find("error"); it != value->end()) {
            if (it->is_object())
                if (auto m = it->find("message"); m != it->end() && m->is_string())
                    return std::unexpected(m->get<std::string>());
            return std::unexpected(std::string("MCP error"));
        }
        if (auto it = value->find("result"); it != value->end()) return *it;
    }
    return std::unexpected(std::string("MCP response without result"));
}

// The id can be constant because each POST carries one request and its reply is read from that
// same exchange; ids are not compared.
json request_message(std::string_view method, const json& params) {
    return {{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

}  // namespace

// The static is initialised once, even when several threads arrive together, and every endpoint
// then shares this client.
std::shared_ptr<net::HttpClient> mcp_http_client() {
    static auto client = [] {
        net::HttpClientOptions o;
        o.user_agent = kUserAgent;
        o.connect_timeout = std::chrono::seconds(15);
        o.follow_redirects = false;
        return std::make_shared<net::HttpClient>(std::move(o));
    }();
    return client;
}

// Each endpoint built here starts a session of its own through the member's default; copying an
// endpoint shares the session instead.
McpHttpEndpoint::McpHttpEndpoint(std::string u, std::string t)
    : url(std::move(u)), token(std::move(t)), http(mcp_http_client()) {}

// For a body already complete. Unlike StreamReader it answers no requests, and it may return a
// notification: a notification followed by a ping gives the notification, while a response after
// them would win.
std::optional<json> read_event_stream(std::string_view body) {
    net::SseBuffer buffer;
    std::vector<net::SseEvent> events;
    net::push_sse_bytes(buffer, body, events);
    if (auto last = net::flush_sse_buffer(buffer)) events.push_back(std::move(*last));
    std::optional<json> value;
    for (const auto& ev : events) {
        auto parsed = util::parse_json(ev.data);
        if (!parsed) continue;
        const bool request =
            parsed->is_object() && parsed->contains("method") && parsed->contains("id");
        if (request) continue;
        const bool response =
            parsed->is_object() && (parsed->contains("result") || parsed->contains("error"));
        value = std::move(*parsed);
        if (response) break;
    }
    return value;
}

// Repeats a request at most once. After the repeat the answer is taken as it is, so a second 404
// goes to reply_result.
McpResult<json> mcp_http_post(const McpHttpEndpoint& e, std::string_view method, const json& params,
                              std::chrono::milliseconds limit, const rt::CancelToken* cancel) {
    const json message = request_message(method, params);
    auto posted = post_once(e, message, limit, cancel);
    if (!posted) return std::unexpected(posted.error());
    // A server that forgot our session answers 404: start a new one once and repeat.
    if (posted->status == 404 && posted->sent_session && method != "initialize") {
        {
            std::lock_guard lock(e.session->mu);
            // Cleared first, so the new handshake does not send the forgotten id; if the server
            // then gives none, the repeat goes out without one. The lock's block ends before
            // mcp_initialize, which locks the same mutex.
            e.session->id.clear();
        }
        if (auto init = mcp_initialize(e, cancel); !init) return std::unexpected(init.error());
        posted = post_once(e, message, limit, cancel);
        if (!posted) return std::unexpected(posted.error());
    }
    // Only the handshake's answer sets the id. It is stored before returning, so the
    // "notifications/initialized" that follows already names the session.
    if (method == "initialize" && !posted->session.empty()) {
        std::lock_guard lock(e.session->mu);
        e.session->id = posted->session;
    }
    return reply_result(*posted);
}

json initialize_params() {
    return {{"capabilities", json::object()},
            {"clientInfo", {{"name", "quorvane-agent"}, {"version", "1.0.15"}}},
            {"protocolVersion", kClientProtocolVersion}};
}

// A version outside the list is an error that quotes it: the number 3 is shown as 3, followed by
// "2025-06-18, 2025-03-26" as the versions spoken.
McpResult<std::string> negotiated_protocol(const json& result) {
    if (!result.is_object() || !result.contains("protocolVersion")) return kClientProtocolVersion;
    const json& v = result["protocolVersion"];
    if (v.is_string())
        for (const char* known : kClientProtocolVersions)
            if (v.get_ref<const std::string&>() == known) return std::string(known);
    std::string speaks;
    for (const char* known : kClientProtocolVersions)
        speaks += (speaks.empty() ? "" : ", ") + std::string(known);
    return std::unexpected("The MCP server answered with protocol version " +
                           (v.is_string()
                                ? v.get<std::string>()
                                : v.dump(-1, ' ', false, json::error_handler_t::replace)) +
                           ", which this client does not speak (it speaks " + speaks + ")");
}

// The notification goes through post_once directly: it has no id and expects no result, which
// mcp_http_post would report as an error.
McpResult<void> mcp_initialize(const McpHttpEndpoint& e, const rt::CancelToken* cancel) {
    auto r = mcp_http_post(e, "initialize", initialize_params(), kListLimit, cancel);
    if (!r) return std::unexpected(r.error());
    auto protocol = negotiated_protocol(*r);
    if (!protocol) return std::unexpected(protocol.error());
    {
        // Stored before the notification, whose version header must already be the settled one.
        // The block releases the lock first, because request_to takes it again.
        std::lock_guard lock(e.session->mu);
        e.session->protocol = std::move(*protocol);
    }
    // Stateful servers wait for this before they serve the session; its answer is not read.
    (void)post_once(e, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                    kInitializedLimit, cancel);
    return {};
}

// Lenient: a result without a "tools" array gives an empty list, and an entry without a text name
// is skipped while the others keep their order.
std::vector<McpTool> tools_from_list_result(const json& result) {
    std::vector<McpTool> out;
    if (!result.is_object()) return out;
    auto it = result.find("tools");
    if (it == result.end() || !it->is_array()) return out;
    for (const auto& t : *it) {
        if (!t.is_object()) continue;
        auto name = t.find("name");
        if (name == t.end() || !name->is_string()) continue;
        McpTool tool;
        tool.name = name->get<std::string>();
        if (auto d = t.find("description"); d != t.end() && d->is_string())
            tool.description = d->get<std::string>();
        // Taken over unchecked, whatever its JSON type. Without one, the tool gets a schema that
        // accepts any object.
        if (auto s = t.find("inputSchema"); s != t.end())
            tool.input_schema = *s;
        else
            tool.input_schema = {{"type", "object"}};
        out.push_back(std::move(tool));
    }
    return out;
}

McpResult<std::vector<McpTool>> mcp_list_tools(const McpHttpEndpoint& e,
                                               const rt::CancelToken* cancel) {
    auto r = mcp_http_post(e, "tools/list", json::object(), kListLimit, cancel);
    if (!r) return std::unexpected(r.error());
    return tools_from_list_result(*r);
}

// Two kinds of failure: the unexpected value is a failed exchange or a JSON-RPC error, while a
// tool that ran and reported a failure comes back as a normal value with is_error set.
McpResult<McpToolResult> mcp_call_tool(const McpHttpEndpoint& e, std::string_view tool,
                                       const json& arguments, const rt::CancelToken* cancel) {
    auto r = mcp_http_post(e, "tools/call", {{"arguments", arguments}, {"name", tool}}, kCallLimit,
                           cancel);
    if (!r) return std::unexpected(r.error());
    return mcp_result_to_text(*r);
}

// Writes one piece per content item, each ended by a newline: a text "a" and then an image give
// "a", a line break and "[image content]".
McpToolResult mcp_result_to_text(const json& result) {
    McpToolResult out;
    if (!result.is_object()) return out;
    // A flag that is missing or not a boolean leaves the result a success.
    if (auto e = result.find("isError"); e != result.end() && e->is_boolean())
        out.is_error = e->get<bool>();
    bool appended = false;
    if (auto c = result.find("content"); c != result.end() && c->is_array()) {
        for (const auto& item : *c) {
            if (!item.is_object()) continue;
            auto type = item.find("type");
            if (type == item.end() || !type->is_string()) continue;
            const std::string& t = type->get_ref<const std::string&>();
            if (t == "text") {
                if (auto x = item.find("text"); x != item.end() && x->is_string())
                    out.text += x->get_ref<const std::string&>();
            } else if (t == "resource" || t == "resource_link") {
                out.text += "[resource] ";
                const json* uri = nullptr;
                // A link has its uri on the item itself, an embedded resource one level down. With
                // neither, the bare "[resource]" mark remains.
                if (auto u = item.find("uri"); u != item.end()) {
                    uri = &*u;
                } else {
                    const json::json_pointer ptr("/resource/uri");
                    if (item.contains(ptr)) uri = &item.at(ptr);
                }
                if (uri && uri->is_string()) out.text += uri->get_ref<const std::string&>();
            } else {
                out.text += "[" + t + " content]";
            }
            out.text += "\n";
            // Set for each item that has a text type, even one that added only its newline, so
            // such an item also rules out the structured fallback.
            appended = true;
        }
    }
    // Structured content is used only when no item was written; otherwise the content items stand
    // alone.
    if (!appended)
        if (auto s = result.find("structuredContent"); s != result.end()) out.text = s->dump();
    // Removes the newline after the last item, along with other trailing white space of the tool's
    // text.
    out.text = std::string(util::trim_end(out.text));
    return out;
}

}  // namespace vantrel::mcp
