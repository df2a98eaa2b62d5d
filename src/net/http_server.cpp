#include "net/http_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "rt/task.hpp"

namespace vantrel::net {

namespace {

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

// Set on the serving thread when our own code produced the answer, so the library's
// error hook only rewrites the answers the library made itself (413, 400).
thread_local bool tl_answer_is_ours = false;

const char* status_text(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 500:
            return "Internal Server Error";
        default:
            return "Error";
    }
}

// ---- connections ----

// Threads for the connections that start when a connection finds none free and end after a
// quiet spell, so a server at rest holds only its accepting thread.
class OnDemandPool : public httplib::TaskQueue {
  public:
    OnDemandPool(std::size_t max, std::string name)
        : max_(std::max<std::size_t>(1, max)), name_(std::move(name)) {}
    ~OnDemandPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lk(mu_);
        jobs_.push_back(std::move(fn));
        reap_locked();
        // Every queued connection has a thread of its own to come: an idle one, one still
        // starting, or a new one. (A long-lived one, the event stream, never blocks another.)
        if (jobs_.size() > idle_ + starting_ && workers_.size() < max_ && !shutdown_) {
            auto& w = workers_.emplace_back();
            ++starting_;
            w.thread = std::thread([this, self = &w] { work(self); });
            return;
        }
        lk.unlock();
        cv_.notify_one();
    }

    // Runs the connections still queued, then joins every thread.
    void shutdown() override {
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

// One connection's socket for the library's request reader: every wait (the next request,
// a read, a write) also ends when the server stops, so a stop never waits for a client. A
// socket that takes the bytes at once is still written to: an answer the handler made before
// the stop (the one to the command that asked for it) reaches its client.
class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(int sock, int wake, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout)
        : sock_(sock), wake_(wake), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    bool is_readable() const override { return off_ < len_ || wait(POLLIN, read_timeout_); }
    bool is_writable() const override { return wait(POLLOUT, write_timeout_) && alive(); }

    ssize_t read(char* ptr, size_t size) override {
        if (off_ < len_) return take(ptr, size);
        if (!wait(POLLIN, read_timeout_)) return -1;
        if (size >= buf_.size()) return recv_some(ptr, size);
        ssize_t n = recv_some(buf_.data(), buf_.size());
        if (n <= 0) return n;
        off_ = 0;
        len_ = static_cast<std::size_t>(n);
        return take(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait(POLLOUT, write_timeout_)) return -1;
        for (;;) {
            ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // Waits for the first byte of the next request: false when the client left, stayed
    // quiet for `idle`, or the server stops.
    bool next_request(std::chrono::milliseconds idle) const {
        return off_ < len_ || wait(POLLIN, idle);
    }

  private:
    ssize_t take(char* ptr, std::size_t size) {
        std::size_t n = std::min(size, len_ - off_);
        std::memcpy(ptr, buf_.data() + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t recv_some(char* ptr, std::size_t size) const {
        for (;;) {
            ssize_t n = ::recv(sock_, ptr, size, 0);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

    // True when the socket is ready for `events` (or has ended) before the time-out and
    // before the server's wake-up.
    bool wait(short events, std::chrono::milliseconds timeout) const {
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pollfd fds[2] = {{sock_, events, 0}, {wake_, POLLIN, 0}};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            int rc = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (rc < 0 && errno == EINTR) continue;
            if (rc > 0 && events == POLLOUT && fds[0].revents) return true;
            if (rc <= 0 || fds[1].revents) return false;
            return fds[0].revents != 0;
        }
    }

    // What the library asks before each write: a peer that closed its side is gone.
    bool alive() const {
        pollfd p{sock_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        char c;
        return ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    template <typename F>
    void address(F get, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (get(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (a.ss_family == AF_INET6) {
            auto* in = reinterpret_cast<sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        ip = text;
    }

    int sock_;
    int wake_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    std::array<char, 4096> buf_{};
    std::size_t off_ = 0;
    std::size_t len_ = 0;
};

// The library's server with connections of our own: they wait on the socket and on one
// wake-up descriptor, so that stop() ends idle keep-alive connections, slow reads and
// writes at once instead of after their time-outs.
class LoopbackServer : public httplib::Server {
  public:
    LoopbackServer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~LoopbackServer() override {
        if (wake_ >= 0) ::close(wake_);
    }

    // Ready for a start (again): the wake-up is cleared.
    void arm() {
        std::uint64_t v;
        while (::read(wake_, &v, sizeof v) > 0) {
        }
        ending_ = false;
    }

    // Closes the listener, which ends the accepting loop whether or not it has started
    // yet, and wakes every connection.
    void halt() {
        ending_ = true;
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        socket_t s = svr_sock_.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET) {
            ::shutdown(s, SHUT_RDWR);
            ::close(s);
        }
    }

  private:
    bool process_and_close_socket(socket_t sock) override {
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto ms = [](time_t sec, time_t usec) {
            return std::chrono::milliseconds(sec * 1000 + usec / 1000);
        };
        ConnectionStream strm(sock, wake_, ms(read_timeout_sec_, read_timeout_usec_),
                              ms(write_timeout_sec_, write_timeout_usec_));
        bool ok = false;
        for (std::size_t left = keep_alive_max_count_; left > 0 && !ending_; --left) {
            if (!strm.next_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
            bool closed = false;
            ok = process_request(strm, left == 1, closed, nullptr);
            if (!ok || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    int wake_;
    std::atomic<bool> ending_{false};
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
    std::condition_variable cv;
    std::deque<std::string> queue;                // guarded by mu
    bool closed = false;                          // guarded by mu
    bool gone = false;                            // guarded by mu
    bool ended = false;                           // guarded by mu
    std::vector<std::function<void()>> on_close;  // guarded by mu

    bool push(std::string bytes) {
        {
            std::lock_guard lk(mu);
            if (closed || gone) return false;
            queue.push_back(std::move(bytes));
        }
        cv.notify_all();
        return true;
    }

    void finish(bool client_gone) {
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard lk(mu);
            if (client_gone) gone = true;
            closed = true;
            if (ended) return;
            ended = true;
            fns.swap(on_close);
        }
        cv.notify_all();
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
    {
        std::lock_guard lk(state_->mu);
        state_->closed = true;
    }
    state_->cv.notify_all();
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

// ---- server ----

struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    HttpHandler handler;
};

struct HttpServer::Impl {
    HttpServerOptions opts;
    LoopbackServer svr;
    std::mutex mu;
    std::vector<Route> routes;                          // guarded by mu
    HttpHandler fallback;                               // guarded by mu
    PreRoutingHook pre;                                 // guarded by mu
    std::vector<std::weak_ptr<SseStream::State>> live;  // guarded by mu
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::uint16_t port = 0;
    bool started = false;

    static HttpRequest convert(const httplib::Request& req, bool with_body) {
        HttpRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
        if (with_body) r.body = req.body;
        r.remote_addr = req.remote_addr;
        r.remote_port = req.remote_port;
        return r;
    }

    HttpResponse dispatch(const HttpRequest& req) {
        HttpHandler handler;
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
            if (found)
                handler = found->handler;
            else if (allowed.empty())
                handler = fallback;
        }
        if (!handler) {
            if (allowed.empty()) return HttpResponse::empty(404);
            HttpResponse r = HttpResponse::empty(405);
            std::string allow;
            for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
            r.headers.emplace_back("Allow", allow);
            return r;
        }
        try {
            return handler(req);
        } catch (...) {
            return HttpResponse::empty(500);
        }
    }

    void apply(HttpResponse&& in, httplib::Response& out) {
        out.status = in.status;
        for (const auto& [k, v] : in.headers) {
            // One Content-Type: the field wins over a header of the same name.
            if (!in.content_type.empty() && iequals(k, "content-type")) continue;
            out.set_header(k, v);
        }
        if (in.events) {
            serve_events(std::move(in.events), out);
            return;
        }
        if (!in.content_type.empty()) {
            out.set_content(in.body, in.content_type);
        } else {
            out.body = std::move(in.body);
        }
    }

    void serve_events(std::shared_ptr<SseStream> stream, httplib::Response& out) {
        auto st = stream->state();
        {
            std::lock_guard lk(mu);
            std::erase_if(live, [](const auto& w) { return w.expired(); });
            live.push_back(st);
        }
        if (!out.has_header("Cache-Control")) out.set_header("Cache-Control", "no-cache");
        auto heartbeat = std::chrono::seconds(std::max(1, opts.sse_heartbeat_seconds));
        out.set_chunked_content_provider(
            "text/event-stream",
            [st, heartbeat](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lk(st->mu);
                auto until = std::chrono::steady_clock::now() + heartbeat;
                while (st->queue.empty() && !st->closed) {
                    if (st->cv.wait_until(lk, until) == std::cv_status::timeout) break;
                }
                std::string chunk;
                for (auto& q : st->queue) chunk += q;
                st->queue.clear();
                bool close_after = st->closed;
                lk.unlock();
                if (chunk.empty() && !close_after) chunk = ":\n\n";
                if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) {
                    st->finish(true);
                    return false;
                }
                if (close_after) sink.done();
                return true;
            },
            [st](bool success) { st->finish(!success); });
    }

    void install() {
        svr.new_task_queue = [n = opts.threads, name = opts.thread_name] {
            return new OnDemandPool(n, name);
        };
        svr.set_payload_max_length(opts.max_body_bytes);
        // The library's default adds SO_REUSEPORT, which would let a second listener share
        // our port; keep only SO_REUSEADDR.
        svr.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Small answers and event frames go out at once instead of waiting for a delayed ACK.
        svr.set_tcp_nodelay(true);
        svr.set_keep_alive_timeout(opts.keep_alive_seconds);
        svr.set_read_timeout(opts.read_timeout_seconds, 0);
        svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            tl_answer_is_ours = false;
            PreRoutingHook hook;
            {
                std::lock_guard lk(mu);
                hook = pre;
            }
            if (!hook) return httplib::Server::HandlerResponse::Unhandled;
            std::optional<HttpResponse> refusal;
            try {
                refusal = hook(convert(req, false));
            } catch (...) {
                refusal = HttpResponse::empty(500);
            }
            if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
            tl_answer_is_ours = true;
            apply(std::move(*refusal), res);
            return httplib::Server::HandlerResponse::Handled;
        });
        auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            auto answer = dispatch(convert(req, true));
            tl_answer_is_ours = true;
            apply(std::move(answer), res);
        };
        const std::string any = ".*";
        svr.Get(any, serve);
        svr.Post(any, serve);
        svr.Put(any, serve);
        svr.Patch(any, serve);
        svr.Delete(any, serve);
        svr.Options(any, serve);
        svr.set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request&, httplib::Response& res) {
                if (tl_answer_is_ours) return httplib::Server::HandlerResponse::Unhandled;
                HttpResponse r = opts.protocol_error
                                     ? opts.protocol_error(res.status)
                                     : HttpResponse::text(res.status, status_text(res.status));
                apply(std::move(r), res);
                return httplib::Server::HandlerResponse::Handled;
            }));
        svr.set_logger(
            [](const httplib::Request&, const httplib::Response&) { tl_answer_is_ours = false; });
    }
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->opts = std::move(options);
    impl_->install();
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

void HttpServer::fallback(HttpHandler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->fallback = std::move(handler);
}

void HttpServer::pre_routing(PreRoutingHook hook) {
    std::lock_guard lk(impl_->mu);
    impl_->pre = std::move(hook);
}

Result<std::uint16_t> HttpServer::start() {
    if (impl_->started) return impl_->port;
    ignore_sigpipe();
    const std::string host = "127.0.0.1";
    int port = -1;
    if (impl_->opts.port == 0) {
        port = impl_->svr.bind_to_any_port(host);
    } else if (impl_->svr.bind_to_port(host, impl_->opts.port)) {
        port = impl_->opts.port;
    }
    if (port <= 0) {
        return fail(AppError::internal("Could not listen on " + host + ":" +
                                       std::to_string(impl_->opts.port) + ": " +
                                       std::strerror(errno)));
    }
    impl_->port = static_cast<std::uint16_t>(port);
    impl_->started = true;
    impl_->stopping = false;
    impl_->svr.arm();
    impl_->thread = std::thread([this] {
        rt::set_thread_name(impl_->opts.thread_name);
        impl_->svr.listen_after_bind();
        if (!impl_->stopping && impl_->opts.on_serving_ended) impl_->opts.on_serving_ended();
    });
    return impl_->port;
}

std::uint16_t HttpServer::port() const {
    return impl_->port;
}

void HttpServer::stop() {
    if (!impl_ || !impl_->started) return;
    std::vector<std::shared_ptr<SseStream::State>> streams;
    {
        std::lock_guard lk(impl_->mu);
        for (auto& w : impl_->live)
            if (auto s = w.lock()) streams.push_back(std::move(s));
        impl_->live.clear();
    }
    for (auto& s : streams) SseStream(s).close();
    impl_->stopping = true;
    impl_->svr.halt();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->started = false;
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
