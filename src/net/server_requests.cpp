// Requests of the loopback server: reading a head and its body as they arrive, and handing
// the whole request to a handler thread.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/http_server_impl.hpp"
#include "util/text.hpp"

namespace vantrel::net {

std::shared_ptr<const void> BodyBudget::take(const std::shared_ptr<BodyBudget>& self,
                                             std::size_t bytes) {
    struct Share {
        std::shared_ptr<BodyBudget> budget;
        std::size_t bytes;
        ~Share() {
            {
                std::lock_guard lk(budget->mu);
                budget->held -= bytes;
            }
            budget->waker->ring();
        }
    };
    {
        std::lock_guard lk(mu);
        if (held > 0 && (bytes > limit || held > limit - bytes)) return nullptr;
        held += bytes;
    }
    return std::shared_ptr<const void>(new Share{self, bytes});
}

void HttpServer::Impl::on_event(std::uint64_t id, std::uint32_t events) {
    Connection* c = find(id);
    if (!c) return;
    if (events & EPOLLERR) {
        drop(*c);
        return;
    }
    if (c->parked) {
        // Its body is not read yet; only a client that left is looked for.
        if (events & (EPOLLHUP | EPOLLRDHUP)) drop(*c);
        return;
    }
    if (c->phase == Phase::busy || c->phase == Phase::writing) {
        // Not reading now (a request sent behind this one waits its turn); a client that
        // is gone in both directions ends the connection.
        if (events & EPOLLHUP) {
            drop(*c);
            return;
        }
    } else if (events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) {
        if (!read_some(*c)) return;
    }
    if (!(events & EPOLLOUT) || !find(id)) return;
    // A stream's client took what was written: the next of its queue follows.
    if (c->phase == Phase::stream && c->stream)
        pump(*c);
    else
        write_some(*c);
}

// Reads what has arrived and moves the connection on; false when it was closed.
bool HttpServer::Impl::read_some(Connection& c) {
    const std::uint64_t id = c.id;
    char scratch[kReadSlice];
    for (std::size_t turn = 0; turn < kReadsPerTurn && !c.peer_closed; ++turn) {
        ssize_t n;
        bool direct = c.phase == Phase::body && c.framing.kind == BodyFraming::sized &&
                      c.in.empty() && c.body_left > 0;
        if (direct) {
            // A body of known length goes straight into the request.
            std::size_t want = std::min(c.body_left, kReadSlice * 4);
            std::size_t old = c.req.body.size();
            c.req.body.resize(old + want);
            n = ::recv(c.fd, c.req.body.data() + old, want, 0);
            c.req.body.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n > 0) c.body_left -= static_cast<std::size_t>(n);
        } else {
            n = ::recv(c.fd, scratch, sizeof scratch, 0);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            drop(c);
            return false;
        }
        if (n == 0) {
            c.peer_closed = true;
            break;
        }
        if (direct) {
            if (c.body_left == 0) break;
            continue;
        }
        switch (c.phase) {
            case Phase::stream:
            case Phase::linger:
                break;  // dropped
            default:
                c.in.append(scratch, static_cast<std::size_t>(n));
        }
        // A head is looked at before more of it is read, so a flood stops at the limit.
        if (c.phase == Phase::idle || c.phase == Phase::head) break;
    }
    if (c.phase == Phase::linger) {
        if (c.peer_closed) {
            drop(c, false);
            return false;
        }
        set_deadline(c, std::min(c.since + kLingerMax, Clock::now() + kLingerQuiet));
        return true;
    }
    if (c.phase == Phase::stream) {
        if (c.peer_closed) {
            drop(c);
            return false;
        }
        return true;
    }
    advance(c);
    return find(id) != nullptr;
}

// The request state machine: takes what `in` holds as far as it goes.
void HttpServer::Impl::advance(Connection& c) {
    auto now = Clock::now();
    if (c.phase == Phase::idle || c.phase == Phase::head) {
        if (c.in.empty()) {
            if (c.peer_closed) return drop(c, false);
            if (c.phase == Phase::idle) return;
        }
        if (c.phase == Phase::idle)
            enter(c, Phase::head, now + std::chrono::seconds(opts.head_timeout_seconds));
        auto scan = scan_request_head(c.in, opts.head_limits);
        if (scan.state == HeadState::partial) {
            if (c.peer_closed) drop(c, false);
            return;
        }
        if (scan.state == HeadState::refused) return refuse(c, protocol_answer(scan.status));
        c.in.erase(0, scan.size);
        if (!accept_head(c, std::move(scan.head))) return;
    }
    if (c.phase != Phase::body || c.parked) return;
    if (!take_body(c)) return;
    // The body's deadline was fixed when its head came: a byte now and then does not
    // move it.
    if (c.body_left > 0 || (c.chunks && !c.chunks->done())) {
        if (c.peer_closed) return drop(c, false);
        return;
    }
    start_handler(c);
}

// A whole head: the request's framing, the pre-routing check and the body limit, all
// before any of the body is read. False when the request was refused.
bool HttpServer::Impl::accept_head(Connection& c, RequestHead head) {
    // Taken over the cap: judged now that its head is in, unless it is refused anyway.
    const bool over_cap = std::exchange(c.over_cap, false);
    HttpRequest& r = c.req;
    r = HttpRequest{};
    r.method = std::move(head.method);
    r.target = std::move(head.target);
    auto q = r.target.find('?');
    r.path = decode_path(std::string_view(r.target).substr(0, q));
    if (q != std::string::npos) r.query = parse_query(std::string_view(r.target).substr(q + 1));
    r.headers = std::move(head.headers);
    r.remote_addr = c.remote_addr;
    r.remote_port = c.remote_port;

    c.shape = {};
    c.shape.head_only = r.method == "HEAD";
    c.shape.http10 = head.minor_version == 0;
    auto conn = r.header("Connection");
    c.shape.keep_alive = c.shape.http10 ? conn && has_token(*conn, "keep-alive")
                                        : !(conn && has_token(*conn, "close"));

    c.framing = body_framing(r.headers);
    if (c.framing.status) {
        refuse(c, protocol_answer(c.framing.status));
        return false;
    }
    PreRoutingHook hook;
    {
        std::lock_guard lk(mu);
        hook = pre;
    }
    // Without a check of its own every request counts as authenticated.
    r.authenticated = !hook;
    if (hook) {
        std::optional<HttpResponse> refusal;
        try {
            refusal = hook(r);
        } catch (...) {
            refusal = HttpResponse::empty(500);
        }
        if (refusal) {
            refuse(c, std::move(*refusal));
            return false;
        }
    }
    if (c.framing.kind == BodyFraming::sized && c.framing.length > opts.max_body_bytes) {
        refuse(c, protocol_answer(413));
        return false;
    }
    if (r.authenticated) c.trusted = true;
    if (over_cap && !take_place(c)) return false;
    c.body_left = c.framing.kind == BodyFraming::sized ? c.framing.length : 0;
    c.chunks.reset();
    if (c.framing.kind == BodyFraming::chunked) c.chunks.emplace(opts.head_limits.header_bytes);
    if (c.body_left > 0) r.body.reserve(std::min<std::size_t>(c.body_left, 4 << 20));
    if (c.framing.kind != BodyFraming::none) {
        if (auto expect = r.header("Expect");
            expect && util::iequals_ascii(*expect, "100-continue"))
            c.out.append("HTTP/1.1 100 Continue\r\n\r\n");
    }
    const std::uint64_t id = c.id;
    // A body with no room among the bodies in hand waits unread, its deadline not running.
    c.parked = c.body_left > 0 && !hold_body(c);
    if (c.parked) parked.push_back(id);
    enter(c, Phase::body,
          c.parked ? kNever : Clock::now() + std::chrono::seconds(opts.body_timeout_seconds));
    if (c.out_pending()) write_some(c);
    return find(id) != nullptr;
}

bool HttpServer::Impl::hold_body(Connection& c) {
    c.body_share = budget->take(budget, c.body_left);
    return c.body_share != nullptr;
}

// The bodies that wait, in the order their heads came, as far as the bodies in hand leave
// room for them.
void HttpServer::Impl::unpark() {
    while (!parked.empty()) {
        Connection* c = find(parked.front());
        if (!c || !c->parked) {
            parked.pop_front();
            continue;
        }
        if (!hold_body(*c)) return;
        parked.pop_front();
        c->parked = false;
        enter(*c, Phase::body, Clock::now() + std::chrono::seconds(opts.body_timeout_seconds));
        advance(*c);  // what came with its head; the rest as it is read
    }
}

// Moves body bytes from `in` into the request; false when the connection was refused.
bool HttpServer::Impl::take_body(Connection& c) {
    if (c.framing.kind == BodyFraming::sized) {
        std::size_t n = std::min(c.body_left, c.in.size());
        c.req.body.append(c.in, 0, n);
        c.in.erase(0, n);
        c.body_left -= n;
        return true;
    }
    if (c.framing.kind != BodyFraming::chunked || !c.chunks) return true;
    std::size_t used = c.chunks->feed(c.in, c.req.body);
    c.in.erase(0, used);
    if (c.chunks->failed()) {
        refuse(c, protocol_answer(400));
        return false;
    }
    if (c.req.body.size() > opts.max_body_bytes) {
        refuse(c, protocol_answer(413));
        return false;
    }
    return true;
}

void HttpServer::Impl::start_handler(Connection& c) {
    enter(c, Phase::busy, kNever);
    auto state = std::make_shared<HttpResponder::State>();
    state->outbox = outbox;
    state->conn = c.id;
    state->shape = c.shape;
    state->keep_alive_seconds = opts.keep_alive_seconds;
    c.req.body_share = std::move(c.body_share);
    pool->submit([this, req = std::move(c.req), respond = HttpResponder(std::move(state))] {
        dispatch(req, respond);
    });
    c.req = HttpRequest{};
}

}  // namespace vantrel::net
