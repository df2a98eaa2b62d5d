// HTTP/1.1 on one socket of 127.0.0.1 with every byte under the caller's control: kept-alive
// command requests, event streams, heads sent a byte at a time and header floods; and a flood
// of idle connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::e2e {

// A socket connected to 127.0.0.1:`port`, or -1.
inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

class RawHttp {
  public:
    explicit RawHttp(std::uint16_t port) : fd_(connect_loopback(port)) {}
    ~RawHttp() { close(); }
    RawHttp(const RawHttp&) = delete;
    RawHttp& operator=(const RawHttp&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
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

    // Reads until `stop` is among the bytes not yet taken, the peer closes, or the limit
    // passes; answers whether `stop` came (an empty `stop` waits for the end).
    bool read_until(std::string_view stop, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (stop.empty() || buf_.find(stop) == std::string::npos) {
            if (eof_) return stop.empty();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char tmp[16384];
            auto n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
        return true;
    }

    // One answer framed by Content-Length, taken off the bytes read; none at the limit or
    // when the connection ended first.
    std::optional<RawAnswer> answer(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
        };
        if (!read_until("\r\n\r\n", left())) return std::nullopt;
        auto head_end = buf_.find("\r\n\r\n") + 4;
        RawAnswer a;
        a.head = buf_.substr(0, head_end);
        if (a.head.size() > 12) a.status = std::atoi(a.head.c_str() + 9);
        std::size_t length = 0;
        if (auto at = lower(a.head).find("\r\ncontent-length:"); at != std::string::npos)
            length = std::strtoull(a.head.c_str() + at + 17, nullptr, 10);
        while (buf_.size() < head_end + length) {
            if (eof_ || !read_more(left())) return std::nullopt;
        }
        a.body = buf_.substr(head_end, length);
        buf_.erase(0, head_end + length);
        return a;
    }

    // Takes what has arrived, without waiting.
    void read_available() {
        char tmp[16384];
        for (;;) {
            auto n = ::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                eof_ = true;
                return;
            }
            if (n < 0) return;
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }

    const std::string& bytes() const { return buf_; }
    bool eof() const { return eof_; }

  private:
    static std::string lower(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    bool read_more(std::chrono::milliseconds limit) {
        if (limit.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char tmp[16384];
        auto n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

// Keeps `count` connections open to a port from a thread of its own, opening a new one for
// each that the server ends, until destroyed: a local program that sits on connections. Each
// sends the first byte of a head and no more (a connection that sends nothing is not taken
// by the server until the head's time limit).
class ConnectionFlood {
  public:
    ConnectionFlood(std::uint16_t port, std::size_t count)
        : port_(port), count_(count), thread_([this] { run(); }) {}
    ~ConnectionFlood() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    // Connections made so far, and the most open at once.
    std::size_t made() const { return made_; }
    std::size_t most_open() const { return most_open_; }

  private:
    void run() {
        while (!stop_) {
            while (fds_.size() < count_ && !stop_) {
                int fd = connect_loopback(port_);
                if (fd < 0) break;
                (void)!::send(fd, "G", 1, MSG_NOSIGNAL);
                fds_.push_back(fd);
                ++made_;
            }
            if (fds_.size() > most_open_) most_open_ = fds_.size();
            // Those the server has ended go; the loop opens new ones in their place.
            std::vector<pollfd> p;
            for (int fd : fds_) p.push_back({fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 50) <= 0) continue;
            std::vector<int> open;
            for (const auto& e : p) {
                char c;
                if ((e.revents & (POLLIN | POLLHUP | POLLERR)) &&
                    ::recv(e.fd, &c, 1, MSG_DONTWAIT) <= 0) {
                    ::close(e.fd);
                    continue;
                }
                open.push_back(e.fd);
            }
            fds_.swap(open);
        }
    }

    const std::uint16_t port_;
    const std::size_t count_;
    std::vector<int> fds_;  // the flood thread's own
    std::atomic<std::size_t> made_{0};
    std::atomic<std::size_t> most_open_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vantrel::e2e
