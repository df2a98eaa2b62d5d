// Answers of the loopback server: their wire form, the outbox handler threads post them to,
// and writing them out on the connection thread.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

#include "net/http_server_impl.hpp"
#include "util/text.hpp"

namespace vantrel::net {

const char* status_text(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Content";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// ---- answers held for their clients ----

namespace {

struct WaitingAnswers {
    std::mutex mu;
    std::condition_variable_any fell;
    std::size_t bytes = 0;  // guarded by mu
};

// Left to the process: an answer may still go after the statics are gone.
WaitingAnswers& waiting_answers() {
    static auto* w = new WaitingAnswers;
    return *w;
}

}  // namespace

HeldAnswer::HeldAnswer(std::size_t bytes) : bytes_(bytes) {
    if (bytes_ == 0) return;
    auto& w = waiting_answers();
    std::lock_guard lk(w.mu);
    w.bytes += bytes_;
}

HeldAnswer& HeldAnswer::operator=(HeldAnswer&& o) noexcept {
    if (this != &o) {
        release();
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

void HeldAnswer::release() {
    if (bytes_ == 0) return;
    auto& w = waiting_answers();
    {
        std::lock_guard lk(w.mu);
        w.bytes -= bytes_;
    }
    bytes_ = 0;
    w.fell.notify_all();
}

std::size_t answers_waiting_bytes() {
    auto& w = waiting_answers();
    std::lock_guard lk(w.mu);
    return w.bytes;
}

bool wait_answers_waiting_below(std::size_t limit, rt::Deadline deadline,
                                const rt::CancelToken& cancel) {
    auto& w = waiting_answers();
    std::unique_lock lk(w.mu);
    const auto under = [&] { return w.bytes < limit; };
    if (deadline == rt::never()) return w.fell.wait(lk, cancel.stop_token(), under);
    return w.fell.wait_until(lk, cancel.stop_token(), deadline, under);
}

// ---- wire form ----

Prepared prepare(HttpResponse&& res, const RequestShape& shape, int keep_alive_seconds) {
    Prepared p;
    bool keep = shape.keep_alive;
    bool events = res.events != nullptr;
    std::string head =
        "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) + "\r\n";
    bool has_cache_control = false;
    for (const auto& [k, v] : res.headers) {
        // The framing and the connection's fate are the server's to say.
        if (util::iequals_ascii(k, "content-length") || util::iequals_ascii(k, "transfer-encoding"))
            continue;
        if (util::iequals_ascii(k, "connection")) {
            if (has_token(v, "close")) keep = false;
            continue;
        }
        // One Content-Type: the field wins over a header of the same name.
        if ((events || !res.content_type.empty()) && util::iequals_ascii(k, "content-type"))
            continue;
        if (util::iequals_ascii(k, "cache-control")) has_cache_control = true;
        head.append(k).append(": ").append(v).append("\r\n");
    }
    if (events) {
        head.append("Content-Type: text/event-stream\r\n");
        if (!has_cache_control) head.append("Cache-Control: no-cache\r\n");
        // An HTTP/1.0 client reads the stream to the connection's end.
        if (shape.http10)
            keep = false;
        else
            head.append("Transfer-Encoding: chunked\r\n");
    } else {
        if (!res.content_type.empty())
            head.append("Content-Type: ").append(res.content_type).append("\r\n");
        bool bodiless = res.status < 200 || res.status == 204 || res.status == 304;
        if (!bodiless) head.append("Content-Length: ").append(std::to_string(res.body.size()));
        if (!bodiless) head.append("\r\n");
    }
    if (!keep) {
        head.append("Connection: close\r\n");
    } else {
        if (shape.http10) head.append("Connection: keep-alive\r\n");
        head.append("Keep-Alive: timeout=").append(std::to_string(keep_alive_seconds));
        head.append("\r\n");
    }
    head.append("\r\n");
    p.after = keep ? After::keep : After::close;
    if (events) {
        p.bytes = std::move(head);
        if (shape.head_only) {
            res.events->state()->finish(false);
            p.after = After::close;
        } else {
            p.stream = res.events->state();
            p.chunked = !shape.http10;
        }
        return p;
    }
    if (shape.head_only) {
        p.bytes = std::move(head);
    } else if (res.body.capacity() - res.body.size() >= head.size()) {
        // A body with room left at its end (a large answer keeps some) takes the head in
        // place: its text moves along within its own allocation, and no second copy is made.
        res.body.insert(0, head);
        p.bytes = std::move(res.body);
    } else {
        p.bytes.reserve(head.size() + res.body.size());
        p.bytes.append(head).append(res.body);
    }
    p.held = HeldAnswer(p.bytes.capacity());
    return p;
}

void Outbox::post(Prepared p) {
    std::unique_lock lk(mu);
    if (closed) {
        lk.unlock();
        if (p.stream) p.stream->finish(true);
        return;
    }
    ready.push_back(std::move(p));
    lk.unlock();
    waker->ring();
}
std::vector<Prepared> Outbox::take() {
    std::vector<Prepared> out;
    std::lock_guard lk(mu);
    out.swap(ready);
    return out;
}
// The last take: what is answered from now on goes nowhere.
std::vector<Prepared> Outbox::close() {
    std::vector<Prepared> out;
    std::lock_guard lk(mu);
    closed = true;
    out.swap(ready);
    return out;
}

// ---- deferred answers ----

void HttpResponder::State::answer(HttpResponse response) {
    if (sent.exchange(true)) return;
    Prepared p = prepare(std::move(response), shape, keep_alive_seconds);
    p.conn = conn;
    outbox->post(std::move(p));
}

HttpResponder::State::~State() {
    if (!sent) answer(HttpResponse::empty(500));
}

void HttpResponder::send(HttpResponse response) const {
    if (state_) state_->answer(std::move(response));
}

// ---- on the connection thread ----

namespace {

// What goes out next on the connection: the prepared bytes are taken over, not copied, when
// nothing else waits to be sent.
void put_out(Connection& c, Prepared& p) {
    c.held.absorb(std::move(p.held));
    if (c.out_pending()) {
        c.out.append(p.bytes);
        return;
    }
    c.out = std::move(p.bytes);
    c.out_off = 0;
}

}  // namespace

// The server's own answer that ends the connection: nothing more of it is read as a
// request, whatever the client sends after.
void HttpServer::Impl::refuse(Connection& c, HttpResponse res) {
    RequestShape shape = c.shape;
    shape.keep_alive = false;
    shape.head_only = false;
    Prepared p = prepare(std::move(res), shape, opts.keep_alive_seconds);
    if (p.stream) p.stream->finish(false);
    std::string().swap(c.in);
    c.body_share.reset();
    put_out(c, p);
    c.after = After::close;
    enter(c, Phase::writing, Clock::now() + std::chrono::seconds(opts.write_timeout_seconds));
    write_some(c);
}

void HttpServer::Impl::take_answers() {
    for (auto& p : outbox->take()) {
        Connection* c = find(p.conn);
        if (!c) {
            if (p.stream) p.stream->finish(true);
            continue;
        }
        put_out(*c, p);
        c->after = p.after;
        if (p.stream) {
            c->stream = std::move(p.stream);
            c->stream_chunked = p.chunked;
            c->stream_ending = false;
            {
                std::lock_guard lk(c->stream->mu);
                c->stream->waker = waker;
                c->stream->backlog_limit = opts.stream_backlog_bytes;
            }
            enter(*c, Phase::stream,
                  Clock::now() + std::chrono::seconds(opts.write_timeout_seconds));
            pump(*c);
        } else {
            enter(*c, Phase::writing,
                  Clock::now() + std::chrono::seconds(opts.write_timeout_seconds));
            write_some(*c);
        }
    }
}

void HttpServer::Impl::write_some(Connection& c) {
    bool progress = false;
    // A client that takes a large answer as fast as it is written would keep this thread, and
    // every other connection, for as long as the whole answer takes: the rest goes on its next
    // turn, after what the others have waiting.
    std::size_t budget_left = kWritePerTurn;
    while (c.out_pending() && budget_left > 0) {
        ssize_t n =
            ::send(c.fd, c.out.data() + c.out_off, std::min(c.out.size() - c.out_off, budget_left),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            drop(c);
            return;
        }
        c.out_off += static_cast<std::size_t>(n);
        budget_left -= static_cast<std::size_t>(n);
        progress = true;
    }
    if (c.out_pending()) {
        // A stream that a slow client keeps behind keeps only what it has not taken. An
        // answer is let go whole once sent: moving its rest forward at every full socket
        // would copy a large answer over and over on the thread that serves every connection.
        if (c.phase == Phase::stream && c.out_off >= kReadSlice) {
            c.out.erase(0, c.out_off);
            c.out_off = 0;
        }
        if (progress)
            set_deadline(c, Clock::now() + std::chrono::seconds(opts.write_timeout_seconds));
        update_interest(c);
        return;
    }
    // A connection that waits keeps no buffer it is done with: thousands may wait at once.
    std::string().swap(c.out);
    c.out_off = 0;
    c.held.release();
    switch (c.phase) {
        case Phase::writing:
            if (c.after == After::close) return linger(c);
            if (c.in.empty()) std::string().swap(c.in);
            c.after = After::keep;
            enter(c, Phase::idle, Clock::now() + std::chrono::seconds(opts.keep_alive_seconds));
            advance(c);  // a request sent behind the last one, or the client's end
            return;
        case Phase::stream:
            if (c.stream_ending) {
                c.stream->finish(false);
                c.stream.reset();
                if (c.after == After::close || c.peer_closed) return linger(c);
                enter(c, Phase::idle, Clock::now() + std::chrono::seconds(opts.keep_alive_seconds));
                return advance(c);
            }
            stream_deadline(c);
            update_interest(c);
            return;
        default:
            update_interest(c);
    }
}

// After the last answer: the sending side ends at once; what the client still sends is
// read and dropped for a moment, so the client reads the answer instead of a reset.
void HttpServer::Impl::linger(Connection& c) {
    if (c.peer_closed) return drop(c, false);
    ::shutdown(c.fd, SHUT_WR);
    std::string().swap(c.in);
    enter(c, Phase::linger, Clock::now() + kLingerQuiet);
}

}  // namespace vantrel::net
