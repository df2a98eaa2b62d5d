/*
 * Keeps the client socket non-blocking, so a call that would block goes through one poll() that
 * also watches the deadline and the cancel signal. Connecting resolves the host on a helper
 * thread, then tries the addresses in order and keeps the first socket that connects. Starting TLS
 * wraps that same descriptor in an OpenSSL session, and reads and writes then go through OpenSSL
 * instead of recv() and send(). The descriptors and the session live in one heap-allocated object,
 * so moving the stream leaves them where they are, and closing the stream frees them together.
 */
#include "net/tls_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::net {
namespace {

using Kind = StreamError::Kind;

std::unexpected<StreamError> fail(Kind kind, std::string message) {
    return std::unexpected(StreamError{kind, std::move(message)});
}

// A write to a closed peer must come back as EPIPE, not end the process (OpenSSL writes
// with write(), which cannot take MSG_NOSIGNAL).
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        // The signal handler belongs to the whole process, so it is replaced just when it is still
        // SIG_DFL; a handler the application has installed stays in place.
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction sa {};
            sa.sa_handler = SIG_IGN;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGPIPE, &sa, nullptr);
        }
    });
}

// Turns a deadline into poll()'s timeout: -1 waits without limit, 0 returns at once. The rest is
// rounded up, so 0.3 ms left gives 1; rounding down would give 0 and make wait() spin until the
// deadline. The cap of 86,400,000 ms is one day and keeps the value within an int.
int poll_timeout_ms(rt::Deadline deadline) {
    if (deadline == rt::never()) return -1;
    auto left = deadline - rt::Clock::now();
    if (left <= rt::Clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 86'400'000 ? 86'400'000 : static_cast<int>(ms);
}

std::string errno_text(int e) {
    return std::strerror(e);
}

// The first queued OpenSSL error as a short reason, and the queue cleared.
std::string openssl_error_text(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    std::string text;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        text = reason ? reason : "";
        // A code may have no reason string; its formatted form is used then. The fallback is left
        // for an empty queue.
        if (text.empty()) {
            char buf[256];
            ERR_error_string_n(code, buf, sizeof buf);
            text = buf;
        }
    }
    ERR_clear_error();
    return text.empty() ? std::string(fallback) : text;
}

// Decides whether start_tls() matches the certificate by address or by name. The copy is needed
// because inet_pton() wants a terminated string, which a string_view does not promise.
bool is_ip_host(std::string_view host) {
    std::string h(host);
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// lengths[i] is the size of the address in list[i]. connect() needs the pair, since IPv4 and IPv6
// addresses fill the same storage type to different lengths.
struct Addresses {
    std::vector<sockaddr_storage> list;
    std::vector<socklen_t> lengths;
};

// getaddrinfo on a thread of its own so that the wait keeps to the deadline and the token;
// a lookup that outlives the wait finishes alone and is dropped.
StreamResult<Addresses> resolve(std::string_view host, std::uint16_t port, rt::Deadline deadline,
                                const std::optional<rt::CancelToken>& cancel) {
    // Owned jointly by the lookup thread, the cancel callback and the waiting caller, and freed by
    // whichever lets go last. This lets resolve() return while getaddrinfo() is still running.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;   // guarded by mu
        bool woken = false;  // guarded by mu
        int rc = 0;          // guarded by mu
        Addresses result;    // guarded by mu
    };
    auto shared = std::make_shared<Shared>();
    std::string h(host);
    std::string service = std::to_string(port);
    std::thread([shared, h, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Fixing the socket type keeps getaddrinfo() from listing the same address again for other
        // types.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* res = nullptr;
        int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, &res);
        Addresses out;
        for (auto* p = res; rc == 0 && p; p = p->ai_next) {
            sockaddr_storage s{};
            std::memcpy(&s, p->ai_addr, p->ai_addrlen);
            out.list.push_back(s);
            out.lengths.push_back(p->ai_addrlen);
        }
        if (res) freeaddrinfo(res);
        std::lock_guard lock(shared->mu);
        shared->rc = rc;
        shared->result = std::move(out);
        shared->done = true;
        shared->cv.notify_all();
    }).detach();

    // Declared before the lock, so on return the mutex is released first; a callback waiting for
    // it can get through while the registration is being removed.
    rt::CancelRegistration reg;
    if (cancel) {
        reg = cancel->on_cancel([shared] {
            std::lock_guard lock(shared->mu);
            shared->woken = true;
            shared->cv.notify_all();
        });
    }
    std::unique_lock lock(shared->mu);
    shared->cv.wait_until(lock, deadline, [&] { return shared->done || shared->woken; });
    // done is tested first, so an answer that arrived together with a cancel is still used. With
    // neither flag set, the wait ended at the deadline.
    if (!shared->done) {
        if (shared->woken) return fail(Kind::cancelled, "cancelled");
        return fail(Kind::timeout, "timed out");
    }
    if (shared->rc != 0) return fail(Kind::resolve, gai_strerror(shared->rc));
    if (shared->result.list.empty()) return fail(Kind::resolve, "could not resolve to any address");
    return std::move(shared->result);
}

}  // namespace

struct TlsStream::Impl {
    int fd = -1;
    int wake_fd = -1;  // eventfd written when the cancel token fires
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    rt::CancelRegistration registration;  // destroyed before wake_fd is closed

    // The cancel callback holds the bare number of wake_fd, which the system may hand out again
    // after the close, so the registration goes first. SSL_set_fd() leaves the socket in this
    // struct's ownership, so SSL_free() does not close it.
    ~Impl() {
        registration = {};
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Waits until `fd` is ready for `events`.
    StreamResult<void> wait(short events, rt::Deadline deadline) {
        for (;;) {
            pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
            int timeout = poll_timeout_ms(deadline);
            int n = ::poll(p, wake_fd >= 0 ? 2 : 1, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(Kind::io, errno_text(errno));
            }
            // Cancel is looked at before readiness and timeout, so it wins when they coincide. The
            // eventfd is not drained, so once it has fired, later waits fail as well.
            if (wake_fd >= 0 && (p[1].revents & POLLIN)) return fail(Kind::cancelled, "cancelled");
            if (n == 0) {
                // A capped timeout can end before the deadline. With two days left, the first
                // poll() ends after one day and the loop polls again for the rest.
                if (rt::Clock::now() >= deadline) return fail(Kind::timeout, "timed out");
                continue;
            }
            // POLLERR and POLLHUP also count as ready: the caller goes on to its socket call or
            // SO_ERROR and gets the actual error there.
            return {};
        }
    }

    // Handles one SSL_* result that asked to be retried; false with `err` set otherwise.
    StreamResult<bool> ssl_retry(int ret, rt::Deadline deadline) {
        // The direction to wait for is the session's choice and not the caller's: a read may first
        // have to send protocol data, and a write may first have to receive some.
        int e = SSL_get_error(ssl, ret);
        if (e == SSL_ERROR_WANT_READ) {
            if (auto w = wait(POLLIN, deadline); !w) return std::unexpected(w.error());
            return true;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            if (auto w = wait(POLLOUT, deadline); !w) return std::unexpected(w.error());
            return true;
        }
        return false;
    }
};

TlsStream::TlsStream() = default;
TlsStream::~TlsStream() = default;
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;

StreamResult<TlsStream> TlsStream::connect(std::string_view host, std::uint16_t port,
                                           rt::Deadline deadline,
                                           std::optional<rt::CancelToken> cancel) {
    ignore_sigpipe_once();
    if (cancel && cancel->cancelled()) return fail(Kind::cancelled, "cancelled");
    auto addresses = resolve(host, port, deadline, cancel);
    if (!addresses) return std::unexpected(addresses.error());

    TlsStream stream;
    stream.impl_ = std::make_unique<Impl>();
    Impl& im = *stream.impl_;
    if (cancel) {
        im.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int wfd = im.wake_fd;
        // The write makes the eventfd readable, which wakes poll() in wait(). The callback holds
        // the number and not the Impl, so it touches nothing else of the stream.
        im.registration = cancel->on_cancel([wfd] {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wfd, &one, sizeof one);
        });
    }

    std::string last_error = "connection refused";
    // The attempts share one deadline. A socket or connect error moves on to the next address,
    // while a failed wait, such as a timeout or cancel, ends the whole call.
    for (std::size_t i = 0; i < addresses->list.size(); ++i) {
        const auto& addr = addresses->list[i];
        int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            last_error = errno_text(errno);
            continue;
        }
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), addresses->lengths[i]);
        if (rc != 0 && errno != EINPROGRESS) {
            last_error = errno_text(errno);
            ::close(fd);
            continue;
        }
        // wait() polls this member, so it is set before the wait. After a failed attempt it must
        // go back to -1, or ~Impl would close the same number a second time.
        im.fd = fd;
        if (rc != 0) {
            auto w = im.wait(POLLOUT, deadline);
            if (!w) {
                ::close(fd);
                im.fd = -1;
                return std::unexpected(w.error());
            }
            // POLLOUT says just that the attempt has ended. SO_ERROR holds the outcome: 0 is
            // connected, another value is the errno of the failure.
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                last_error = errno_text(err);
                ::close(fd);
                im.fd = -1;
                continue;
            }
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        return stream;
    }
    return fail(Kind::connect, last_error);
}

// Needs a connected socket. The handshake begins with the next bytes on the wire, so a plain
// exchange must be finished and read to its end first.
StreamResult<void> TlsStream::start_tls(std::string_view host, rt::Deadline deadline,
                                        const TlsOptions& options) {
    if (!impl_ || impl_->fd < 0) return fail(Kind::io, "the connection is closed");
    Impl& im = *impl_;
    ERR_clear_error();
    im.ctx = SSL_CTX_new(TLS_client_method());
    if (!im.ctx) return fail(Kind::tls_setup, openssl_error_text("could not set up TLS"));
    SSL_CTX_set_min_proto_version(im.ctx, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a bad chain or a name mismatch makes SSL_connect() itself fail, so no
    // further check follows a successful handshake.
    SSL_CTX_set_verify(im.ctx, SSL_VERIFY_PEER, nullptr);
    int loaded = options.ca_bundle.empty()
                     ? SSL_CTX_set_default_verify_paths(im.ctx)
                     : SSL_CTX_load_verify_locations(im.ctx, options.ca_bundle.c_str(), nullptr);
    if (loaded != 1)
        return fail(Kind::tls_setup, openssl_error_text("could not load the trusted roots"));
    im.ssl = SSL_new(im.ctx);
    if (!im.ssl) return fail(Kind::tls_setup, openssl_error_text("could not set up TLS"));
    SSL_set_mode(im.ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_fd(im.ssl, im.fd);
    std::string h(host);
    X509_VERIFY_PARAM* param = SSL_get0_param(im.ssl);
    // An address is compared with the certificate's IP entries, a name with its host names. SNI is
    // set for names alone, as it is not defined for address literals. The flag refuses wildcards
    // that cover part of a label, such as "f*".
    if (is_ip_host(h)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, h.c_str(), h.size());
        SSL_set_tlsext_host_name(im.ssl, h.c_str());
    }
    for (;;) {
        // SSL_get_error() also consults this thread's error queue, so an entry left by an earlier
        // call could make a plain retry look like a failure. The read and write loops clear the
        // queue for the same reason.
        ERR_clear_error();
        int ret = SSL_connect(im.ssl);
        if (ret == 1) return {};
        auto again = im.ssl_retry(ret, deadline);
        if (!again) return std::unexpected(again.error());
        if (*again) continue;
        // The verify result is asked first because it names the cause, such as an expired
        // certificate, where the handshake error is more general.
        long verify = SSL_get_verify_result(im.ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return fail(Kind::tls_handshake, std::string("certificate verify failed: ") +
                                                 X509_verify_cert_error_string(verify));
        }
        int e = SSL_get_error(im.ssl, ret);
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return fail(Kind::tls_handshake,
                        errno != 0 ? errno_text(errno) : "the server closed the connection");
        return fail(Kind::tls_handshake, openssl_error_text("handshake failed"));
    }
}

StreamResult<std::size_t> TlsStream::read_some(char* buffer, std::size_t size,
                                               rt::Deadline deadline) {
    if (!impl_ || impl_->fd < 0) return fail(Kind::io, "the connection is closed");
    Impl& im = *impl_;
    // With data already waiting, wait() would not be called at all. This poll with zero timeout
    // lets a cancel through even when the peer keeps sending.
    if (im.wake_fd >= 0) {
        pollfd p{im.wake_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) return fail(Kind::cancelled, "cancelled");
    }
    if (!im.ssl) {
        for (;;) {
            auto n = ::recv(im.fd, buffer, size, 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Kind::io, errno_text(errno));
            if (auto w = im.wait(POLLIN, deadline); !w) return std::unexpected(w.error());
        }
    }
    for (;;) {
        ERR_clear_error();
        std::size_t got = 0;
        // Cleared for the end-of-stream test below, where an errno still at 0 tells a plain end of
        // the connection from a system error.
        errno = 0;
        int ret = SSL_read_ex(im.ssl, buffer, size, &got);
        if (ret == 1) return got;
        int e = SSL_get_error(im.ssl, ret);
        if (e == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
        auto again = im.ssl_retry(ret, deadline);
        if (!again) return std::unexpected(again.error());
        if (*again) continue;
        // A peer that closes without close_notify still ended the stream.
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) return std::size_t{0};
        // OpenSSL can also report a missing close_notify as a protocol error with this reason, so
        // it gives the same 0. Peeking leaves the entry queued for openssl_error_text() in case
        // the reason is another one.
        if (e == SSL_ERROR_SSL &&
            ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return std::size_t{0};
        }
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return fail(Kind::io, errno_text(errno));
        return fail(Kind::io, openssl_error_text("read failed"));
    }
}

StreamResult<void> TlsStream::write_all(std::string_view data, rt::Deadline deadline) {
    if (!impl_ || impl_->fd < 0) return fail(Kind::io, "the connection is closed");
    Impl& im = *impl_;
    // data is the part still to be sent: if send() takes 3 of 10 bytes, the view shrinks to the
    // last 7. Empty input succeeds without touching the socket. A failure does not tell the caller
    // how much had gone out.
    while (!data.empty()) {
        if (!im.ssl) {
            auto n = ::send(im.fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) return fail(Kind::io, "failed to write whole buffer");
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Kind::io, errno_text(errno));
            if (auto w = im.wait(POLLOUT, deadline); !w) return std::unexpected(w.error());
            continue;
        }
        ERR_clear_error();
        std::size_t put = 0;
        // data shrinks on success alone, so a retry passes the same bytes again, as OpenSSL
        // requires of a repeated write.
        int ret = SSL_write_ex(im.ssl, data.data(), data.size(), &put);
        if (ret == 1) {
            if (put == 0) return fail(Kind::io, "failed to write whole buffer");
            data.remove_prefix(put);
            continue;
        }
        auto again = im.ssl_retry(ret, deadline);
        if (!again) return std::unexpected(again.error());
        if (*again) continue;
        int e = SSL_get_error(im.ssl, ret);
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return fail(Kind::io, errno_text(errno));
        return fail(Kind::io, openssl_error_text("write failed"));
    }
    return {};
}

// Tells whether this side holds a socket; a peer that has gone away shows up in a read or write
// instead.
bool TlsStream::is_open() const {
    return impl_ && impl_->fd >= 0;
}
bool TlsStream::is_tls() const {
    return impl_ && impl_->ssl;
}
// Later reads and writes fail with an io error, and a second close does nothing.
void TlsStream::close() {
    impl_.reset();
}

}  // namespace vantrel::net
