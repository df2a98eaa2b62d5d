// The loopback server's public face: responses, routing, the serving loop, start and stop.
#include "net/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "net/http_server_impl.hpp"
#include "rt/task.hpp"
#include "util/text.hpp"

namespace vantrel::net {
namespace {

// Writing to a socket whose peer left must give an error, not end the process.
void ignore_sigpipe() {
    struct sigaction old {};
    // Replaces only the default action, so a handler the program installed, or an ignore already
    // in place, is kept. The change holds for the whole process.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGPIPE, &sa, nullptr);
    }
}

}  // namespace

// The first match in list order wins, so a repeated name yields its earliest value. The view
// points into `headers`: it ends with the list, and a change to that list can invalidate it.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (util::iequals_ascii(k, name)) return std::string_view(v);
    return std::nullopt;
}

// ---- responses ----

HttpResponse HttpResponse::text(int status, std::string body, std::string content_type) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

HttpResponse HttpResponse::json(int status, std::string body) {
    return text(status, std::move(body), "application/json");
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse r;
    r.status = status;
    return r;
}

// ---- routing (handler threads) ----

void HttpServer::Impl::dispatch(const HttpRequest& req, const HttpResponder& respond) {
    // The handlers are copied out under the lock and run after it is released: a slow handler then
    // holds up no other lookup, and a route added meanwhile may move the vector's elements without
    // harm.
    HttpHandler handler;
    DeferredHandler deferred;
    std::vector<std::string> allowed;
    {
        std::lock_guard lk(mu);
        // Finds the route for the request's method among those that match, gathering their methods
        // in `allowed` on the way. After a miss, `allowed` tells whether the path is known at all,
        // which separates 405 from 404.
        auto pick = [&](auto matches) {
            const Route* get_route = nullptr;
            for (const auto& r : routes) {
                if (!matches(r)) continue;
                allowed.push_back(r.method);
                if (r.method == req.method) return &r;
                if (r.method == "GET") get_route = &r;
            }
            // Reached when no route has the request's own method, so a HEAD route, where there is
            // one, goes before the GET route that stands in for it.
            return req.method == "HEAD" ? get_route : nullptr;
        };
        const Route* found = pick([&](const Route& r) { return !r.prefix && r.path == req.path; });
        // An exact path shuts out prefixes even when its method differs: with POST "/a/b" and the
        // prefix GET "/a/", a GET of "/a/b" gets 405, not the prefix handler.
        if (!found && allowed.empty()) {
            std::size_t best = 0;
            // Needed for an empty prefix: its size 0 is not greater than the initial `best`, so
            // without the flag it would not count as a match.
            bool any = false;
            for (const auto& r : routes)
                if (r.prefix && req.path.starts_with(r.path) && (!any || r.path.size() > best)) {
                    best = r.path.size();
                    any = true;
                }
            if (any)
                found = pick([&](const Route& r) {
                    // Two prefixes of one path with equal length are the same string, so this
                    // picks among the methods of a single prefix. For "/a/b/c" with "/a/" and
                    // "/a/b/", `best` is 5 and only "/a/b/" is tried, whatever its methods.
                    return r.prefix && r.path.size() == best && req.path.starts_with(r.path);
                });
        }
        if (found) {
            handler = found->handler;
            deferred = found->deferred;
        } else if (allowed.empty()) {
            // Only for paths that no route matches; with no fallback set the handler stays empty
            // and the answer is 404.
            handler = fallback;
        }
    }
    if (!handler && !deferred) {
        if (allowed.empty()) return respond.send(HttpResponse::empty(404));
        HttpResponse r = HttpResponse::empty(405);
        std::string allow;
        // A PUT to a path with GET and POST routes gives "GET, POST", in the order of
        // registration.
        for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        r.headers.emplace_back("Allow", allow);
        return respond.send(std::move(r));
    }
    try {
        if (deferred)
            deferred(req, respond);
        else
            respond.send(handler(req));
    } catch (...) {
        respond.send(HttpResponse::empty(500));  // ignored when it had answered
    }
}

void HttpServer::Impl::run() {
    std::array<epoll_event, 128> events;
    while (!stopping) {
        int timeout = -1;
        if (next_sweep != kNever) {
            // Rounded up: 0.3 ms left becomes 1 ms. Rounding down would give 0 and spin the loop
            // until the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next_sweep - Clock::now());
            // An overdue sweep gives 0, so the wait returns at once. One 90 s away gives 60,000
            // ms; the loop then comes round, finds it not yet due and waits again.
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0) {
            // A signal cut the wait short; the loop starts over and works out the time left anew.
            if (errno == EINTR) continue;
            break;
        }
        bool woken = false;
        for (int i = 0; i < n; ++i) {
            auto tag = events[i].data.u64;
            if (tag == kListenTag) {
                if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                    // This break leaves only the event loop; the check after it leaves the serving
                    // loop. The flag also makes this thread close the connections and call
                    // `on_serving_ended`.
                    stopping_by_itself = true;
                    break;
                }
                accept_all();
            } else if (tag == kWakeTag) {
                // Only noted here, so the answers are taken once, after the batch's events have
                // been handled.
                woken = true;
            } else {
                on_event(tag, events[i].events);
            }
        }
        if (stopping_by_itself) break;
        if (woken) {
            // Cleared before the answers are taken: a ring that comes while they are being taken
            // then wakes the next wait, where clearing afterwards could swallow it.
            waker->clear();
            take_answers();
            pump_streams();
            // Shares given back leave room for the bodies that wait.
            if (parked_count > 0) bodies_dirty = true;
        }
        if (Clock::now() >= next_sweep) sweep();
        // Last in the round, so that a flag set by an event, an answer or the sweep is acted on
        // before the next wait.
        if (bodies_dirty) schedule_bodies();
    }
    // A stop closes the connections itself once the handlers have finished (stop()).
    if (stopping_by_itself) close_all();
}

// At a stop, with the connection thread gone and every handler finished: the answers
// made before it still go out to clients that take them at once (the answer to the
// command that asked for the stop, say); nobody is waited for.
void HttpServer::Impl::flush_at_stop() {
    for (auto& p : outbox->close()) {
        // A stream has no complete answer to flush, so it is ended instead.
        if (p.stream) {
            p.stream->finish(false);
            continue;
        }
        // The client may have gone while its handler ran, in which case the answer is dropped.
        if (Connection* c = find(p.conn); c && !c->stream) {
            c->out.append(p.bytes);
            c->held.absorb(std::move(p.held));
        }
    }
    for (auto& [id, c] : conns) {
        if (c->stream) continue;
        while (c->out_pending()) {
            ssize_t n = ::send(c->fd, c->out.data() + c->out_off, c->out.size() - c->out_off,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            // A full socket buffer ends up here too, since MSG_DONTWAIT makes it an error. After a
            // partial write, say 60 of 100 bytes, the loop offers the other 40 first.
            if (n <= 0) break;
            c->out_off += static_cast<std::size_t>(n);
        }
    }
}

// Runs on the connection thread when serving ends by itself, otherwise from stop() after that
// thread is joined, or from a failed start(). A second call finds no connections and no listener.
// The epoll descriptor is left to stop().
void HttpServer::Impl::close_all() {
    streams.clear();
    for (auto& [id, c] : conns) {
        if (c->stream) c->stream->finish(false);
        ::close(c->fd);
    }
    conns.clear();
    parked_count = outside_count = 0;
    lead[0] = lead[1] = 0;
    bodies_dirty = false;
    bodies_check_at = kNever;
    if (listen_fd >= 0) ::close(listen_fd);
    // Marks it closed, so that a later call does not close a number the system has since given to
    // another file.
    listen_fd = -1;
}

Result<std::uint16_t> HttpServer::Impl::bind_listener() {
    const std::string host = "127.0.0.1";
    // Takes the error by value, because the close() inside may change errno before the message is
    // built.
    auto failed = [&](int err) {
        if (listen_fd >= 0) ::close(listen_fd);
        listen_fd = -1;
        return fail(AppError::internal("Could not listen on " + host + ":" +
                                       std::to_string(opts.port) + ": " + std::strerror(err)));
    };
    // Non-blocking, so that accepting when no connection is left returns at once instead of
    // holding the loop; close-on-exec, so that a program started from this process does not
    // inherit the port.
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return failed(errno);
    // SO_REUSEADDR only: SO_REUSEPORT would let a second listener share our port.
    int yes = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(opts.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return failed(errno);
    if (::listen(listen_fd, SOMAXCONN) != 0) return failed(errno);
    // A connection comes to the server once its first bytes have: one that sends nothing
    // waits in the system (taken after about the head's time limit), so a flood of idle
    // connections holds no place of the cap, and every connection taken is judged by what
    // it sent. Every HTTP client speaks first.
    int defer = std::max(1, opts.head_timeout_seconds);
    ::setsockopt(listen_fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
    // With port 0 in the options the system picks a free one, so the real number is read back from
    // the socket.
    socklen_t len = sizeof a;
    if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return failed(errno);
    return static_cast<std::uint16_t>(ntohs(a.sin_port));
}

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->opts = std::move(options);
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::route(std::string_view method, std::string_view path, HttpHandler handler) {
    // The same lock as in dispatch(), so routes may be added while serving. For the same method
    // and path, the one registered first answers.
    std::lock_guard lk(impl_->mu);
    impl_->routes.push_back({std::string(method), std::string(path), false, std::move(handler)});
}

void HttpServer::route_prefix(std::string_view method, std::string_view prefix,
                              HttpHandler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->routes.push_back({std::string(method), std::string(prefix), true, std::move(handler)});
}

void HttpServer::route_deferred(std::string_view method, std::string_view path,
                                DeferredHandler handler) {
    std::lock_guard lk(impl_->mu);
    // The plain handler is left empty; dispatch() tells the two kinds apart by which one is set.
    impl_->routes.push_back(
        {std::string(method), std::string(path), false, {}, std::move(handler)});
}

void HttpServer::fallback(HttpHandler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->fallback = std::move(handler);
}

void HttpServer::pre_routing(PreRoutingHook hook) {
    std::lock_guard lk(impl_->mu);
    impl_->pre = std::move(hook);
}

Result<std::uint16_t> HttpServer::start() {
    Impl& m = *impl_;
    // Also true after serving ended by itself: until stop() has run, a new start() only returns
    // the old port.
    if (m.started) return m.port;
    ignore_sigpipe();
    m.port = VTRY(m.bind_listener());
    m.waker = std::make_shared<LoopWaker>();
    m.outbox = std::make_shared<Outbox>();
    m.outbox->waker = m.waker;
    m.budget =
        std::make_shared<BodyBudget>(m.opts.bodies_in_hand_bytes, m.opts.max_body_bytes, m.waker);
    rlimit files{};
    // Stands for no limit, when the system reports none or cannot tell.
    std::uint64_t files_limit = UINT64_MAX;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        files_limit = files.rlim_cur;
    m.max_conns = connection_cap(m.opts.max_connections, files_limit);
    m.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m.epoll_fd < 0 || m.waker->fd < 0) {
        int err = errno;
        if (m.epoll_fd >= 0) ::close(m.epoll_fd);
        m.epoll_fd = -1;
        // Closes the listener bound above. `started` is still false, so start() may be tried
        // again.
        m.close_all();
        return fail(
            AppError::internal(std::string("Could not start the server: ") + std::strerror(err)));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.listen_fd, &ev);
    ev.data.u64 = kWakeTag;
    ::epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.waker->fd, &ev);
    m.pool = std::make_unique<HandlerPool>(m.opts.threads, m.opts.thread_name);
    // Reset before the thread exists, since it reads them at once; a server that was stopped can
    // so be started again.
    m.stopping = false;
    m.stopping_by_itself = false;
    m.next_sweep = kNever;
    m.accept_paused_until = kNever;
    m.started = true;
    // Borrows the Impl, which the destructor keeps alive by joining this thread first. For the
    // same reason `on_serving_ended` must not call stop(): the thread would join itself.
    m.thread = std::thread([&m] {
        rt::set_thread_name(m.opts.thread_name);
        m.run();
        if (m.stopping_by_itself && m.opts.on_serving_ended) m.opts.on_serving_ended();
    });
    return m.port;
}

std::uint16_t HttpServer::port() const {
    return impl_->port;
}

void HttpServer::stop() {
    if (!impl_ || !impl_->started) return;
    Impl& m = *impl_;
    // Set before the ring: in the other order the loop could wake, find the flag still false and
    // go back to waiting.
    m.stopping = true;
    m.waker->ring();
    if (m.thread.joinable()) m.thread.join();
    // Handlers still running finish; what they answered goes out where it can at once.
    m.pool->shutdown();
    // Works on the connections without a lock, so it has to follow both the join and the pool's
    // shutdown.
    m.flush_at_stop();
    m.close_all();
    ::close(m.epoll_fd);
    m.epoll_fd = -1;
    m.started = false;
}

// ---- host and origin helpers ----

bool is_loopback_host(std::string_view host, std::optional<std::uint16_t> port) {
    // Splits "[::1]:8080" into "[::1]" and "8080". A bare "::1" is cut at its first colon, which
    // leaves an empty name, and is refused.
    std::string_view name = host;
    std::string_view port_text;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        auto rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port_text = rest.substr(1);
        }
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port_text = host.substr(colon + 1);
    }
    if (name != "127.0.0.1" && !util::iequals_ascii(name, "localhost") && name != "[::1]")
        return false;
    if (!port) return true;
    // Compared as text: for port 8080 "localhost:8080" passes, while "localhost" and
    // "localhost:08080" do not.
    return port_text == std::to_string(*port);
}

std::string loopback_origin(std::uint16_t port, std::string_view host) {
    // An IPv6 host has to come with its brackets, as "[::1]"; none are added here.
    return "http://" + std::string(host) + ":" + std::to_string(port);
}

}  // namespace vantrel::net
