#include "net/http_server.hpp"

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <atomic>
#include <thread>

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
    httplib::Server svr;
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
        svr.new_task_queue = [n = std::max<std::size_t>(2, opts.threads)] {
            return new httplib::ThreadPool(n);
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
    impl_->thread = std::thread([this] {
        impl_->svr.listen_after_bind();
        if (!impl_->stopping && impl_->opts.on_serving_ended) impl_->opts.on_serving_ended();
    });
    // The library ignores stop() until its loop runs; wait for it so that a stop right
    // after start is not lost.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!impl_->svr.is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    impl_->svr.stop();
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
