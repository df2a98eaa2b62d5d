// A raw TCP listener on the IPv4 loopback address, for callers that fix every byte of the
// exchange themselves (the browser sign-in's callback). Accept waits on a deadline and a
// cancel token at once; reads take a deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::net {

// One accepted connection; closed when destroyed.
class TcpStream {
  public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream();
    TcpStream(TcpStream&& o) noexcept;
    TcpStream& operator=(TcpStream&& o) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    enum class ReadEnd { data, closed, timeout, failed };
    struct ReadResult {
        ReadEnd end;
        std::size_t bytes = 0;  // > 0 only for `data`
    };
    // Reads what is there (at most `size` bytes), waiting until the deadline for something.
    ReadResult read_some(char* buf, std::size_t size, rt::Deadline deadline);
    // Writes all bytes, blocking; fails on a broken connection (no SIGPIPE).
    Status write_all(std::string_view bytes);
    void shutdown_write();
    void close();
    bool is_open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

class TcpListener {
  public:
    // Binds 127.0.0.1:<port> (0: the system picks a free one) and listens. Errors carry the
    // system's text (INTERNAL, 500).
    static Result<TcpListener> bind_loopback(std::uint16_t port = 0);

    TcpListener() = default;
    ~TcpListener();
    TcpListener(TcpListener&& o) noexcept;
    TcpListener& operator=(TcpListener&& o) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t port() const { return port_; }
    bool is_open() const { return fd_ >= 0; }

    enum class AcceptEnd { connection, timeout, cancelled, failed };
    struct AcceptResult {
        AcceptEnd end;
        TcpStream stream;  // set for `connection`
    };
    // Waits for the first of: a connection, the deadline, the token. When several are ready
    // together one of them is picked at random, so none of them can starve the others.
    AcceptResult accept(rt::Deadline deadline, const rt::CancelToken& cancel);
    // Stops listening: further connections to the port are refused.
    void close();

  private:
    int fd_ = -1;
    int wake_fd_ = -1;  // eventfd written when the accept's token fires
    std::uint16_t port_ = 0;
};

}  // namespace vantrel::net
