// One connection to a mail server: TCP, TLS, a read buffer, lines and whole writes, each
// within its deadline; and the two sign-in helpers both mail clients share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mail/provider.hpp"
#include "net/tls_stream.hpp"
#include "rt/cancel.hpp"

namespace vantrel::mail {

// Every failure below the commands is one human-readable text.
template <typename T>
using MailResult = std::expected<T, std::string>;

inline constexpr const char* kStoppedResponding = "The mail server stopped responding";
inline constexpr const char* kClosedConnection = "The mail server closed the connection";
inline constexpr const char* kTooMuchData = "The mail server sent too much data";
inline constexpr const char* kReconnectAccount = "Connect this mail account again in Settings";

// Time limits and the few choices tests change; the defaults are the product's.
struct MailOptions {
    std::chrono::milliseconds connect_timeout{20'000};  // lookup and connection together
    std::chrono::milliseconds io_timeout{60'000};       // one line, one write, one handshake
    std::uint16_t implicit_tls_port = 465;              // SMTP port that starts with TLS
    std::string ca_bundle;                              // empty: the system's roots
    std::size_t max_line = 8u << 20;                    // one line
    std::size_t max_command_data = 64u << 20;           // untagged data of one IMAP command
    std::size_t max_reply_lines = 1000;                 // one SMTP reply
    std::optional<rt::CancelToken> cancel;
};

class MailStream {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    MailStream(net::TlsStream stream, MailOptions options);

    // One line with its LF (a last line without LF at the end of the stream as it is).
    MailResult<std::string> read_line();
    // Exactly `n` bytes, all within one deadline.
    MailResult<std::string> read_exact(std::size_t n);
    // Reads and drops `n` bytes, each piece of at most 8,192 bytes within its own deadline.
    MailResult<void> discard(std::size_t n);
    MailResult<void> write_all(std::string_view data);
    // Upgrades the plain stream to TLS; only when no read byte is waiting in the buffer.
    MailResult<void> start_tls(std::string_view host);

    bool has_buffered() const { return pos_ < end_; }
    bool is_tls() const { return stream_.is_tls(); }
    const MailOptions& options() const { return options_; }

  private:
    MailResult<bool> fill(rt::Deadline deadline);  // false at the end of the stream

    net::TlsStream stream_;
    MailOptions options_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// A connected plain TCP stream, or "Could not reach {host}:{port}[ ({error})]".
MailResult<net::TlsStream> mail_tcp_connect(std::string_view host, std::uint16_t port,
                                            const MailOptions& options = {});
// TLS over the connected stream, checked against `host`.
MailResult<net::TlsStream> mail_tls_connect(std::string_view host, net::TlsStream stream,
                                            const MailOptions& options = {});
inline MailResult<std::string> mail_read_line(MailStream& s) {
    return s.read_line();
}
inline MailResult<void> mail_write_all(MailStream& s, std::string_view d) {
    return s.write_all(d);
}

// The OAuth access token of a connected account, or a failure text. Unset, the account's
// mail-purpose token (mail_access_token); tests replace it.
using AccessTokenSource =
    std::function<MailResult<std::string>(MailProvider provider, std::string_view account_id)>;
void set_access_token_source(AccessTokenSource source);

// A credential "oauth:<provider>:<id>" gives its access token (or the failure text); any
// other credential is no reference (the password itself), answered with nullopt.
MailResult<std::optional<std::string>> oauth_token_for_credential(std::string_view credential);
// Base64 of "user=" user ^A "auth=Bearer " token ^A ^A.
std::string xoauth2_initial_response(std::string_view user, std::string_view token);

// Mail's own protocol-text helpers.
bool has_control_char(std::string_view text);  // U+0000-U+001F, U+007F-U+009F
std::string strip_control_chars(std::string_view text);
// Each control character replaced by one blank: a value fit for one line of output.
std::string blank_control_chars(std::string_view text);

}  // namespace vantrel::mail
