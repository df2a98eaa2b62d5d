// A small HTTP/1.1 server bound to the loopback interface, for the app's local endpoints.
// One thread reads requests and writes answers and event streams for every connection; only
// a request that has arrived whole (head and body) takes a handler thread, for as long as its
// handler runs. A deferred handler gives its thread back at once and answers when it can.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_head.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::net {

// First value of a header, names compared without case.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

struct HttpRequest {
    std::string method;
    std::string path;    // percent-decoded, without the query
    std::string target;  // path and query as sent (those of a target in absolute form)
    HeaderList headers;  // in arrival order, names as sent
    HeaderList query;    // decoded query parameters, in order
    std::string body;    // empty in the pre-routing hook
    std::string remote_addr;
    int remote_port = 0;
    // What the pre-routing hook admitted the request with, kept for its handler (empty when
    // the hook set nothing).
    std::any admission;
    // Set by the pre-routing hook for a request that proved its right to the server (a key,
    // a token, a session); without a hook every request is. At the connection cap, a
    // connection that sent one is never closed to make room for one that did not.
    bool authenticated = false;
    // The request's share of its server's bodies_in_hand_bytes (its body's bytes), given back
    // when the last copy goes (with the request, unless its handler keeps one): a handler whose
    // work goes on with what it made of the body keeps a copy until that work ends.
    std::shared_ptr<const void> body_share;

    std::optional<std::string_view> header(std::string_view name) const {
        return find_header(headers, name);
    }
};

// What an event stream may have waiting for its client, unless its server says otherwise.
inline constexpr std::size_t kDefaultStreamBacklog = 4 * 1024 * 1024;

// What an event of this name and data (SseStream::send) counts for against a stream's backlog:
// one that counts for more than the backlog can never be carried, whatever the client takes.
std::size_t sse_event_cost(std::string_view event, std::string_view data);

// An event stream answer. Any thread may send; events go out in the order sent. Sends
// after the client left or the stream closed answer false. A client that reads so slowly
// that more than its server's backlog waits for it loses the stream: what waits is dropped,
// the send that found it so answers false, and the answer ends, so that an event-stream
// client connects again and starts afresh.
class SseStream {
  public:
    static std::shared_ptr<SseStream> make();

    // Writes "event: <event>" (when not empty), one "data:" line per line of `data`, and
    // "id: <id>" (when not empty), then the blank line.
    bool send(std::string_view event, std::string_view data, std::string_view id = {});
    bool send_comment(std::string_view text);
    // Bytes as they are, for callers that frame events themselves.
    bool send_raw(std::string_view bytes);
    // Ends the answer after the queued events are written.
    void close();
    // False once closed, or once the client is found gone.
    bool open() const;
    // Runs once when the stream ends for any reason, on the ending thread (the server's
    // connection thread when the client left or the server stopped): it must not wait.
    void on_close(std::function<void()> fn);

    struct State;
    explicit SseStream(std::shared_ptr<State> s) : state_(std::move(s)) {}
    const std::shared_ptr<State>& state() const { return state_; }

  private:
    std::shared_ptr<State> state_;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    std::string content_type;  // none when empty
    std::string body;
    // When set, the answer is "text/event-stream" fed from this stream; body is ignored.
    std::shared_ptr<SseStream> events;

    static HttpResponse text(int status, std::string body,
                             std::string content_type = "text/plain; charset=utf-8");
    static HttpResponse json(int status, std::string body);
    static HttpResponse empty(int status);
};

// The answer of a deferred handler, given from any thread once it is ready. Copies share one
// answer: the first send counts and later ones are ignored. When the last copy goes without
// a send, the request is answered 500. An answer whose client left or whose server stopped
// goes nowhere.
class HttpResponder {
  public:
    void send(HttpResponse response) const;

    struct State;
    explicit HttpResponder(std::shared_ptr<State> s) : state_(std::move(s)) {}

  private:
    std::shared_ptr<State> state_;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// Runs on a handler thread like a handler, but only to start the work: it returns at once and
// the answer follows through the responder, so a request that waits holds no thread.
using DeferredHandler = std::function<void(const HttpRequest&, HttpResponder)>;
// Sees method, path and headers before the body is read; an answer refuses the request and
// ends its connection once sent (the body is never read as a request). It may leave what it
// found in `admission` for the handler. Runs on the server's connection thread: it must
// answer at once.
using PreRoutingHook = std::function<std::optional<HttpResponse>(HttpRequest&)>;

// The answer's text to a request that the server at its connection cap has no place for.
inline constexpr std::string_view kServerFullText =
    "The server is full: every connection it keeps open is in use. Try again once one has "
    "closed.";

struct HttpServerOptions {
    std::uint16_t port = 0;  // 0: chosen by the OS
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    // Answer for a request the server refuses itself: a body over the limit (413), a
    // malformed request (400), a request line or headers over their limits (414, 431).
    // Default: the status with a short text. The connection ends after it.
    std::function<HttpResponse(int status)> protocol_error;
    HeadLimits head_limits;
    // Handlers running at the same time. Their threads start with the requests and end
    // after a quiet spell; connections that wait (idle, half sent, event streams) hold none.
    std::size_t threads = 8;
    std::string thread_name = "http";  // of the connection thread and the handler threads
    // An idle connection (before its first request or between requests) ends after this.
    int keep_alive_seconds = 2;
    // From its first byte, a request's head must be complete within this time. A connection
    // that sends nothing is taken by the server only after about this long.
    int head_timeout_seconds = 5;
    // From the end of its head, a request's body must have come whole within this time,
    // however it trickles in; else its connection ends.
    int body_timeout_seconds = 10;
    // An answer or event stream whose client takes nothing for this long ends.
    int write_timeout_seconds = 5;
    // Connections that hold a place at once, never more than `connection_cap` allows. With
    // every place held, a new connection is judged by its head once that is in (within the
    // head deadline), and meanwhile waits outside the cap (at most a quarter of it so; past
    // that, the one waiting longest is told that the server is full). It takes the place of one
    // with nothing to lose (answered and ending, else idle with no authenticated request, the
    // one open longest first); an authenticated request also takes the place of an
    // unauthenticated request under way, which is told that the server is full, else of the
    // authenticated connection idle longest. A connection that sent an authenticated request
    // is never closed for one that did not, and a request under way is never closed without an
    // answer to make room. A new one for which no place can be had is answered 503 with
    // kServerFullText.
    std::size_t max_connections = 1024;
    // A comment line sent on quiet event streams, so a client that left is noticed.
    int sse_heartbeat_seconds = 15;
    // What an event stream may have waiting for its client (see SseStream).
    std::size_t stream_backlog_bytes = kDefaultStreamBacklog;
    // What the bodies of the requests in hand may hold at once: the bytes received of the bodies
    // being read, and of whole requests until their shares go (see HttpRequest::body_share), so a
    // body that stalls costs what it sent, not what it declared. Bodies of at most a sixteenth of
    // this go in a lane of their own, which holds an eighth of it more: a small request never
    // waits behind large ones. In each lane a body is read while the lane holds less than its
    // share; past that, once no whole request of the lane holds its share any more, the one
    // closest to its end with bytes waiting goes on alone to its end (one that stops sending
    // gives its turn to another). So a lane holds its share and one more of its largest bodies
    // (max_body_bytes for the large lane), and whole requests past its share are in hand one at
    // a time. A body that waits for room keeps its deadline running.
    std::size_t bodies_in_hand_bytes = SIZE_MAX;
    // Runs on the serving thread when the serving loop ends without stop().
    std::function<void()> on_serving_ended;
};

class HttpServer {
  public:
    explicit HttpServer(HttpServerOptions options = {});
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes are looked up by exact path first, then by the longest matching prefix.
    // A path known under other methods answers 405; an unknown path goes to the
    // fallback, else 404 with an empty body. HEAD uses the GET route when it has none.
    void route(std::string_view method, std::string_view path, HttpHandler handler);
    void route_prefix(std::string_view method, std::string_view prefix, HttpHandler handler);
    void route_deferred(std::string_view method, std::string_view path, DeferredHandler handler);
    void fallback(HttpHandler handler);
    void pre_routing(PreRoutingHook hook);

    // Binds 127.0.0.1 and starts serving on a thread of its own; answers the port.
    Result<std::uint16_t> start();
    std::uint16_t port() const;
    // Ends open event streams, stops accepting, closes every connection at once and waits
    // for the serving threads (a handler still running is waited for; a deferred answer still
    // to come is not).
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Bytes of whole answers (event streams aside) that this process's loopback servers hold for
// clients that have not taken them: counted from the moment an answer is handed over (its
// handler returns it, or its responder's send, on the sending thread, before send returns)
// until it is written whole or dropped (the client left, took nothing for the write timeout,
// or the server stopped).
std::size_t answers_waiting_bytes();
// Waits until answers_waiting_bytes() is under `limit`: true then, false when the deadline
// passed or `cancel` was cancelled first. Work that makes large answers waits here before the
// next one, so that clients slower than it cost a few answers' memory, not all of them.
bool wait_answers_waiting_below(std::size_t limit, rt::Deadline deadline,
                                const rt::CancelToken& cancel);

// The connections a server keeps open at once: `configured`, but at most an eighth of the
// process's open-files limit (and at least 16), so that however many clients connect, the
// descriptors left serve the children's pipes, the files and the other servers.
std::size_t connection_cap(std::size_t configured, std::uint64_t open_files_limit);

// Host header checks for loopback servers: the name part is "127.0.0.1", "localhost"
// or "[::1]" and, when `port` is given, the port part equals it.
bool is_loopback_host(std::string_view host_header, std::optional<std::uint16_t> port);
// The origin a page served by a loopback server on `port` sends: "http://127.0.0.1:<port>".
std::string loopback_origin(std::uint16_t port, std::string_view host = "127.0.0.1");

}  // namespace vantrel::net
