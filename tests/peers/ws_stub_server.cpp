/*
 * Accepts WebSocket clients on a thread that runs one io_context, logs what happens on each
 * connection and passes openings and texts to the test's handlers. A connection goes from
 * accept_next() through upgrade() into a read() loop and leaves through ended(). Sends and closes
 * from other threads are posted to the io thread, which alone touches the sockets and their
 * queues. The log, the open flags and the accept count are shared with the test under a mutex, and
 * wait() sleeps until the log satisfies a condition.
 */
#include "peers/ws_stub_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vantrel::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Pending operations capture a shared pointer to this state, so it outlives them; it must
// therefore be created by make_shared before accept_next() is called.
struct WsStubServer::Impl : std::enable_shared_from_this<WsStubServer::Impl> {
    Handlers handlers;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    struct Conn {
        int id = 0;
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
        // The code decides what an entry is: 0 or more is a close, -1 a text, so an empty text
        // still goes out as a frame.
        std::deque<std::pair<std::string, int>> out;  // text, or close code when text empty
        // Set while a write or close is in progress, because the stream allows only one write at a
        // time.
        bool writing = false;
        bool open = false;
        bool closing = false;
        explicit Conn(tcp::socket s) : ws(std::move(s)) {}
    };
    std::map<int, std::shared_ptr<Conn>> conns;  // io thread only

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::vector<WsFrameLog> frames;  // guarded by mu
    std::map<int, bool> open_flags;  // guarded by mu
    int accepted = 0;                // guarded by mu

    void record(WsFrameLog f) {
        {
            std::lock_guard lk(mu);
            f.at = std::chrono::steady_clock::now();
            // The flag changes under the same lock as the log entry, so whoever sees "ended" in
            // the log also finds is_open() false.
            if (f.kind == WsFrameLog::Kind::ended) open_flags[f.connection] = false;
            frames.push_back(std::move(f));
        }
        cv.notify_all();
    }

    void accept_next() {
        acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket s) {
            // Closing the acceptor lands here and ends the accept loop.
            if (ec) return;
            int id;
            {
                std::lock_guard lk(self->mu);
                // Ids start at 1 and are not reused, so an old id cannot reach a newer connection.
                id = ++self->accepted;
                self->open_flags[id] = true;
            }
            auto c = std::make_shared<Conn>(std::move(s));
            c->id = id;
            self->conns[id] = c;
            self->upgrade(c);
            self->accept_next();
        });
    }

    void upgrade(const std::shared_ptr<Conn>& c) {
        // Read the request ourselves to learn its target.
        auto req = std::make_shared<beast::http::request<beast::http::string_body>>();
        beast::http::async_read(
            c->ws.next_layer(), c->buffer, *req,
            [self = shared_from_this(), c, req](beast::error_code ec, std::size_t) {
                if (ec) return self->ended(c);
                c->ws.async_accept(*req, [self, c, req](beast::error_code ec) {
                    if (ec) return self->ended(c);
                    c->open = true;
                    std::string target(req->target());
                    self->record({c->id, {}, WsFrameLog::Kind::open, target, -1});
                    // Called without the mutex, so a handler may call send() or log(). It runs on
                    // the io thread, so blocking in it stops all traffic. Reading starts only
                    // afterwards, so on_text cannot come before on_open.
                    if (self->handlers.on_open) self->handlers.on_open(c->id, target);
                    self->read(c);
                });
            });
    }

    void read(const std::shared_ptr<Conn>& c) {
        c->ws.async_read(c->buffer,
                         [self = shared_from_this(), c](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 // An orderly close is logged with the peer's code and reason,
                                 // then followed by "ended"; a broken connection logs "ended"
                                 // alone.
                                 if (ec == websocket::error::closed) {
                                     auto r = c->ws.reason();
                                     self->record({c->id,
                                                   {},
                                                   WsFrameLog::Kind::close,
                                                   std::string(r.reason.c_str()),
                                                   static_cast<int>(r.code)});
                                 }
                                 return self->ended(c);
                             }
                             std::string text = beast::buffers_to_string(c->buffer.data());
                             // Without this the next message would be appended to this one.
                             c->buffer.consume(c->buffer.size());
                             self->record({c->id, {}, WsFrameLog::Kind::text, text, -1});
                             if (self->handlers.on_text) self->handlers.on_text(c->id, text);
                             self->read(c);
                         });
    }

    void ended(const std::shared_ptr<Conn>& c) {
        // The destructor empties conns first, so connections cut by it return here and log no
        // "ended".
        if (!conns.count(c->id)) return;
        conns.erase(c->id);
        c->open = false;
        record({c->id, {}, WsFrameLog::Kind::ended, {}, -1});
    }

    void write_next(const std::shared_ptr<Conn>& c) {
        if (c->out.empty() || !c->open) {
            c->writing = false;
            return;
        }
        c->writing = true;
        auto [text, code] = c->out.front();
        // The trailing auto... lets one handler serve both calls: a write also passes a byte
        // count, a close only the error.
        auto after = [self = shared_from_this(), c](beast::error_code ec, auto...) {
            c->out.pop_front();
            if (ec) {
                // After a failed write the rest of the queue is dropped.
                c->out.clear();
                c->writing = false;
                return;
            }
            self->write_next(c);
        };
        if (code >= 0) {
            c->closing = true;
            c->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)),
                              after);
        } else {
            c->ws.text(true);
            // The buffer points into the queue's front entry, not the local copy, which is gone
            // before the write ends. The entry is popped only in the handler, and adding to the
            // back of a deque does not move it.
            c->ws.async_write(asio::buffer(c->out.front().first), after);
        }
    }

    // True means the entry was handed to the io thread, not that it was sent. Posts run in order,
    // so a close() after a send() goes out behind that text.
    bool queue(int conn, std::string text, int code) {
        {
            std::lock_guard lk(mu);
            auto it = open_flags.find(conn);
            if (it == open_flags.end() || !it->second) return false;
        }
        asio::post(ioc, [self = shared_from_this(), conn, text = std::move(text), code] {
            auto it = self->conns.find(conn);
            // Checked again because the connection may have ended, or begun to close, since the
            // flag was read.
            if (it == self->conns.end() || it->second->closing) return;
            it->second->out.emplace_back(text, code);
            if (!it->second->writing) self->write_next(it->second);
        });
        return true;
    }
};

WsStubServer::WsStubServer(Handlers handlers) : impl_(std::make_shared<Impl>()) {
    impl_->handlers = std::move(handlers);
    // Port 0 lets the system choose; port() then reads the choice from the acceptor.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    // Must come before run(), which returns at once when there is no pending work.
    impl_->accept_next();
    // A raw pointer is enough, since the destructor joins the thread before it lets go of impl_.
    impl_->thread = std::thread([raw = impl_.get()] { raw->ioc.run(); });
}

WsStubServer::~WsStubServer() {
    // Posted because the acceptor and conns belong to the io thread. Closing the sockets cancels
    // their operations, but stop() may leave the handlers of those unrun.
    asio::post(impl_->ioc, [s = impl_] {
        beast::error_code ec;
        s->acceptor.close(ec);
        for (auto& [id, c] : s->conns) {
            beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(c->ws).socket().close(ec);
        }
        s->conns.clear();
        s->ioc.stop();
    });
    impl_->thread.join();
    // The handlers of the closed sockets hold the state they belong to: they run once more,
    // see their error and let go, or the state would keep itself alive (a leak).
    impl_->ioc.restart();
    // Runs on the destructor's own thread and returns early once no work is left; two seconds is
    // the limit.
    impl_->ioc.run_for(std::chrono::seconds(2));
}

int WsStubServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}
bool WsStubServer::send(int conn, std::string text) {
    return impl_->queue(conn, std::move(text), -1);
}
bool WsStubServer::close(int conn, int code) {
    return impl_->queue(conn, {}, code);
}
int WsStubServer::connections() const {
    std::lock_guard lk(impl_->mu);
    // Counts the accepted connections, closed ones included.
    return impl_->accepted;
}
int WsStubServer::latest() const {
    // Ids are handed out as 1, 2, 3, so the count is also the newest id, or 0 before the first
    // client.
    return connections();
}
bool WsStubServer::is_open(int conn) const {
    std::lock_guard lk(impl_->mu);
    auto it = impl_->open_flags.find(conn);
    return it != impl_->open_flags.end() && it->second;
}
std::vector<WsFrameLog> WsStubServer::log() const {
    std::lock_guard lk(impl_->mu);
    return impl_->frames;
}
bool WsStubServer::wait(const std::function<bool(const std::vector<WsFrameLog>&)>& pred,
                        std::chrono::milliseconds limit) const {
    std::unique_lock lk(impl_->mu);
    // The predicate is tried at once and again after new log entries; the result is false if it
    // still fails at the limit. It runs with the mutex held, so it must use the vector it is
    // given: calling log() or is_open() from it would lock the same mutex twice.
    return impl_->cv.wait_for(lk, limit, [&] { return pred(impl_->frames); });
}

}  // namespace vantrel::peers
