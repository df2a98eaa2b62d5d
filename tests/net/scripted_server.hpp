// A loopback TCP server whose answers are written byte by byte by the test, for
// stalls, splits and connections closed mid-body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vantrel::test {

// Listens on a port the kernel picks and serves connections one after another on its own thread:
// it reads up to the end of the request head, hands the text and the descriptor to the script, and
// closes the connection when the script returns. Meanwhile later clients wait in the listen
// backlog. Scripts run on the server thread, so state they share with the test needs
// synchronisation.
class ScriptedServer {
  public:
    // `script` runs once per accepted connection with the request head already read.
    using Script = std::function<void(int fd, const std::string& request)>;

    explicit ScriptedServer(Script script, const char* addr = "127.0.0.1")
        : script_(std::move(script)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, addr, &a.sin_addr);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 16);
        // The bind left the port at 0, so the kernel chose a free one; getsockname reads back
        // which.
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedServer() {
        // Shutting down the listening socket makes a blocked accept4 fail, which ends the loop.
        // The join also waits for a script still running, so scripts must return by themselves.
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

    static void write_all(int fd, std::string_view s) {
        while (!s.empty()) {
            auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Blocks until the peer closes or the time passes.
    static void wait_peer_close(int fd, std::chrono::milliseconds limit) {
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // The 20 ms slices let the deadline be checked while the peer stays silent; bytes that
            // arrive are read and dropped.
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    }

  private:
    void loop() {
        while (!stop_) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++connections_;
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::string req;
            char buf[4096];
            // One recv can bring more than the head, so `req` may also hold the start of a body.
            // If the peer closes early, the script still runs with whatever came.
            while (req.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            script_(fd, req);
            ::close(fd);
        }
    }

    Script script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

}  // namespace vantrel::test
