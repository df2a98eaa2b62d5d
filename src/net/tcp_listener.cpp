/*
 * Waits on loopback sockets with poll() so that a blocking descriptor can still honour a deadline.
 * A listener is bound first, accept() then hands out streams that own their descriptor, and reads
 * and writes go through those. Both classes mark a descriptor they don't hold with -1, which makes
 * closing repeatable and turns reads, writes and accepts on it into failures. While accept()
 * waits, a cancel token reaches it through an eventfd polled beside the listening socket.
 */
#include "net/tcp_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "util/random.hpp"

namespace vantrel::net {
namespace {

// Reads errno, so it has to run before any other call that may change it. In `return
// fail(os_error(...))` the error is built before the local listener's destructor closes its
// descriptors.
AppError os_error(std::string_view what) {
    return AppError::from_io(std::error_code(errno, std::system_category()), what);
}

// Milliseconds left until the deadline for poll(); -1 waits without end.
int poll_timeout(rt::Deadline deadline) {
    if (deadline == rt::Deadline::max()) return -1;
    // Rounded up: with 0.4 ms left poll() waits 1 ms, where rounding down to 0 would make the
    // callers spin until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - rt::Clock::now());
    if (left.count() <= 0) return 0;
    // Keeps the value within int. A wait cut short here (about 11.5 days) is resumed by the
    // callers' loops, which check the clock themselves.
    if (left.count() > 1'000'000'000) return 1'000'000'000;
    return static_cast<int>(left.count());
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

TcpStream::~TcpStream() {
    close();
}

TcpStream::TcpStream(TcpStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

// `size` must be above zero, since recv() returns 0 for an empty buffer and that is reported as
// `closed`. With the deadline already past, poll() still looks once, so bytes that have arrived
// are returned before a timeout is.
TcpStream::ReadResult TcpStream::read_some(char* buf, std::size_t size, rt::Deadline deadline) {
    if (fd_ < 0) return {ReadEnd::failed};
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, poll_timeout(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            return {ReadEnd::failed};
        }
        if (n == 0) {
            if (rt::Clock::now() >= deadline) return {ReadEnd::timeout};
            continue;
        }
        auto got = ::recv(fd_, buf, size, 0);
        if (got > 0) return {ReadEnd::data, static_cast<std::size_t>(got)};
        if (got == 0) return {ReadEnd::closed};
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return {ReadEnd::failed};
    }
}

// Has no deadline, so a peer that stops reading can hold the caller here. After a failure part of
// the bytes may already have been sent.
Status TcpStream::write_all(std::string_view bytes) {
    if (fd_ < 0) return fail(AppError::internal("connection closed"));
    while (!bytes.empty()) {
        auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error("write"));
        }
        // send() may take only part: 600 of 1000 bytes leaves 400 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void TcpStream::shutdown_write() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpStream::close() {
    close_fd(fd_);
}

Result<TcpListener> TcpListener::bind_loopback(std::uint16_t port) {
    TcpListener l;
    l.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd_ < 0) return fail(os_error("socket"));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail(os_error("bind"));
    if (::listen(l.fd_, 16) != 0) return fail(os_error("listen"));
    // Asks the socket for its address, because with port 0 the number is known only after binding.
    socklen_t len = sizeof a;
    if (::getsockname(l.fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return fail(os_error("local address"));
    l.port_ = ntohs(a.sin_port);
    l.wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (l.wake_fd_ < 0) return fail(os_error("eventfd"));
    return l;
}

TcpListener::~TcpListener() {
    close();
}

TcpListener::TcpListener(TcpListener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      wake_fd_(std::exchange(o.wake_fd_, -1)),
      port_(std::exchange(o.port_, 0)) {}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        wake_fd_ = std::exchange(o.wake_fd_, -1);
        port_ = std::exchange(o.port_, 0);
    }
    return *this;
}

TcpListener::AcceptResult TcpListener::accept(rt::Deadline deadline,
                                              const rt::CancelToken& cancel) {
    if (fd_ < 0) return {AcceptEnd::failed, {}};
    int wake = wake_fd_;
    // The callback runs on the cancelling thread; the registration is gone before we return.
    auto reg = cancel.on_cancel([wake] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    });
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int n = ::poll(p, 2, poll_timeout(deadline));
        // An interrupted poll() falls through instead of restarting, so the token and the deadline
        // are checked again first.
        if (n < 0 && errno != EINTR) return {AcceptEnd::failed, {}};
        bool conn = n > 0 && (p[0].revents & POLLIN);
        if (n > 0 && (p[1].revents & POLLIN)) {
            // Drained: the token itself says whether it fired (a stale wake of an earlier
            // accept must not spin this one).
            std::uint64_t v = 0;
            [[maybe_unused]] auto r = ::read(wake_fd_, &v, sizeof v);
        }
        // Checked after the drain: a token firing later leaves a fresh write that ends the next
        // poll(). Draining after the check could swallow that wake.
        bool cancelled = cancel.cancelled();
        bool timed_out = rt::Clock::now() >= deadline;
        AcceptEnd ready[3];
        int count = 0;
        if (conn) ready[count++] = AcceptEnd::connection;
        if (cancelled) ready[count++] = AcceptEnd::cancelled;
        if (timed_out) ready[count++] = AcceptEnd::timeout;
        if (count == 0) continue;
        AcceptEnd pick = ready[0];
        // With a connection and a timeout both ready, count is 2 and a random byte of 7 gives
        // index 1, the timeout. The connection has not been accepted then and stays queued for a
        // later call.
        if (count > 1) pick = ready[util::random_bytes(1)[0] % count];
        if (pick != AcceptEnd::connection) return {pick, {}};
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return {AcceptEnd::failed, {}};
        return {AcceptEnd::connection, TcpStream(c)};
    }
}

void TcpListener::close() {
    close_fd(fd_);
    close_fd(wake_fd_);
    port_ = 0;
}

}  // namespace vantrel::net
