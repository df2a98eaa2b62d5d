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
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "rt/task.hpp"

namespace vantrel::net {

// Wakes the connection loop: rung by handler threads when an answer is ready, by event
// streams when something was queued, and by stop(). Shared with the streams it serves, so a
// stream that outlives the server never writes to a closed descriptor.
struct LoopWaker {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> rung{false};

    ~LoopWaker() {
        if (fd >= 0) ::close(fd);
    }
    void ring() {
        if (rung.exchange(true)) return;
        std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    // Before the loop looks at what woke it: a ring from now on wakes it again. The flag is
    // lowered after the descriptor is read, so a ring in between is not read away unseen.
    void clear() {
        std::uint64_t v;
        while (::read(fd, &v, sizeof v) > 0) {
        }
        rung = false;
    }
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kNever = Clock::time_point::max();

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Writing to a socket whose peer left must give an error, not end the process.
void ignore_sigpipe() {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGPIPE, &sa, nullptr);
    }
}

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

std::string hex(std::size_t n) {
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, 16);
    return std::string(buf, end);
}

// ---- handler threads ----

// Threads for the handlers that start when a request finds none free and end after a quiet
// spell, so a server at rest holds only its connection thread.
class HandlerPool {
  public:
    HandlerPool(std::size_t max, std::string name)
        : max_(std::max<std::size_t>(1, max)), name_(std::move(name)) {}
    ~HandlerPool() { shutdown(); }

    void submit(std::function<void()> fn) {
        std::unique_lock lk(mu_);
        jobs_.push_back(std::move(fn));
        reap_locked();
        if (jobs_.size() > idle_ + starting_ && workers_.size() < max_ && !shutdown_) {
            auto& w = workers_.emplace_back();
            ++starting_;
            w.thread = std::thread([this, self = &w] { work(self); });
            return;
        }
        lk.unlock();
        cv_.notify_one();
    }

    // Runs the jobs still queued, then joins every thread.
    void shutdown() {
        std::list<Worker> all;
        {
            std::lock_guard lk(mu_);
            shutdown_ = true;
        }
        cv_.notify_all();
        for (;;) {
            {
                std::lock_guard lk(mu_);
                if (workers_.empty()) break;
                all.splice(all.end(), workers_);
            }
            for (auto& w : all)
                if (w.thread.joinable()) w.thread.join();
            all.clear();
        }
    }

  private:
    static constexpr auto kQuietEnd = std::chrono::seconds(10);
    struct Worker {
        std::thread thread;
        bool ended = false;  // guarded by mu_
    };

    void work(Worker* self) {
        rt::set_thread_name(name_);
        std::unique_lock lk(mu_);
        --starting_;
        for (;;) {
            ++idle_;
            bool woken = cv_.wait_for(lk, kQuietEnd, [&] { return !jobs_.empty() || shutdown_; });
            --idle_;
            if (jobs_.empty()) {
                if (shutdown_ || !woken) break;
                continue;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lk.unlock();
            job();
            job = nullptr;
            lk.lock();
        }
        self->ended = true;
    }

    // Joins the threads that ended by themselves (they hold no lock by then).
    void reap_locked() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->ended) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const std::size_t max_;
    const std::string name_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;  // guarded by mu_
    std::list<Worker> workers_;               // guarded by mu_
    std::size_t idle_ = 0;                    // guarded by mu_
    std::size_t starting_ = 0;                // guarded by mu_
    bool shutdown_ = false;                   // guarded by mu_
};

}  // namespace

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

// ---- event streams ----

struct SseStream::State {
    std::mutex mu;
    std::deque<std::string> queue;                // guarded by mu
    bool closed = false;                          // guarded by mu
    bool gone = false;                            // guarded by mu
    bool ended = false;                           // guarded by mu
    std::vector<std::function<void()>> on_close;  // guarded by mu
    std::shared_ptr<LoopWaker> waker;             // guarded by mu; set while a connection serves it

    bool push(std::string bytes) {
        std::shared_ptr<LoopWaker> w;
        {
            std::lock_guard lk(mu);
            if (closed || gone) return false;
            queue.push_back(std::move(bytes));
            w = waker;
        }
        if (w) w->ring();
        return true;
    }

    void close() {
        std::shared_ptr<LoopWaker> w;
        {
            std::lock_guard lk(mu);
            closed = true;
            w = waker;
        }
        if (w) w->ring();
    }

    void finish(bool client_gone) {
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard lk(mu);
            if (client_gone) gone = true;
            closed = true;
            waker.reset();
            if (ended) return;
            ended = true;
            fns.swap(on_close);
        }
        for (auto& fn : fns) fn();
    }
};

std::shared_ptr<SseStream> SseStream::make() {
    return std::make_shared<SseStream>(std::make_shared<State>());
}

bool SseStream::send(std::string_view event, std::string_view data, std::string_view id) {
    std::string out;
    out.reserve(data.size() + event.size() + 16);
    if (!event.empty()) out.append("event: ").append(event).append("\n");
    std::size_t start = 0;
    while (true) {
        auto nl = data.find('\n', start);
        auto line = data.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.append("data: ").append(line).append("\n");
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    if (!id.empty()) out.append("id: ").append(id).append("\n");
    out.append("\n");
    return state_->push(std::move(out));
}

bool SseStream::send_comment(std::string_view text) {
    return state_->push(": " + std::string(text) + "\n\n");
}

bool SseStream::send_raw(std::string_view bytes) {
    return state_->push(std::string(bytes));
}

void SseStream::close() {
    state_->close();
}

bool SseStream::open() const {
    std::lock_guard lk(state_->mu);
    return !state_->closed && !state_->gone;
}

void SseStream::on_close(std::function<void()> fn) {
    {
        std::lock_guard lk(state_->mu);
        if (!state_->ended) {
            state_->on_close.push_back(std::move(fn));
            return;
        }
    }
    fn();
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

namespace {

// How the connection goes on after an answer.
enum class After { keep, close };

// An answer in wire form, made on a handler thread (or the connection thread for the
// server's own refusals) and written by the connection thread.
struct Prepared {
    std::uint64_t conn = 0;
    std::string bytes;
    std::shared_ptr<SseStream::State> stream;  // the answer goes on as this event stream
    bool chunked = true;                       // of the stream
    After after = After::keep;
};

struct RequestShape {
    bool head_only = false;  // HEAD: the answer's head alone
    bool http10 = false;
    bool keep_alive = true;
};

Prepared prepare(HttpResponse&& res, const RequestShape& shape, int keep_alive_seconds) {
    Prepared p;
    bool keep = shape.keep_alive;
    bool events = res.events != nullptr;
    std::string head =
        "HTTP/1.1 " + std::to_string(res.status) + " " + status_text(res.status) + "\r\n";
    bool has_cache_control = false;
    for (const auto& [k, v] : res.headers) {
        // The framing and the connection's fate are the server's to say.
        if (iequals(k, "content-length") || iequals(k, "transfer-encoding")) continue;
        if (iequals(k, "connection")) {
            if (has_token(v, "close")) keep = false;
            continue;
        }
        // One Content-Type: the field wins over a header of the same name.
        if ((events || !res.content_type.empty()) && iequals(k, "content-type")) continue;
        if (iequals(k, "cache-control")) has_cache_control = true;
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
    } else {
        p.bytes.reserve(head.size() + res.body.size());
        p.bytes.append(head).append(res.body);
    }
    return p;
}

// Answers ready for the connection thread: made on handler threads, or by deferred answers
// on any thread, and taken by the loop when the waker rings. Shared with the responders,
// which may outlive the server.
struct Outbox {
    std::mutex mu;
    std::vector<Prepared> ready;  // guarded by mu
    bool closed = false;          // guarded by mu: the server stopped, nothing is taken
    std::shared_ptr<LoopWaker> waker;

    void post(Prepared p) {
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
    std::vector<Prepared> take() {
        std::vector<Prepared> out;
        std::lock_guard lk(mu);
        out.swap(ready);
        return out;
    }
    // The last take: what is answered from now on goes nowhere.
    std::vector<Prepared> close() {
        std::vector<Prepared> out;
        std::lock_guard lk(mu);
        closed = true;
        out.swap(ready);
        return out;
    }
};

// ---- connections ----

enum class Phase {
    idle,     // between requests: no byte of the next one yet
    head,     // part of a request head has come
    body,     // reading the body of an accepted head
    busy,     // a handler is answering
    writing,  // the answer is going out
    stream,   // an event stream
    linger,   // answered and ending: what the client still sends is read and dropped
};

struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    std::string remote_addr;
    int remote_port = 0;
    Phase phase = Phase::idle;
    Clock::time_point since;  // when the phase began
    Clock::time_point deadline = kNever;
    std::uint32_t interest = 0;  // the events registered with epoll
    bool peer_closed = false;    // the client ended its side
    bool answered = false;       // an answer has gone out whole on it

    std::string in;  // received and not yet used

    HttpRequest req;
    RequestShape shape;
    BodyFraming framing;
    std::optional<ChunkedReader> chunks;
    std::size_t body_left = 0;

    std::string out;
    std::size_t out_off = 0;
    After after = After::keep;  // once `out` is written

    std::shared_ptr<SseStream::State> stream;
    bool stream_chunked = true;
    bool stream_ending = false;

    bool out_pending() const { return out_off < out.size(); }
};

constexpr std::uint64_t kListenTag = 0;
constexpr std::uint64_t kWakeTag = 1;
constexpr std::size_t kReadSlice = 64 * 1024;
constexpr std::size_t kReadsPerTurn = 4;  // per readiness, so one sender cannot hold the loop
constexpr auto kLingerQuiet = std::chrono::seconds(1);
constexpr auto kLingerMax = std::chrono::seconds(10);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr std::size_t kAcceptsPerTurn = 64;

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

}  // namespace

// ---- deferred answers ----

struct HttpResponder::State {
    std::shared_ptr<Outbox> outbox;
    std::uint64_t conn = 0;
    RequestShape shape;
    int keep_alive_seconds = 0;
    std::atomic<bool> sent{false};

    void answer(HttpResponse response) {
        if (sent.exchange(true)) return;
        Prepared p = prepare(std::move(response), shape, keep_alive_seconds);
        p.conn = conn;
        outbox->post(std::move(p));
    }
    // A request is never left without an answer: its connection would wait for good.
    ~State() {
        if (!sent) answer(HttpResponse::empty(500));
    }
};

void HttpResponder::send(HttpResponse response) const {
    if (state_) state_->answer(std::move(response));
}

// ---- server ----

struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    HttpHandler handler;
    DeferredHandler deferred;  // instead of `handler`
};

struct HttpServer::Impl {
    HttpServerOptions opts;
    std::mutex mu;
    std::vector<Route> routes;  // guarded by mu
    HttpHandler fallback;       // guarded by mu
    PreRoutingHook pre;         // guarded by mu

    std::thread thread;
    std::unique_ptr<HandlerPool> pool;
    std::shared_ptr<LoopWaker> waker;
    std::shared_ptr<Outbox> outbox;
    std::atomic<bool> stopping{false};
    std::uint16_t port = 0;
    bool started = false;
    int listen_fd = -1;
    int epoll_fd = -1;
    std::size_t max_conns = 1;  // opts.max_connections under the open-files limit, at start

    // The connection thread's own state.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> conns;
    std::vector<std::uint64_t> streams;  // connections in the stream phase
    std::uint64_t next_id = 2;
    Clock::time_point next_sweep = kNever;
    Clock::time_point accept_paused_until = kNever;
    bool stopping_by_itself = false;  // the listener failed: serving ended without stop()

    // ---- routing (handler threads) ----

    void dispatch(const HttpRequest& req, const HttpResponder& respond) {
        HttpHandler handler;
        DeferredHandler deferred;
        std::vector<std::string> allowed;
        {
            std::lock_guard lk(mu);
            auto pick = [&](auto matches) {
                const Route* get_route = nullptr;
                for (const auto& r : routes) {
                    if (!matches(r)) continue;
                    allowed.push_back(r.method);
                    if (r.method == req.method) return &r;
                    if (r.method == "GET") get_route = &r;
                }
                return req.method == "HEAD" ? get_route : nullptr;
            };
            const Route* found =
                pick([&](const Route& r) { return !r.prefix && r.path == req.path; });
            if (!found && allowed.empty()) {
                std::size_t best = 0;
                bool any = false;
                for (const auto& r : routes)
                    if (r.prefix && req.path.starts_with(r.path) &&
                        (!any || r.path.size() > best)) {
                        best = r.path.size();
                        any = true;
                    }
                if (any)
                    found = pick([&](const Route& r) {
                        return r.prefix && r.path.size() == best && req.path.starts_with(r.path);
                    });
            }
            if (found) {
                handler = found->handler;
                deferred = found->deferred;
            } else if (allowed.empty()) {
                handler = fallback;
            }
        }
        if (!handler && !deferred) {
            if (allowed.empty()) return respond.send(HttpResponse::empty(404));
            HttpResponse r = HttpResponse::empty(405);
            std::string allow;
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

    HttpResponse protocol_answer(int status) {
        return opts.protocol_error ? opts.protocol_error(status)
                                   : HttpResponse::text(status, status_text(status));
    }

    // ---- the connection loop ----

    Connection* find(std::uint64_t id) {
        auto it = conns.find(id);
        return it == conns.end() ? nullptr : it->second.get();
    }

    void set_deadline(Connection& c, Clock::time_point t) {
        c.deadline = t;
        next_sweep = std::min(next_sweep, t);
    }

    void enter(Connection& c, Phase p, Clock::time_point deadline) {
        if (p == Phase::stream && c.phase != Phase::stream) streams.push_back(c.id);
        if (p != Phase::stream && c.phase == Phase::stream) std::erase(streams, c.id);
        c.phase = p;
        c.since = Clock::now();
        set_deadline(c, deadline);
        update_interest(c);
    }

    void update_interest(Connection& c) {
        std::uint32_t want = 0;
        switch (c.phase) {
            case Phase::idle:
            case Phase::head:
            case Phase::body:
            case Phase::stream:
            case Phase::linger:
                want = EPOLLIN | EPOLLRDHUP;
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
    void drop(Connection& c, bool gone = true) {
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
    // before a flood of new ones can push them out.
    void accept_all() {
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
                    if (evict()) continue;
                    pause_accepting();
                }
                return;
            }
            if (conns.size() >= max_conns && !evict()) {
                ::close(fd);
                continue;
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
            Connection& ref = *c;
            conns.emplace(c->id, std::move(c));
            ref.since = Clock::now();
            set_deadline(ref, ref.since + std::chrono::seconds(opts.keep_alive_seconds));
        }
    }

    void pause_accepting() {
        epoll_event ev{};
        ev.data.u64 = kListenTag;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
        accept_paused_until = Clock::now() + kAcceptPause;
        next_sweep = std::min(next_sweep, accept_paused_until);
    }

    void resume_accepting() {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenTag;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
        accept_paused_until = kNever;
    }

    // Closes the oldest connection that nobody is answering: one ending, one whose head is
    // still coming, one idle that never had a request, one whose body is coming, and last
    // one kept alive after an answer (a client that was served keeps its connection while a
    // flood of new ones goes). False when every connection is being answered.
    bool evict() {
        auto rank = [](const Connection& c) {
            switch (c.phase) {
                case Phase::linger:
                    return 0;
                case Phase::head:
                    return 1;
                case Phase::idle:
                    return c.answered ? 4 : 2;
                case Phase::body:
                    return 3;
                default:
                    return -1;
            }
        };
        Connection* pick = nullptr;
        int pick_rank = -1;
        for (auto& [id, c] : conns) {
            int r = rank(*c);
            if (r < 0) continue;
            if (!pick || r < pick_rank || (r == pick_rank && c->since < pick->since)) {
                pick = c.get();
                pick_rank = r;
            }
        }
        if (!pick) return false;
        drop(*pick);
        return true;
    }

    void on_event(std::uint64_t id, std::uint32_t events) {
        Connection* c = find(id);
        if (!c) return;
        if (events & EPOLLERR) {
            drop(*c);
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
        if ((events & EPOLLOUT) && find(id)) write_some(*c);
    }

    // Reads what has arrived and moves the connection on; false when it was closed.
    bool read_some(Connection& c) {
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
    void advance(Connection& c) {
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
    bool accept_head(Connection& c, RequestHead head) {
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
        c.body_left = c.framing.kind == BodyFraming::sized ? c.framing.length : 0;
        c.chunks.reset();
        if (c.framing.kind == BodyFraming::chunked) c.chunks.emplace(opts.head_limits.header_bytes);
        if (c.body_left > 0) r.body.reserve(std::min<std::size_t>(c.body_left, 4 << 20));
        if (c.framing.kind != BodyFraming::none) {
            if (auto expect = r.header("Expect"); expect && iequals(*expect, "100-continue"))
                c.out.append("HTTP/1.1 100 Continue\r\n\r\n");
        }
        const std::uint64_t id = c.id;
        enter(c, Phase::body, Clock::now() + std::chrono::seconds(opts.body_timeout_seconds));
        if (c.out_pending()) write_some(c);
        return find(id) != nullptr;
    }

    // Moves body bytes from `in` into the request; false when the connection was refused.
    bool take_body(Connection& c) {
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

    void start_handler(Connection& c) {
        enter(c, Phase::busy, kNever);
        auto state = std::make_shared<HttpResponder::State>();
        state->outbox = outbox;
        state->conn = c.id;
        state->shape = c.shape;
        state->keep_alive_seconds = opts.keep_alive_seconds;
        pool->submit([this, req = std::move(c.req), respond = HttpResponder(std::move(state))] {
            dispatch(req, respond);
        });
        c.req = HttpRequest{};
    }

    // The server's own answer that ends the connection: nothing more of it is read as a
    // request, whatever the client sends after.
    void refuse(Connection& c, HttpResponse res) {
        RequestShape shape = c.shape;
        shape.keep_alive = false;
        shape.head_only = false;
        Prepared p = prepare(std::move(res), shape, opts.keep_alive_seconds);
        if (p.stream) p.stream->finish(false);
        std::string().swap(c.in);
        c.out.append(p.bytes);
        c.after = After::close;
        enter(c, Phase::writing, Clock::now() + std::chrono::seconds(opts.write_timeout_seconds));
        write_some(c);
    }

    void take_answers() {
        for (auto& p : outbox->take()) {
            Connection* c = find(p.conn);
            if (!c) {
                if (p.stream) p.stream->finish(true);
                continue;
            }
            c->out.append(p.bytes);
            c->after = p.after;
            if (p.stream) {
                c->stream = std::move(p.stream);
                c->stream_chunked = p.chunked;
                c->stream_ending = false;
                {
                    std::lock_guard lk(c->stream->mu);
                    c->stream->waker = waker;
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

    void frame(Connection& c, std::string_view bytes) {
        if (bytes.empty()) return;
        if (c.stream_chunked) c.out.append(hex(bytes.size())).append("\r\n");
        c.out.append(bytes);
        if (c.stream_chunked) c.out.append("\r\n");
    }

    // Moves what the stream queued onto its connection.
    void pump(Connection& c) {
        std::string chunk;
        bool closed = false;
        {
            std::lock_guard lk(c.stream->mu);
            for (auto& q : c.stream->queue) chunk += q;
            c.stream->queue.clear();
            closed = c.stream->closed;
        }
        frame(c, chunk);
        if (closed && !c.stream_ending) {
            c.stream_ending = true;
            if (c.stream_chunked) c.out.append("0\r\n\r\n");
        }
        // Writing sets the next deadline: the heartbeat, or the end of a stalled client.
        if (c.out_pending() || c.stream_ending) write_some(c);
    }

    void pump_streams() {
        auto ids = streams;
        for (auto id : ids)
            if (Connection* c = find(id); c && c->stream) pump(*c);
    }

    void stream_deadline(Connection& c) {
        auto now = Clock::now();
        set_deadline(c, c.out_pending()
                            ? now + std::chrono::seconds(opts.write_timeout_seconds)
                            : now + std::chrono::seconds(std::max(1, opts.sse_heartbeat_seconds)));
    }

    void write_some(Connection& c) {
        bool progress = false;
        while (c.out_pending()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                drop(c);
                return;
            }
            c.out_off += static_cast<std::size_t>(n);
            progress = true;
        }
        if (c.out_pending()) {
            // A stream that a slow client keeps behind keeps only what it has not taken.
            if (c.out_off >= kReadSlice) {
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
        switch (c.phase) {
            case Phase::writing:
                if (c.after == After::close) return linger(c);
                if (c.in.empty()) std::string().swap(c.in);
                c.answered = true;
                c.after = After::keep;
                enter(c, Phase::idle, Clock::now() + std::chrono::seconds(opts.keep_alive_seconds));
                advance(c);  // a request sent behind the last one, or the client's end
                return;
            case Phase::stream:
                if (c.stream_ending) {
                    c.stream->finish(false);
                    c.stream.reset();
                    if (c.after == After::close || c.peer_closed) return linger(c);
                    enter(c, Phase::idle,
                          Clock::now() + std::chrono::seconds(opts.keep_alive_seconds));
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
    void linger(Connection& c) {
        if (c.peer_closed) return drop(c, false);
        ::shutdown(c.fd, SHUT_WR);
        std::string().swap(c.in);
        enter(c, Phase::linger, Clock::now() + kLingerQuiet);
    }

    void sweep() {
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

    void run() {
        std::array<epoll_event, 128> events;
        while (!stopping) {
            int timeout = -1;
            if (next_sweep != kNever) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(next_sweep - Clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
            }
            int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            bool woken = false;
            for (int i = 0; i < n; ++i) {
                auto tag = events[i].data.u64;
                if (tag == kListenTag) {
                    if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                        stopping_by_itself = true;
                        break;
                    }
                    accept_all();
                } else if (tag == kWakeTag) {
                    woken = true;
                } else {
                    on_event(tag, events[i].events);
                }
            }
            if (stopping_by_itself) break;
            if (woken) {
                waker->clear();
                take_answers();
                pump_streams();
            }
            if (Clock::now() >= next_sweep) sweep();
        }
        // A stop closes the connections itself once the handlers have finished (stop()).
        if (stopping_by_itself) close_all();
    }

    // At a stop, with the connection thread gone and every handler finished: the answers
    // made before it still go out to clients that take them at once (the answer to the
    // command that asked for the stop, say); nobody is waited for.
    void flush_at_stop() {
        for (auto& p : outbox->close()) {
            if (p.stream) {
                p.stream->finish(false);
                continue;
            }
            if (Connection* c = find(p.conn); c && !c->stream) c->out.append(p.bytes);
        }
        for (auto& [id, c] : conns) {
            if (c->stream) continue;
            while (c->out_pending()) {
                ssize_t n = ::send(c->fd, c->out.data() + c->out_off, c->out.size() - c->out_off,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                c->out_off += static_cast<std::size_t>(n);
            }
        }
    }

    void close_all() {
        streams.clear();
        for (auto& [id, c] : conns) {
            if (c->stream) c->stream->finish(false);
            ::close(c->fd);
        }
        conns.clear();
        if (listen_fd >= 0) ::close(listen_fd);
        listen_fd = -1;
    }

    Result<std::uint16_t> bind_listener() {
        const std::string host = "127.0.0.1";
        auto failed = [&](int err) {
            if (listen_fd >= 0) ::close(listen_fd);
            listen_fd = -1;
            return fail(AppError::internal("Could not listen on " + host + ":" +
                                           std::to_string(opts.port) + ": " + std::strerror(err)));
        };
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
        socklen_t len = sizeof a;
        if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return failed(errno);
        return static_cast<std::uint16_t>(ntohs(a.sin_port));
    }
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->opts = std::move(options);
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::route(std::string_view method, std::string_view path, HttpHandler handler) {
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
    if (m.started) return m.port;
    ignore_sigpipe();
    m.port = VTRY(m.bind_listener());
    m.waker = std::make_shared<LoopWaker>();
    m.outbox = std::make_shared<Outbox>();
    m.outbox->waker = m.waker;
    rlimit files{};
    std::uint64_t files_limit = UINT64_MAX;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        files_limit = files.rlim_cur;
    m.max_conns = connection_cap(m.opts.max_connections, files_limit);
    m.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m.epoll_fd < 0 || m.waker->fd < 0) {
        int err = errno;
        if (m.epoll_fd >= 0) ::close(m.epoll_fd);
        m.epoll_fd = -1;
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
    m.stopping = false;
    m.stopping_by_itself = false;
    m.next_sweep = kNever;
    m.accept_paused_until = kNever;
    m.started = true;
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
    m.stopping = true;
    m.waker->ring();
    if (m.thread.joinable()) m.thread.join();
    // Handlers still running finish; what they answered goes out where it can at once.
    m.pool->shutdown();
    m.flush_at_stop();
    m.close_all();
    ::close(m.epoll_fd);
    m.epoll_fd = -1;
    m.started = false;
}

std::size_t connection_cap(std::size_t configured, std::uint64_t open_files_limit) {
    constexpr std::uint64_t kShare = 8;
    constexpr std::uint64_t kFloor = 16;
    std::uint64_t share = std::max(kFloor, open_files_limit / kShare);
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(configured, share)));
}

// ---- host and origin helpers ----

bool is_loopback_host(std::string_view host, std::optional<std::uint16_t> port) {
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
    if (name != "127.0.0.1" && !iequals(name, "localhost") && name != "[::1]") return false;
    if (!port) return true;
    return port_text == std::to_string(*port);
}

std::string loopback_origin(std::uint16_t port, std::string_view host) {
    return "http://" + std::string(host) + ":" + std::to_string(port);
}

}  // namespace vantrel::net
