// A loopback server for protocols where the server speaks first (IMAP, SMTP): each
// accepted connection runs a script that reads lines and writes bytes, in TLS from the
// first byte or after a STARTTLS of its own choosing. Certificates: tests/fixtures/net.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vantrel::test {

// Serves connections one at a time on a background thread, wrapping each accepted socket in a Conn
// that the script drives. In Mode::tls the handshake comes first, and the script is skipped if it
// fails; in Mode::plain the script starts in clear text and may call start_tls itself. Conn uses
// the bare socket until ssl_ is set and TLS from then on, collecting input in buf_ until a line is
// complete.
class ScriptedTlsServer {
  public:
    class Conn {
      public:
        Conn(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
        ~Conn() {
            if (ssl_) {
                // Sends the close_notify alert, so the client sees an orderly end of TLS. This
                // needs the socket still open, which is why loop() ends the Conn in an inner scope
                // before it closes fd.
                SSL_shutdown(ssl_);
                SSL_free(ssl_);
            }
        }
        // Blocks until the handshake ends. Once ssl_ is set, write and fill go through TLS, so a
        // plain-text go-ahead to the client must be written before this call.
        bool start_tls() {
            ssl_ = SSL_new(ctx_);
            SSL_set_fd(ssl_, fd_);
            return SSL_accept(ssl_) == 1;
        }
        bool write(std::string_view s) {
            while (!s.empty()) {
                long n = ssl_ ? SSL_write(ssl_, s.data(), static_cast<int>(s.size()))
                              : ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
                if (n <= 0) return false;
                s.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }
        // One line without its CR LF; none when the peer closed or `limit` passed.
        std::optional<std::string> read_line(
            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
            // One deadline covers all the fills for this line; a client that sends byte by byte
            // doesn't get a fresh limit each time.
            auto end = std::chrono::steady_clock::now() + limit;
            for (;;) {
                // A line already buffered is returned without touching the socket. With "A1
                // OK\r\nA2" in buf_, lf is 6: seven bytes are erased, "A1 OK" is returned and "A2"
                // waits for the rest of its line.
                if (auto lf = buf_.find('\n'); lf != std::string::npos) {
                    std::string line = buf_.substr(0, lf);
                    buf_.erase(0, lf + 1);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    return line;
                }
                if (!fill(end)) return std::nullopt;
            }
        }
        // Waits until the client closes (or the limit passes).
        void wait_close(std::chrono::milliseconds limit) {
            auto end = std::chrono::steady_clock::now() + limit;
            while (fill(end)) buf_.clear();
        }
        // False means that more bytes came; they stay in buf_ for the next read_line.
        bool closed_by_peer() {
            return !fill(std::chrono::steady_clock::now() + std::chrono::seconds(10));
        }

      private:
        bool fill(std::chrono::steady_clock::time_point end) {
            char tmp[4096];
            // Bytes already decrypted inside the SSL object don't make the socket readable, so
            // poll could time out with data at hand. Of a 5000-byte record, the first SSL_read
            // takes 4096 and the other 904 are picked up here.
            if (ssl_ && SSL_pending(ssl_) > 0) {
                int n = SSL_read(ssl_, tmp, sizeof tmp);
                if (n <= 0) return false;
                buf_.append(tmp, static_cast<std::size_t>(n));
                return true;
            }
            pollfd p{fd_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            long n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) return false;
            buf_.append(tmp, static_cast<std::size_t>(n));
            return true;
        }
        int fd_;
        SSL_CTX* ctx_;
        SSL* ssl_ = nullptr;
        std::string buf_;
    };

    using Script = std::function<void(Conn&)>;
    enum class Mode { plain, tls };

    explicit ScriptedTlsServer(Script script, Mode mode = Mode::tls,
                               std::string cert_name = "localhost")
        : script_(std::move(script)), mode_(mode) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        std::string dir = std::string(VANTREL_FIXTURES) + "/net/";
        SSL_CTX_use_certificate_chain_file(ctx_, (dir + cert_name + ".pem").c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, (dir + cert_name + ".key").c_str(), SSL_FILETYPE_PEM);
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The shutdown makes accept4 fail, which is the only way out of loop(). The context is freed
    // after the join because a connection still being served may use it.
    ~ScriptedTlsServer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
        SSL_CTX_free(ctx_);
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

  private:
    void loop() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // Counted before the handshake, so clients that turn down the certificate are
            // included.
            ++connections_;
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            {
                Conn conn(fd, ctx_);
                if (mode_ == Mode::plain || conn.start_tls()) script_(conn);
            }
            ::close(fd);
        }
    }

    Script script_;
    Mode mode_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

}  // namespace vantrel::test
