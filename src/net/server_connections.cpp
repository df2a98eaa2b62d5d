// Connections of the loopback server: accepting them, their phases, deadlines and epoll
// interest, and which one goes when the server is at its cap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/http_server_impl.hpp"

namespace vantrel::net {

std::string address_of(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    return text;
}

void HttpServer::Impl::enter(Connection& c, Phase p, Clock::time_point deadline) {
    if (p == Phase::stream && c.phase != Phase::stream) streams.push_back(c.id);
    if (p != Phase::stream && c.phase == Phase::stream) std::erase(streams, c.id);
    if (c.phase == Phase::body && p != Phase::body) leave_body(c);
    c.phase = p;
    c.since = Clock::now();
    set_deadline(c, deadline);
    update_interest(c);
}

void HttpServer::Impl::update_interest(Connection& c) {
    std::uint32_t want = 0;
    switch (c.phase) {
        case Phase::idle:
        case Phase::head:
        case Phase::body:
        case Phase::stream:
        case Phase::linger:
            // A body that waits for room is not read, but bytes coming to it (and the client's
            // end) are reported once each, so its turn can be looked at.
            want = c.parked ? EPOLLIN | EPOLLET | EPOLLRDHUP : EPOLLIN | EPOLLRDHUP;
            break;
        case Phase::busy:
        case Phase::writing:
            break;
    }
    if (c.out_pending()) want |= EPOLLOUT;
    if (want == c.interest) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = c.id;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    c.interest = want;
}

// Closes the connection at once. An event stream it served ends, `gone` when the
// client left rather than the server.
void HttpServer::Impl::drop(Connection& c, bool gone) {
    if (c.stream) {
        c.stream->finish(gone);
        c.stream.reset();
    }
    if (c.phase == Phase::stream) std::erase(streams, c.id);
    if (c.phase == Phase::body) leave_body(c);
    set_outside(c, false);
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    conns.erase(c.id);
}

// A body read whole, refused or cut: it waits no more, and another may take its turn.
void HttpServer::Impl::leave_body(Connection& c) {
    if (c.parked) {
        c.parked = false;
        --parked_count;
    }
    if (lead[int(c.lane)] == c.id) lead[int(c.lane)] = 0;
    if (parked_count > 0) bodies_dirty = true;
}

void HttpServer::Impl::set_outside(Connection& c, bool outside) {
    if (c.outside == outside) return;
    c.outside = outside;
    if (outside)
        ++outside_count;
    else
        --outside_count;
}

// Takes the connections waiting, a few at a time: the requests of those taken are read
// before a flood of new ones can push them out. A new connection's head is read at once when
// it is there, so that at the cap it is judged by what it asks, not only by being new; a head
// that comes in pieces is waited for (within the head deadline).
void HttpServer::Impl::accept_all() {
    for (std::size_t taken = 0; taken < kAcceptsPerTurn; ++taken) {
        // What the server holds stays within twice its cap (places, heads waiting outside it,
        // and refused ones lingering on their answer), so a flood of newcomers never takes the
        // descriptors the rest of the program needs (a turn's pipes, its files): past that, a
        // lingering or quiet one goes first, else newcomers wait in the listen queue a moment.
        if (conns.size() >= 2 * max_conns && !close_quiet_one(0, false)) {
            pause_accepting();
            return;
        }
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: close one that nothing is lost with, or stop taking
                // connections for a moment rather than being woken for the same one again and
                // again.
                if (close_quiet_one(0, false)) continue;
                pause_accepting();
            }
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->id = next_id++;
        c->fd = fd;
        c->remote_addr = address_of(addr, c->remote_port);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = c->id;
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        c->interest = ev.events;
        const std::uint64_t id = c->id;
        Connection& ref = *c;
        conns.emplace(id, std::move(c));
        ref.opened = ref.since = Clock::now();
        set_deadline(ref, ref.since + std::chrono::seconds(opts.keep_alive_seconds));
        // Every place held: the new one is judged once its head is in (in accept_head, at once
        // when the head came with it).
        if (places_taken() > max_conns) set_outside(ref, true);
        if (!read_some(ref)) continue;
        if (!waiting_for_head(ref)) continue;
        // Its head still coming: it may have the place of one with nothing to lose, else it
        // waits outside the cap for its head.
        if (close_quiet_one(id, true))
            set_outside(ref, false);
        else
            bound_waiting_heads();
    }
}

void HttpServer::Impl::pause_accepting() {
    epoll_event ev{};
    ev.data.u64 = kListenTag;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
    accept_paused_until = Clock::now() + kAcceptPause;
    next_sweep = std::min(next_sweep, accept_paused_until);
}

void HttpServer::Impl::resume_accepting() {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
    accept_paused_until = kNever;
}

// Closes a connection with nothing to lose, other than `spare` (and, when `placed_only`, one
// that holds a place): one answered and ending, else one idle between requests that no
// authenticated request came on, the one open longest first in each. What an idle one has sent
// meanwhile is read first: one that turns out to have begun a request stays. False when none
// was closed.
bool HttpServer::Impl::close_quiet_one(std::uint64_t spare, bool placed_only) {
    for (;;) {
        Connection* pick = nullptr;
        int pick_rank = 0;
        for (auto& [id, c] : conns) {
            if (id == spare || (placed_only && c->outside)) continue;
            const int rank = c->phase == Phase::linger                ? 0
                             : c->phase == Phase::idle && !c->trusted ? 1
                                                                      : -1;
            if (rank < 0) continue;
            if (!pick || rank < pick_rank || (rank == pick_rank && c->opened < pick->opened)) {
                pick = c.get();
                pick_rank = rank;
            }
        }
        if (!pick) return false;
        const std::uint64_t id = pick->id;
        // A lingering one's last bytes are read away first, so its client keeps the answer.
        if (!read_some(*pick)) return true;  // it ended by itself
        pick = find(id);
        if (!pick) return true;
        if (pick->phase != Phase::linger && pick->phase != Phase::idle) continue;
        drop(*pick, false);
        return true;
    }
}

// Tells a connection that holds a place, other than `spare`, whose unauthenticated request is
// under way (its head or its body still coming) that the server is full, so an authenticated
// request can have its place: it ends once the answer is out. The one open longest goes first;
// what one with its head still coming has sent meanwhile is read first, so a head that came
// whole is judged by what it asks. False when there is none.
bool HttpServer::Impl::tell_full_one_in_progress(std::uint64_t spare) {
    for (;;) {
        Connection* pick = nullptr;
        for (auto& [id, c] : conns) {
            if (id == spare || c->outside || c->trusted) continue;
            if (c->phase != Phase::head && c->phase != Phase::body) continue;
            if (!pick || c->opened < pick->opened) pick = c.get();
        }
        if (!pick) return false;
        const std::uint64_t id = pick->id;
        if (pick->phase == Phase::head) {
            if (!read_some(*pick)) return true;
            pick = find(id);
            if (!pick) return true;
            if (pick->phase != Phase::head && pick->phase != Phase::body) continue;
            if (pick->trusted) continue;
        }
        set_outside(*pick, true);
        refuse(*pick, HttpResponse::text(503, std::string(kServerFullText)));
        return true;
    }
}

// At most a quarter of the cap waits outside it for their heads: past that, the one waiting
// longest is told that the server is full (a head that came whole meanwhile is judged first).
void HttpServer::Impl::bound_waiting_heads() {
    const std::size_t most = std::max<std::size_t>(1, max_conns / 4);
    for (;;) {
        std::size_t waiting = 0;
        Connection* longest = nullptr;
        for (auto& [id, c] : conns) {
            if (!waiting_for_head(*c)) continue;
            ++waiting;
            if (!longest || c->opened < longest->opened) longest = c.get();
        }
        if (waiting <= most || !longest) return;
        const std::uint64_t id = longest->id;
        if (!read_some(*longest)) continue;
        Connection* still = find(id);
        if (still && waiting_for_head(*still))
            refuse(*still, HttpResponse::text(503, std::string(kServerFullText)));
    }
}

// A connection taken outside the cap whose head is in and was not refused: it takes a place
// that is free, or one that nothing is lost with; an authenticated one also takes the place of
// an unauthenticated request under way (told that the server is full), else of the
// authenticated connection idle longest. With none of these it is told that the server is full
// (false).
bool HttpServer::Impl::take_place(Connection& c) {
    const std::uint64_t id = c.id;
    const auto placed = [&] {
        Connection* still = find(id);
        if (!still) return false;
        set_outside(*still, false);
        return true;
    };
    if (places_taken() < max_conns) return placed();
    if (close_quiet_one(id, true)) return placed();
    if (c.trusted) {
        if (tell_full_one_in_progress(id)) return placed();
        Connection* kept = nullptr;
        for (auto& [other, o] : conns)
            if (other != id && !o->outside && o->trusted && o->phase == Phase::idle &&
                (!kept || o->since < kept->since))
                kept = o.get();
        if (kept) {
            drop(*kept, false);
            return placed();
        }
    }
    refuse(c, HttpResponse::text(503, std::string(kServerFullText)));
    return false;
}

void HttpServer::Impl::sweep() {
    auto now = Clock::now();
    if (accept_paused_until <= now) resume_accepting();
    if (bodies_check_at <= now) {
        bodies_check_at = kNever;
        bodies_dirty = true;
    }
    std::vector<std::uint64_t> due;
    Clock::time_point next = std::min(accept_paused_until, bodies_check_at);
    for (auto& [id, c] : conns) {
        if (c->deadline <= now)
            due.push_back(id);
        else
            next = std::min(next, c->deadline);
    }
    next_sweep = next;
    for (auto id : due) {
        Connection* c = find(id);
        if (!c) continue;
        if (c->phase == Phase::stream && !c->out_pending() && !c->stream_ending) {
            // Quiet: a comment line, so a client that left is noticed.
            frame(*c, ":\n\n");
            write_some(*c);
            if (find(id)) stream_deadline(*c);
            continue;
        }
        // Idle past its time, a head or body that stopped coming, a client that takes
        // nothing, or the end of a linger.
        drop(*c, c->phase == Phase::stream);
    }
}

std::size_t connection_cap(std::size_t configured, std::uint64_t open_files_limit) {
    constexpr std::uint64_t kShare = 8;
    constexpr std::uint64_t kFloor = 16;
    std::uint64_t share = std::max(kFloor, open_files_limit / kShare);
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(configured, share)));
}

}  // namespace vantrel::net
