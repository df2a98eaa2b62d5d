// A Beast WebSocket echo server on 127.0.0.1, plain or TLS, one connection at a time.
// "close:<code>:<reason>" makes it close with that code; "quiet" gets no answer; after
// "stall" it reads nothing more until it is stopped.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::test {

// One background thread accepts and serves clients in turn, so a second client waits until the
// first is done. A session ends when its read or write throws, after a "close:" command, or when a
// stalled one is released by the destructor.
class WsEchoServer {
  public:
    // With a certificate and key (PEM files) it speaks wss.
    explicit WsEchoServer(std::string cert = {}, std::string key = {})
        : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        if (!cert.empty()) {
            tls_.use_certificate_chain_file(cert);
            tls_.use_private_key_file(key, boost::asio::ssl::context::pem);
            use_tls_ = true;
        }
        // The acceptor was bound to port 0, which lets the system pick a free one; the choice can
        // be read only after the bind. The thread starts last because loop() uses everything set
        // up above.
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { loop(); });
    }
    ~WsEchoServer() {
        {
            // The flag is atomic, yet it is set under the mutex: otherwise the notify could fall
            // between a stalled session's check of it and its sleep, and the join below would
            // hang.
            std::lock_guard lk(stall_mu_);
            stop_ = true;
        }
        stall_cv_.notify_all();
        // The thread may be blocked in accept, so a throwaway connection wakes it to see the flag.
        // Errors are swallowed because a destructor must not throw.
        try {
            boost::asio::io_context ioc;
            boost::asio::ip::tcp::socket s(ioc);
            s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
        } catch (...) {
        }
        // Waits for a session still being served. A read in progress does not look at the flag, so
        // a client should be gone before its server is destroyed.
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::string last_user_agent() const { return user_agent_; }

  private:
    template <class Ws>
    void serve(Ws& ws) {
        namespace beast = boost::beast;
        ws.set_option(
            beast::websocket::stream_base::decorator([](beast::websocket::response_type&) {}));
        beast::http::request<beast::http::string_body> req;
        beast::flat_buffer hb;
        // The upgrade request is read by hand to keep its User-Agent; accept(req) then completes
        // the handshake from the parsed request instead of reading one itself.
        beast::http::read(ws.next_layer(), hb, req);
        user_agent_ = std::string(req[beast::http::field::user_agent]);
        ws.accept(req);
        for (;;) {
            beast::flat_buffer buf;
            ws.read(buf);
            std::string msg = beast::buffers_to_string(buf.data());
            if (msg.starts_with("close:")) {
                // For "close:4001:session ended" the second colon is at index 10, so the code is
                // the 4 characters from index 6 and the reason starts at index 11.
                auto second = msg.find(':', 6);
                int code = std::stoi(msg.substr(6, second - 6));
                ws.close(beast::websocket::close_reason(
                    static_cast<beast::websocket::close_code>(code), msg.substr(second + 1)));
                // Drain until the client's answer ends the connection.
                beast::flat_buffer rest;
                beast::error_code ec;
                ws.read(rest, ec);
                return;
            }
            if (msg == "quiet") continue;
            if (msg == "stall") {
                // Holds the socket open but unread, so the peer's writes back up. Only the
                // destructor ends this wait, hence no further client is served after a stall.
                std::unique_lock lk(stall_mu_);
                stall_cv_.wait(lk, [&] { return stop_.load(); });
                return;
            }
            // Echoes in the kind received, text or binary; it has to be set before the write.
            ws.binary(ws.got_binary());
            ws.write(buf.data());
        }
    }

    void loop() {
        namespace beast = boost::beast;
        using tcp = boost::asio::ip::tcp;
        while (!stop_) {
            tcp::socket sock(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(sock, ec);
            // The destructor's wake-up call comes out of accept as an ordinary connection, so the
            // flag is checked again here.
            if (ec || stop_) return;
            // A fixed, small receive buffer: a peer that stops reading soon blocks the writer.
            sock.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024), ec);
            try {
                if (use_tls_) {
                    beast::websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(sock),
                                                                                tls_);
                    ws.next_layer().handshake(boost::asio::ssl::stream_base::server);
                    serve(ws);
                } else {
                    beast::websocket::stream<tcp::socket> ws(std::move(sock));
                    serve(ws);
                }
            } catch (const std::exception&) {
                // The client went away; take the next one.
            }
        }
    }

    // Declared before the acceptor, which is built on it and must be destroyed first.
    boost::asio::io_context ioc_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
    bool use_tls_ = false;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_ = false;
    std::mutex stall_mu_;
    std::condition_variable stall_cv_;
    std::string user_agent_;
    std::thread thread_;
};

}  // namespace vantrel::test
