/*
 * Runs a WebSocket client whose network work happens on one io thread per connection, behind calls
 * that block the caller. Senders post a frame to that thread and wait on a small shared result,
 * while receivers wait on an inbox filled by the read loop. One template serves plain TCP and TLS
 * and goes through resolving, connecting, the TLS handshake if needed and the upgrade before
 * reading starts. Outgoing frames pass through a queue with one write in flight. The first close
 * event recorded is final, and destroying the socket aborts the connection and joins the thread.
 */
#include "net/websocket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "rt/task.hpp"

namespace vantrel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Keeps timeouts apart from other failures. The name of the failed step goes before the library's
// message, as in "connect: " and then the text.
AppError ws_error(const beast::error_code& ec, std::string_view what) {
    bool timeout = ec == beast::error::timeout || ec == asio::error::timed_out;
    return app_error_from_http(timeout ? HttpFailure::timeout : HttpFailure::other,
                               std::string(what) + ": " + ec.message());
}

// host is held without IPv6 brackets, as the resolver needs it; resource is the path and query as
// they go into the upgrade request.
struct Target {
    bool tls = false;
    std::string host;
    std::uint16_t port = 0;
    std::string resource;
};

// The scheme supplies a missing port, and an empty path becomes "/". A wss URL without a port,
// with path /feed and query x=1, gives port 443 and resource "/feed?x=1". Path and query stay
// percent-encoded because they are sent as they are; a fragment is not carried over.
Result<Target> parse_target(const std::string& url) {
    auto u = boost::urls::parse_uri(url);
    if (!u) return fail(app_error_from_http(HttpFailure::other, "Invalid WebSocket URL: " + url));
    Target t;
    std::string scheme(u->scheme());
    if (scheme == "wss")
        t.tls = true;
    else if (scheme != "ws")
        return fail(app_error_from_http(HttpFailure::other, "Not a WebSocket URL: " + url));
    t.host = std::string(u->encoded_host());
    if (t.host.starts_with('[') && t.host.ends_with(']'))
        t.host = t.host.substr(1, t.host.size() - 2);
    t.port = u->has_port() ? u->port_number() : (t.tls ? 443 : 80);
    t.resource = std::string(u->encoded_path());
    if (t.resource.empty()) t.resource = "/";
    if (u->has_query()) t.resource += "?" + std::string(u->encoded_query());
    return t;
}

}  // namespace

// One queued frame's outcome, shared by the sender waiting on it and the io thread. A
// sender that gives up withdraws it; the io thread skips a withdrawn frame it has not begun.
struct SendOp {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Status> result;  // guarded by mu
    bool withdrawn = false;        // guarded by mu

    void complete(Status s) {
        {
            std::lock_guard lk(mu);
            // The first outcome wins: a frame that fail_outbox() has already failed keeps that
            // result when its write handler completes it again.
            if (result) return;
            result = std::move(s);
        }
        cv.notify_all();
    }
    // False when the sender has already given up.
    bool begin() {
        // run_on() sets withdrawn under the same mutex. So either the sender withdraws in time and
        // the frame is dropped, or the frame counts as begun and is written even if the sender
        // stops waiting later.
        std::lock_guard lk(mu);
        return !withdrawn;
    }
};

// The part that does not depend on the transport. The virtual methods run on the io thread; the
// inbox and the close event are what crosses to the callers' threads. Handlers hold a shared_ptr
// from shared_from_this(), which keeps the connection alive until they have run.
struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
    asio::io_context ioc;
    // Keeps run() from returning while no operation is pending; ~WebSocket resets it so that the
    // thread can end.
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::thread thread;

    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<WsEvent> inbox;      // guarded by mu
    std::optional<WsEvent> closed;  // guarded by mu
    rt::CancelRegistration cancel_reg;
    std::chrono::milliseconds send_timeout{30000};

    virtual ~Impl() = default;
    virtual void start(Target t, WebSocketOptions o,
                       std::shared_ptr<std::promise<Status>> ready) = 0;
    virtual void send(bool binary, std::string data, std::shared_ptr<SendOp> done) = 0;
    virtual void ping(std::string data, std::shared_ptr<SendOp> done) = 0;
    virtual void close(int code, std::string reason) = 0;
    virtual void abort() = 0;

    void push(WsEvent e) {
        {
            std::lock_guard lk(mu);
            inbox.push_back(std::move(e));
        }
        cv.notify_all();
    }
    void finish(int code, std::string reason) {
        {
            std::lock_guard lk(mu);
            // The read loop, the close handler and abort() can each report the same end, so later
            // reports are ignored.
            if (closed) return;
            closed = WsEvent{WsEvent::Kind::closed, std::move(reason), code};
        }
        cv.notify_all();
    }
    bool is_closed() const {
        std::lock_guard lk(mu);
        return closed.has_value();
    }
};

namespace {

template <class Ws>
struct Conn : WebSocket::Impl {
    // Empty until start() has run on the io thread, so close() and abort() test it before use.
    std::optional<Ws> ws;
    beast::flat_buffer buffer;
    struct Out {
        enum { text, binary, ping } kind;
        std::string data;
        std::shared_ptr<SendOp> done;
    };
    // The front entry owns the bytes of the write in flight. Appending to a deque does not move
    // its elements, so those bytes stay put while frames are queued.
    std::deque<Out> outbox;  // io thread only
    bool writing = false;    // io thread only
    tcp::resolver resolver{ioc};
    asio::steady_timer connect_timer{ioc};
    std::shared_ptr<std::promise<Status>> ready;
    bool aborted = false;  // io thread only
    bool closing = false;  // io thread only

    static constexpr bool kTls = !std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>;

    auto& tcp_layer() { return beast::get_lowest_layer(*ws); }

    // Answers the waiting connect() once. A second set_value() on the promise would throw, so
    // ready is dropped after use and later reports fall through.
    void set_ready(Status s) {
        if (!ready) return;
        connect_timer.cancel();
        ready->set_value(std::move(s));
        ready.reset();
    }

    void start(Target t, WebSocketOptions o, std::shared_ptr<std::promise<Status>> r) override {
        ready = std::move(r);
        // A cancel that came before this ran has already aborted the connection.
        if (aborted) return set_ready(fail(AppError::cancelled()));
        if constexpr (kTls)
            ws.emplace(ioc, tls);
        else
            ws.emplace(ioc);
        ws->read_message_max(o.max_message_bytes);
        auto self = std::static_pointer_cast<Conn>(shared_from_this());
        // One timer covers resolving, connecting, the TLS handshake and the upgrade together;
        // set_ready() cancels it.
        connect_timer.expires_after(o.connect_timeout);
        connect_timer.async_wait([self](beast::error_code ec) {
            // A cancelled timer sets ec. ready is tested as well, because a handler that was
            // already queued at the time of the cancel still runs without an error.
            if (ec || !self->ready) return;
            // The timeout is reported ahead of abort(), which would otherwise answer connect()
            // with a cancelled error.
            self->set_ready(
                fail(app_error_from_http(HttpFailure::timeout, "WebSocket connection timed out")));
            self->abort();
        });
        if (o.resolver) {
            auto addrs = o.resolver(t.host, t.port);
            if (!addrs) return set_ready(fail(addrs.error()));
            tcp::resolver::results_type none;
            std::vector<tcp::endpoint> eps;
            // Entries that are not IP addresses are skipped; if none is left, connect_to() reports
            // that there is no address.
            for (const auto& a : *addrs) {
                beast::error_code ec;
                auto ip = asio::ip::make_address(a, ec);
                if (!ec) eps.emplace_back(ip, t.port);
            }
            return connect_to(std::move(eps), std::move(t), std::move(o));
        }
        resolver.async_resolve(
            t.host, std::to_string(t.port),
            [self, t, o](beast::error_code ec, tcp::resolver::results_type res) {
                if (ec) return self->set_ready(fail(ws_error(ec, "resolve " + t.host)));
                std::vector<tcp::endpoint> eps(res.begin(), res.end());
                self->connect_to(std::move(eps), t, o);
            });
    }

    void connect_to(std::vector<tcp::endpoint> eps, Target t, WebSocketOptions o) {
        auto self = std::static_pointer_cast<Conn>(shared_from_this());
        if (eps.empty())
            return set_ready(
                fail(app_error_from_http(HttpFailure::other, "No address for " + t.host)));
        tcp_layer().async_connect(eps, [self, t, o](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return self->set_ready(fail(ws_error(ec, "connect")));
            if constexpr (kTls) {
                auto& ssl = self->ws->next_layer();
                if (!SSL_set_tlsext_host_name(ssl.native_handle(), t.host.c_str()))
                    return self->set_ready(
                        fail(app_error_from_http(HttpFailure::other, "TLS setup failed")));
                ssl.set_verify_mode(asio::ssl::verify_peer);
                // verify_peer checks the chain alone, which a certificate issued for another host
                // would pass too. This callback adds the comparison with the host from the URL and
                // must be in place before the handshake.
                ssl.set_verify_callback(asio::ssl::host_name_verification(t.host));
                ssl.async_handshake(
                    asio::ssl::stream_base::client, [self, t, o](beast::error_code ec) {
                        if (ec) return self->set_ready(fail(ws_error(ec, "TLS handshake")));
                        self->upgrade(t, o);
                    });
            } else {
                self->upgrade(t, o);
            }
        });
    }

    void upgrade(const Target& t, const WebSocketOptions& o) {
        auto self = std::static_pointer_cast<Conn>(shared_from_this());
        // Runs while Beast builds the upgrade request. User-Agent is removed first, so one is sent
        // just when the caller's headers hold it. set() replaces a field, so of two entries with
        // the same name the last one stays.
        ws->set_option(
            websocket::stream_base::decorator([headers = o.headers](websocket::request_type& req) {
                req.erase(beast::http::field::user_agent);
                for (const auto& [k, v] : headers) req.set(k, v);
            }));
        // Beast calls this from within a read, so pongs come through because read_next() keeps a
        // read pending. It captures this and not self: ws stores the callback, and a shared_ptr in
        // there would make the connection keep itself alive.
        ws->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                push(WsEvent{WsEvent::Kind::pong, std::string(payload), 0});
        });
        // The Host value leaves out the scheme's default port: with TLS, port 443 adds nothing and
        // 9443 adds ":9443". An IPv6 literal gets back the brackets that parse_target() removed,
        // so that its colons are not taken for a port.
        bool default_port = t.port == (t.tls ? 443 : 80);
        std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
        if (!default_port) host += ":" + std::to_string(t.port);
        ws->async_handshake(host, t.resource, [self](beast::error_code ec) {
            if (ec) return self->set_ready(fail(ws_error(ec, "WebSocket upgrade")));
            self->set_ready({});
            self->read_next();
        });
    }

    void read_next() {
        auto self = std::static_pointer_cast<Conn>(shared_from_this());
        // Each finished read starts the next from its handler, so there is one read at a time and
        // messages enter the inbox in order of arrival. An error ends the chain.
        ws->async_read(buffer, [self](beast::error_code ec, std::size_t) {
            if (ec) {
                // error::closed means that the closing handshake was completed, so the peer's code
                // and reason can be read. Other errors have no close frame to report and give
                // 1006.
                if (ec == websocket::error::closed) {
                    self->finish_with_reason();
                } else if (self->closing && ec == asio::error::operation_aborted) {
                    // Our own close is in flight; its handler reports the peer's answer.
                    return;
                } else {
                    self->finish(1006, self->aborted ? "aborted" : ec.message());
                }
                self->fail_outbox();
                return;
            }
            WsEvent e{self->ws->got_binary() ? WsEvent::Kind::binary : WsEvent::Kind::text,
                      beast::buffers_to_string(self->buffer.data()), 0};
            // async_read() appends to the buffer; without this the next message would begin with
            // the bytes of this one.
            self->buffer.consume(self->buffer.size());
            self->push(std::move(e));
            self->read_next();
        });
    }

    void finish_with_reason() {
        auto r = ws->reason();
        // A close frame without a code leaves none here, which is passed on as 1005, the code
        // reserved for that case.
        int code = r.code == websocket::close_code::none ? 1005 : static_cast<int>(r.code);
        finish(code, std::string(r.reason.c_str()));
    }

    void fail_outbox() {
        // Releases the waiting senders, including the one whose frame is being written. With three
        // entries and a write in flight, all three are failed, the last two are erased, and the
        // write handler pops the first.
        for (auto& o : outbox)
            o.done->complete(
                fail(app_error_from_http(HttpFailure::other, "The WebSocket is closed")));
        // A frame being written keeps its bytes until its handler runs and removes it.
        outbox.erase(writing && !outbox.empty() ? outbox.begin() + 1 : outbox.begin(),
                     outbox.end());
    }

    void send(bool binary, std::string data, std::shared_ptr<SendOp> done) override {
        queue({binary ? Out::binary : Out::text, std::move(data), std::move(done)});
    }
    void ping(std::string data, std::shared_ptr<SendOp> done) override {
        queue({Out::ping, std::move(data), std::move(done)});
    }

    void queue(Out o) {
        // A frame posted before the close can reach the io thread after it; it is failed at once
        // instead of going to a closed stream.
        if (is_closed() || aborted) {
            o.done->complete(
                fail(app_error_from_http(HttpFailure::other, "The WebSocket is closed")));
            return;
        }
        outbox.push_back(std::move(o));
        // Beast allows one message write at a time. If one is running, its handler calls
        // write_next(), which picks up the new frame.
        if (!writing) write_next();
    }

    void write_next() {
        // Frames whose senders gave up before they began are dropped unsent.
        while (!outbox.empty() && !outbox.front().done->begin()) {
            outbox.front().done->complete(fail(AppError::cancelled()));
            outbox.pop_front();
        }
        if (outbox.empty()) {
            writing = false;
            return;
        }
        writing = true;
        auto self = std::static_pointer_cast<Conn>(shared_from_this());
        auto& o = outbox.front();
        auto after = [self](beast::error_code ec, auto...) {
            // done is copied out because pop_front() destroys the entry. The entry cannot go
            // sooner, since async_write() refers to its bytes without copying them.
            auto done = self->outbox.front().done;
            self->outbox.pop_front();
            done->complete(ec ? Status(fail(ws_error(ec, "WebSocket send"))) : Status{});
            self->write_next();
        };
        if (o.kind == Out::ping) {
            // The protocol limits a ping's payload to 125 bytes, so one of 200 is cut to its first
            // 125.
            ws->async_ping(websocket::ping_data(o.data.substr(0, 125)), after);
        } else {
            // The stream remembers the text or binary choice from one message to the next, so it
            // is set again before each write.
            ws->binary(o.kind == Out::binary);
            ws->async_write(asio::buffer(o.data), after);
        }
    }

    void close(int code, std::string reason) override {
        if (is_closed() || aborted || !ws) return;
        auto self = std::static_pointer_cast<Conn>(shared_from_this());
        // Code 0 is close_code::none: Beast then writes the frame without a payload.
        websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
        closing = true;
        ws->async_close(cr, [self](beast::error_code ec) {
            if (ec)
                self->finish(1006, ec.message());
            else
                self->finish_with_reason();
            self->fail_outbox();
        });
    }

    void abort() override {
        // The flag makes a start() that runs later give up, and closing the socket makes pending
        // operations end with an error. The last three calls then release callers waiting in
        // connect(), receive() and the sends; what has been settled before keeps its result.
        aborted = true;
        resolver.cancel();
        if (ws) {
            beast::error_code ec;
            tcp_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
            tcp_layer().socket().close(ec);
        }
        set_ready(fail(AppError::cancelled()));
        finish(1006, "aborted");
        fail_outbox();
    }
};

using PlainConn = Conn<websocket::stream<beast::tcp_stream>>;
using TlsConn = Conn<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

// Has no time limit of its own: it relies on start() and its handlers ending in set_ready(), with
// the connect timer as the bound.
Status wait_promise(std::future<Status> f) {
    return f.get();
}

}  // namespace

Result<std::unique_ptr<WebSocket>> WebSocket::connect(const std::string& url,
                                                      WebSocketOptions options) {
    auto target = VTRY(parse_target(url));
    std::shared_ptr<Impl> impl;
    if (target.tls)
        impl = std::make_shared<TlsConn>();
    else
        impl = std::make_shared<PlainConn>();
    if (target.tls) {
        beast::error_code ec;
        if (options.ca_bundle.empty())
            impl->tls.set_default_verify_paths(ec);
        else
            impl->tls.load_verify_file(options.ca_bundle, ec);
        // The roots are loaded before the thread is started, so this return leaves no thread
        // behind to join.
        if (ec) return fail(ws_error(ec, "TLS roots"));
    }
    // A plain pointer is enough here, because ~WebSocket joins the thread before it lets go of
    // impl_.
    impl->thread = std::thread([raw = impl.get()] {
        rt::set_thread_name("websocket");
        raw->ioc.run();
    });
    // Created before the wait below, so that a failed connect destroys sock on return and its
    // destructor aborts and joins. A std::thread destroyed while still joinable would end the
    // process.
    std::unique_ptr<WebSocket> sock(new WebSocket(impl));
    impl->send_timeout = options.send_timeout;
    if (options.cancel) {
        // The weak pointer keeps the token from prolonging the connection's life. abort() is
        // posted because the state it changes belongs to the io thread.
        std::weak_ptr<Impl> weak = impl;
        impl->cancel_reg = options.cancel->on_cancel([weak] {
            if (auto s = weak.lock()) asio::post(s->ioc, [s] { s->abort(); });
        });
    }
    auto ready = std::make_shared<std::promise<Status>>();
    auto fut = ready->get_future();
    asio::post(impl->ioc, [impl, target, options = std::move(options), ready]() mutable {
        impl->start(std::move(target), std::move(options), std::move(ready));
    });
    VTRY_VOID(wait_promise(std::move(fut)));
    return sock;
}

WebSocket::~WebSocket() {
    // The order matters. The registration goes first, then the abort is queued, then the work
    // guard is released; run() still handles what is queued before it returns, so the abort is
    // carried out.
    impl_->cancel_reg = {};
    asio::post(impl_->ioc, [s = impl_] { s->abort(); });
    impl_->work.reset();
    // Outstanding handlers end at once after the abort; then run() returns.
    if (impl_->thread.joinable()) impl_->thread.join();
}

namespace {
// Queues a frame on the io thread and waits for its outcome, the deadline or the token.
Status run_on(WebSocket::Impl& impl, rt::Deadline deadline, const rt::CancelToken* cancel,
              std::function<void(std::shared_ptr<SendOp>)> fn) {
    // A send without a deadline is bounded by send_timeout instead of waiting for good on a peer
    // that has stopped reading.
    if (deadline == rt::never()) deadline = rt::after(impl.send_timeout);
    auto op = std::make_shared<SendOp>();
    rt::CancelRegistration reg;
    // The callback takes the mutex before it notifies, so the wake-up cannot fall between the
    // cancelled() test and the wait and be lost.
    if (cancel)
        reg = cancel->on_cancel([op] {
            std::lock_guard lk(op->mu);
            op->cv.notify_all();
        });
    asio::post(impl.ioc, [fn = std::move(fn), op] { fn(op); });
    std::unique_lock lk(op->mu);
    while (!op->result) {
        const bool cancelled = cancel && cancel->cancelled();
        if (cancelled || op->cv.wait_until(lk, deadline) == std::cv_status::timeout) {
            // wait_until() holds the mutex again when it returns, so a result set at the last
            // moment is seen here and wins over the timeout.
            if (op->result) break;
            // From now on a frame still in the queue is dropped; one already begun goes on being
            // written although its sender gets an error.
            op->withdrawn = true;
            if (cancelled) return fail(AppError::cancelled());
            return fail(app_error_from_http(HttpFailure::timeout, "The WebSocket send timed out"));
        }
    }
    return *op->result;
}
}  // namespace

Status WebSocket::send_text(std::string_view text, rt::Deadline deadline,
                            const rt::CancelToken* cancel) {
    // The text is copied because a frame can stay queued after its sender has given up and
    // returned, when the caller's view may no longer be valid.
    return run_on(*impl_, deadline, cancel,
                  [s = impl_, d = std::string(text)](auto op) { s->send(false, d, op); });
}

Status WebSocket::send_binary(std::string_view bytes, rt::Deadline deadline,
                              const rt::CancelToken* cancel) {
    return run_on(*impl_, deadline, cancel,
                  [s = impl_, d = std::string(bytes)](auto op) { s->send(true, d, op); });
}

Status WebSocket::ping(std::string_view payload, rt::Deadline deadline,
                       const rt::CancelToken* cancel) {
    return run_on(*impl_, deadline, cancel,
                  [s = impl_, d = std::string(payload)](auto op) { s->ping(d, op); });
}

// Queued events come before the close event, so messages that arrived before the end are still
// delivered. The close event is copied and not removed, so later calls return it again at once.
// Cancel and timeout count when neither is there.
Result<WsEvent> WebSocket::receive(rt::Deadline deadline, const rt::CancelToken* cancel) {
    rt::CancelRegistration reg;
    if (cancel)
        reg = cancel->on_cancel([s = impl_] {
            std::lock_guard lk(s->mu);
            s->cv.notify_all();
        });
    std::unique_lock lk(impl_->mu);
    while (true) {
        if (!impl_->inbox.empty()) {
            WsEvent e = std::move(impl_->inbox.front());
            impl_->inbox.pop_front();
            return e;
        }
        if (impl_->closed) return *impl_->closed;
        if (cancel && cancel->cancelled()) return fail(AppError::cancelled());
        if (deadline == rt::never()) {
            impl_->cv.wait(lk);
        } else if (impl_->cv.wait_until(lk, deadline) == std::cv_status::timeout &&
                   impl_->inbox.empty() && !impl_->closed) {
            // Reached when the time is up and nothing has come in; an event that arrives together
            // with the timeout sends the loop round to return it.
            return fail(app_error_from_http(HttpFailure::timeout, "No WebSocket message in time"));
        }
    }
}

// Success means that a close event is recorded, whatever its code, so on a closed socket this
// returns at once. If the wait runs out, the abort records an end without the peer's answer.
Status WebSocket::close(int code, std::string_view reason, std::chrono::milliseconds wait) {
    asio::post(impl_->ioc, [s = impl_, code, r = std::string(reason)] { s->close(code, r); });
    std::unique_lock lk(impl_->mu);
    if (!impl_->cv.wait_for(lk, wait, [&] { return impl_->closed.has_value(); })) {
        lk.unlock();
        abort();
        return fail(app_error_from_http(HttpFailure::timeout, "The peer did not answer the close"));
    }
    return {};
}

Status WebSocket::close_without_code(std::chrono::milliseconds wait) {
    return close(static_cast<int>(websocket::close_code::none), {}, wait);
}

void WebSocket::abort() {
    // Returns once the work is queued; the socket is closed later, on the io thread.
    asio::post(impl_->ioc, [s = impl_] { s->abort(); });
}

bool WebSocket::is_open() const {
    // Turns false as soon as a close event is recorded, even if earlier messages are still waiting
    // for receive().
    return !impl_->is_closed();
}

}  // namespace vantrel::net
