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
            want = c.parked ? EPOLLRDHUP : EPOLLIN | EPOLLRDHUP;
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
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    conns.erase(c.id);
}

// Takes the connections waiting, a few at a time: the requests of those taken are read
// before a flood of new ones can push them out. A new connection's head is read at once when
// it is there, so that at the cap it is judged by what it asks, not only by being new; a head
// that comes in pieces is waited for (within the head deadline).
void HttpServer::Impl::accept_all() {
    for (std::size_t taken = 0; taken < kAcceptsPerTurn; ++taken) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: make room, or stop taking connections for a moment
                // rather than being woken for the same one again and again.
                if (make_room(0)) continue;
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
        // Over the cap: the new one is judged once its head is in (in accept_head, at once
        // when the head came with it), and another that may go makes room for it meanwhile.
        ref.over_cap = conns.size() > max_conns;
        if (!read_some(ref)) continue;
        if (conns.size() > max_conns) make_room(id);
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

// Whether the connection may go to make room: it is not being answered, and no request of it
// proved its right to the server. One ending goes first, then one whose head or body stopped
// short, then an idle one (a client that has just connected sends its head at once), the one
// open longest first in each; one that sent an authenticated request never goes here (only
// for another authenticated one, in take_place).
int HttpServer::Impl::eviction_rank(const Connection& c) {
    if (c.trusted) return -1;
    switch (c.phase) {
        case Phase::linger:
            return 0;
        case Phase::head:
        case Phase::body:
            return 1;
        case Phase::idle:
            return 2;
        default:
            return -1;
    }
}

// Closes one connection that may go (see eviction_rank), other than `spare`. For a newcomer
// (`for_place`) only one that holds a place goes: not another newcomer over the cap, whose
// head is still coming or who was told the server is full. What a connection chosen while it
// waits for its head has sent meanwhile is read first: a request that came whole is judged by
// what it is, and a connection that turns out authenticated stays. False when nothing was
// closed.
bool HttpServer::Impl::evict_one(std::uint64_t spare, bool for_place) {
    for (;;) {
        Connection* pick = nullptr;
        int pick_rank = -1;
        for (auto& [id, c] : conns) {
            if (id == spare || (for_place && c->over_cap)) continue;
            int r = eviction_rank(*c);
            if (r < 0) continue;
            if (!pick || r < pick_rank || (r == pick_rank && c->opened < pick->opened)) {
                pick = c.get();
                pick_rank = r;
            }
        }
        if (!pick) return false;
        const std::uint64_t id = pick->id;
        if (pick->phase == Phase::idle || pick->phase == Phase::head) {
            if (!read_some(*pick)) return true;  // it ended by itself
            pick = find(id);
            if (!pick) return true;
            if (eviction_rank(*pick) < 0) continue;  // its request is being answered
        }
        drop(*pick);
        return true;
    }
}

// One over the cap for the moment (`newcomer` just taken, or 0 when the server ran out of
// descriptors): one connection goes, the new one or another. A newcomer whose head is still
// coming is not judged by that: another that may go makes room for it, else it waits for its
// head over the cap (to be judged in take_place), with at most a quarter of the cap waiting
// so; past that the one waiting longest goes. False when nothing was closed.
bool HttpServer::Impl::make_room(std::uint64_t newcomer) {
    Connection* fresh = newcomer ? find(newcomer) : nullptr;
    if (!fresh || !fresh->over_cap) return evict_one(0, false);
    // Told the server is full: it ends after its answer.
    if (!waiting_for_head(*fresh)) return false;
    if (evict_one(newcomer, true)) {
        if ((fresh = find(newcomer))) fresh->over_cap = false;
        return true;
    }
    std::size_t waiting = 0;
    Connection* longest = nullptr;
    for (auto& [id, c] : conns) {
        if (!waiting_for_head(*c)) continue;
        ++waiting;
        if (id != newcomer && (!longest || c->opened < longest->opened)) longest = c.get();
    }
    if (waiting <= std::max<std::size_t>(1, max_conns / 4) || !longest) return false;
    const std::uint64_t id = longest->id;
    if (!read_some(*longest)) return true;
    if (Connection* still = find(id); still && waiting_for_head(*still)) drop(*still);
    return true;
}

// A connection taken over the cap whose head is in and was not refused: it takes the place
// of one that may go, else, when it is authenticated, the place of the authenticated one kept
// alive longest after an answer. With neither, it is told that the server is full (false).
bool HttpServer::Impl::take_place(Connection& c) {
    if (conns.size() <= max_conns) return true;  // one closed meanwhile
    const std::uint64_t id = c.id;
    if (evict_one(id, true)) return find(id) != nullptr;
    if (c.trusted) {
        Connection* kept = nullptr;
        for (auto& [other, o] : conns)
            if (other != id && o->trusted && o->phase == Phase::idle &&
                (!kept || o->since < kept->since))
                kept = o.get();
        if (kept) {
            drop(*kept);
            return true;
        }
    }
    // Over the cap still: it makes no room for itself while its answer goes out.
    c.over_cap = true;
    refuse(c, HttpResponse::text(503, std::string(kServerFullText)));
    return false;
}

void HttpServer::Impl::sweep() {
    auto now = Clock::now();
    if (accept_paused_until <= now) resume_accepting();
    std::vector<std::uint64_t> due;
    Clock::time_point next = accept_paused_until;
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
