// A plain TCP client for tests that need to control every byte on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::test {

// Connects to a loopback port on construction, sends exactly the bytes it is given and gathers the
// answers in got_. A failed connect shows only through ok(), so callers check that first. Received
// text is never cleared, so read_until searches everything since the connection opened, and eof()
// reports only what an earlier read_until ran into.
class RawSocket {
  public:
    explicit RawSocket(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
    }
    ~RawSocket() { close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Ends both directions, so a send blocked on another thread returns.
    void shutdown() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    // The reset to -1 makes a second call do nothing, so the destructor can follow an explicit
    // close without closing a descriptor number that has since been reused.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(std::string_view s) {
        while (!s.empty()) {
            auto n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Reads until `stop` appears, the peer closes, or the time runs out.
    std::string read_until(std::string_view stop, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        // An empty `stop` would be found at position 0 straight away, so it is tested apart and
        // means reading until close or timeout. Once "pong" has come, another wait for "pong"
        // returns at once with the old text; a second answer needs its own marker, such as
        // "again".
        while (stop.empty() || got_.find(stop) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                eof_ = true;
                break;
            }
            got_.append(buf, static_cast<std::size_t>(n));
        }
        return got_;
    }
    bool eof() const { return eof_; }

  private:
    int fd_ = -1;
    std::string got_;
    bool eof_ = false;
};

}  // namespace vantrel::test
