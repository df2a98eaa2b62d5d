// Requests of the loopback server: reading a head and its body as they arrive, and handing
// the whole request to a handler thread.
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "net/http_server_impl.hpp"
#include "util/text.hpp"

namespace vantrel::net {

BodyBudget::BodyBudget(std::size_t bodies_in_hand, std::size_t max_body,
                       std::shared_ptr<LoopWaker> w)
    : waker(std::move(w)) {
    if (bodies_in_hand == SIZE_MAX) return;
    lanes[int(Lane::small)] = {bodies_in_hand / 8, bodies_in_hand / 16};
    lanes[int(Lane::large)] = {bodies_in_hand, max_body};
}

Lane BodyBudget::lane_for(std::optional<std::size_t> declared) const {
    return declared && *declared <= lanes[int(Lane::small)].largest ? Lane::small : Lane::large;
}

std::size_t BodyBudget::held_in(Lane lane) {
    std::lock_guard lk(mu);
    return held[int(lane)];
}

std::size_t BodyBudget::handed_in(Lane lane) {
    std::lock_guard lk(mu);
    return handed[int(lane)];
}

void BodyShare::add(std::size_t bytes) {
    if (bytes == 0) return;
    bytes_ += bytes;
    std::lock_guard lk(budget_->mu);
    budget_->held[int(lane_)] += bytes;
}

void BodyShare::hand_over() {
    if (handed_) return;
    handed_ = true;
    std::lock_guard lk(budget_->mu);
    budget_->handed[int(lane_)] += bytes_;
}

BodyShare::~BodyShare() {
    if (bytes_ == 0) return;
    {
        std::lock_guard lk(budget_->mu);
        budget_->held[int(lane_)] -= bytes_;
        if (handed_) budget_->handed[int(lane_)] -= bytes_;
    }
    budget_->waker->ring();
}

namespace {

// Bytes the system holds for the connection that it has not read yet.
std::size_t bytes_waiting(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

void HttpServer::Impl::on_event(std::uint64_t id, std::uint32_t events) {
    Connection* c = find(id);
    if (!c) return;
    if (events & EPOLLERR) {
        drop(*c);
        return;
    }
    if (c->parked) {
        // Its body is not read for now: bytes came (the turns are looked at again), or the
        // client left, or ended its side short of what it declared.
        if ((events & EPOLLHUP) || ((events & EPOLLRDHUP) && bytes_waiting(c->fd) == 0)) {
            drop(*c);
            return;
        }
        bodies_dirty = true;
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
        std::size_t room = SIZE_MAX;
        if (c.phase == Phase::body) {
            room = body_room(c);
            if (room == 0) {
                park(c);
                break;
            }
        }
        bool direct = c.phase == Phase::body && c.framing.kind == BodyFraming::sized &&
                      c.in.empty() && c.body_left > 0;
        if (direct) {
            // A body of known length goes straight into the request, in a buffer of its whole
            // length (only what has come is touched): growing it would copy all that came so
            // far on the thread that serves every connection.
            std::size_t want = std::min({c.body_left, kReadSlice * 4, room});
            std::size_t old = c.req.body.size();
            if (c.req.body.capacity() < old + c.body_left) c.req.body.reserve(old + c.body_left);
            c.req.body.resize(old + want);
            n = ::recv(c.fd, c.req.body.data() + old, want, 0);
            c.req.body.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n > 0) {
                c.body_left -= static_cast<std::size_t>(n);
                if (c.body_share) c.body_share->add(static_cast<std::size_t>(n));
            }
        } else {
            n = ::recv(c.fd, scratch, std::min(sizeof scratch, room), 0);
        }
        if (n > 0 && c.phase == Phase::body) c.last_body_byte = Clock::now();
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
    if (c.phase != Phase::body) return;
    // What has come is held already, whatever room its lane has.
    if (!take_body(c)) return;
    // The body's deadline was fixed when its head came: a byte now and then does not
    // move it, nor does waiting for room.
    if (c.body_left > 0 || (c.chunks && !c.chunks->done())) {
        if (c.peer_closed) return drop(c, false);
        return;
    }
    start_handler(c);
}

// A whole head: the request's framing, the pre-routing check and the body limit, all
// before any of the body is read. False when the request was refused.
bool HttpServer::Impl::accept_head(Connection& c, RequestHead head) {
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
    // Taken while every place was held: judged now that its head is in, unless it was refused
    // anyway.
    if (c.outside && !take_place(c)) return false;
    c.body_left = c.framing.kind == BodyFraming::sized ? c.framing.length : 0;
    c.chunks.reset();
    if (c.framing.kind == BodyFraming::chunked) c.chunks.emplace(opts.head_limits.header_bytes);
    c.body_share.reset();
    if (c.framing.kind != BodyFraming::none) {
        if (auto expect = r.header("Expect");
            expect && util::iequals_ascii(*expect, "100-continue"))
            c.out.append("HTTP/1.1 100 Continue\r\n\r\n");
        c.lane = budget->lane_for(c.framing.kind == BodyFraming::sized
                                      ? std::optional<std::size_t>(c.framing.length)
                                      : std::nullopt);
        c.body_share = std::make_shared<BodyShare>(budget, c.lane);
        c.body_seq = next_body_seq++;
        c.last_body_byte = Clock::now();
    }
    const std::uint64_t id = c.id;
    enter(c, Phase::body, Clock::now() + std::chrono::seconds(opts.body_timeout_seconds));
    if (c.out_pending()) write_some(c);
    return find(id) != nullptr;
}

// What the connection's body may read now: all it likes without a budget, or as the body that
// goes on alone past its lane's share; else what room the lane has left.
std::size_t HttpServer::Impl::body_room(const Connection& c) {
    if (!budget->limited() || c.id == lead[int(c.lane)]) return SIZE_MAX;
    const std::size_t share = budget->lanes[int(c.lane)].share;
    const std::size_t held = budget->held_in(c.lane);
    return held < share ? share - held : 0;
}

void HttpServer::Impl::park(Connection& c) {
    if (c.parked) return;
    c.parked = true;
    ++parked_count;
    bodies_dirty = true;
    update_interest(c);
}

void HttpServer::Impl::unpark(Connection& c) {
    if (!c.parked) return;
    c.parked = false;
    --parked_count;
    update_interest(c);  // what waits in the system is reported at once
}

// The body of the lane, other than `spare`, that is closest to its end and has bytes waiting
// (of two as close, the one whose head came first), once no whole request of the lane holds a
// share: the lane then holds no more than its share and one of its largest bodies, and what a
// handler makes of one large body (a copy, its parsed form) is made of one at a time.
Connection* HttpServer::Impl::pick_lead(Lane lane, std::uint64_t spare) {
    Connection* best = nullptr;
    std::size_t best_left = 0;
    for (auto& [id, c] : conns) {
        if (id == spare || c->phase != Phase::body || c->lane != lane) continue;
        if (c->in.empty() && bytes_waiting(c->fd) == 0) continue;
        const std::size_t left =
            c->framing.kind == BodyFraming::sized
                ? c->body_left
                : opts.max_body_bytes - std::min(opts.max_body_bytes, c->req.body.size());
        if (!best || left < best_left || (left == best_left && c->body_seq < best->body_seq)) {
            best = c.get();
            best_left = left;
        }
    }
    if (!best || budget->handed_in(lane) > 0) return nullptr;
    return best;
}

// Who reads a body from now on, in each lane: the body that goes on alone past the lane's share
// keeps its turn while it sends (one that sent nothing for a while gives it to another with
// bytes waiting); one is appointed when the lane is past its share (see pick_lead); the bodies
// that wait are read as far as there is room.
void HttpServer::Impl::schedule_bodies() {
    bodies_dirty = false;
    bodies_check_at = kNever;
    if (parked_count == 0) return;
    const auto now = Clock::now();
    for (Lane lane : {Lane::small, Lane::large}) {
        std::uint64_t& lead_id = lead[int(lane)];
        Connection* current = lead_id ? find(lead_id) : nullptr;
        if (current && (current->phase != Phase::body || current->lane != lane)) current = nullptr;
        const bool may_appoint = budget->held_in(lane) >= budget->lanes[int(lane)].share;
        if (current && now - current->last_body_byte >= kLeadPatience && may_appoint) {
            if (Connection* next = pick_lead(lane, current->id)) current = next;
        } else if (!current && may_appoint) {
            current = pick_lead(lane, 0);
        }
        lead_id = current ? current->id : 0;
        // A lead that goes quiet is looked at again once its patience is out (after that,
        // bytes coming to a body that waits are what has it looked at).
        if (current && current->last_body_byte + kLeadPatience > now)
            bodies_check_at = std::min(bodies_check_at, current->last_body_byte + kLeadPatience);
    }
    for (auto& [id, c] : conns)
        if (c->parked && body_room(*c) > 0) unpark(*c);
    if (parked_count == 0) bodies_check_at = kNever;
    next_sweep = std::min(next_sweep, bodies_check_at);
}

// Moves body bytes from `in` into the request; false when the connection was refused.
bool HttpServer::Impl::take_body(Connection& c) {
    if (c.framing.kind == BodyFraming::sized) {
        std::size_t n = std::min(c.body_left, c.in.size());
        c.req.body.append(c.in, 0, n);
        c.in.erase(0, n);
        c.body_left -= n;
        if (c.body_share) c.body_share->add(n);
        return true;
    }
    if (c.framing.kind != BodyFraming::chunked || !c.chunks) return true;
    const std::size_t before = c.req.body.size();
    std::size_t used = c.chunks->feed(c.in, c.req.body);
    c.in.erase(0, used);
    if (c.body_share) c.body_share->add(c.req.body.size() - before);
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
    if (c.body_share) c.body_share->hand_over();
    c.req.body_share = std::move(c.body_share);
    pool->submit([this, req = std::move(c.req), respond = HttpResponder(std::move(state))] {
        dispatch(req, respond);
    });
    c.req = HttpRequest{};
}

}  // namespace vantrel::net
