// A client TCP stream that can be upgraded to TLS: every connect, handshake, read and
// write waits in poll() on its own deadline and on a cancel signal, never longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rt/cancel.hpp"

namespace vantrel::net {

struct StreamError {
    enum class Kind {
        timeout,        // the deadline passed
        cancelled,      // the cancel token fired
        resolve,        // the name gave no address (message: the resolver's text)
        connect,        // no address accepted (message: the last error's text)
        tls_setup,      // the TLS client could not be made
        tls_handshake,  // certificate, name or protocol failure
        io,             // a read or write failed
    };
    Kind kind;
    std::string message;
};

template <typename T>
using StreamResult = std::expected<T, StreamError>;

struct TlsOptions {
    // PEM file of trusted roots; empty: the system's (OpenSSL's default paths, which
    // honour SSL_CERT_FILE and SSL_CERT_DIR).
    std::string ca_bundle;
};

class TlsStream {
  public:
    TlsStream();
    ~TlsStream();
    TlsStream(TlsStream&&) noexcept;
    TlsStream& operator=(TlsStream&&) noexcept;

    // Resolves `host` and tries its addresses in turn; the lookup and every attempt
    // together end at `deadline`. The stream starts plain.
    static StreamResult<TlsStream> connect(std::string_view host, std::uint16_t port,
                                           rt::Deadline deadline,
                                           std::optional<rt::CancelToken> cancel = {});

    // Upgrades the plain stream: the certificate must chain to the trusted roots and match
    // `host` (a name, or an IP address literal; the name also goes out as SNI).
    StreamResult<void> start_tls(std::string_view host, rt::Deadline deadline,
                                 const TlsOptions& options = {});

    // Reads what is there, at most `size` bytes, waiting for at least one; 0 at the end
    // of the stream.
    StreamResult<std::size_t> read_some(char* buffer, std::size_t size, rt::Deadline deadline);
    // Writes every byte or fails; a peer that takes no byte at all fails as an I/O error.
    StreamResult<void> write_all(std::string_view data, rt::Deadline deadline);

    bool is_open() const;
    bool is_tls() const;
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::net
