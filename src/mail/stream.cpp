/*
 * Carries the bytes of a mail connection and prepares OAuth sign-ins. Connecting gives a plain
 * stream, which can be upgraded to TLS before or after a MailStream wraps it. The MailStream
 * serves lines and counted bytes from one fixed buffer and refills it when it is used up. Network
 * errors become readable texts here, with timeouts reduced to a fixed sentence. The token source
 * is shared by the whole process behind a mutex; the control character helpers keep no state.
 */
#include "mail/stream.hpp"

#include <mutex>

#include "mail/tokens.hpp"
#include "util/encoding.hpp"

namespace vantrel::mail {
namespace {

using Kind = net::StreamError::Kind;

std::string stream_error_text(const net::StreamError& e) {
    if (e.kind == Kind::timeout) return kStoppedResponding;
    return e.message;
}

std::mutex g_token_mu;
AccessTokenSource g_token_source;  // guarded by g_token_mu

}  // namespace

MailStream::MailStream(net::TlsStream stream, MailOptions options)
    : stream_(std::move(stream)), options_(std::move(options)), buffer_(kBufferSize, '\0') {}

// Overwrites the buffer from its start, so callers may refill only once pos_ has reached end_;
// unread bytes would be lost otherwise. A failed read leaves both positions as they were.
MailResult<bool> MailStream::fill(rt::Deadline deadline) {
    auto n = stream_.read_some(buffer_.data(), buffer_.size(), deadline);
    if (!n) return std::unexpected(stream_error_text(n.error()));
    pos_ = 0;
    end_ = *n;
    return *n > 0;
}

MailResult<std::string> MailStream::read_line() {
    // One deadline covers the whole line, however many refills it takes, so a server that trickles
    // single bytes cannot extend it.
    auto deadline = rt::after(options_.io_timeout);
    std::string line;
    for (;;) {
        if (pos_ < end_) {
            std::string_view avail(buffer_.data() + pos_, end_ - pos_);
            auto lf = avail.find('\n');
            std::size_t take = lf == std::string_view::npos ? avail.size() : lf + 1;
            // Tested before the append, so the line never grows past max_line; the count includes
            // the LF.
            if (line.size() + take > options_.max_line) return std::unexpected(kTooMuchData);
            line.append(avail.substr(0, take));
            pos_ += take;
            if (lf != std::string_view::npos) return line;
        }
        auto more = fill(deadline);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            // The end of the stream is an error only when nothing was collected; a partial last
            // line is returned, and the next call then reports the closed connection.
            if (line.empty()) return std::unexpected(kClosedConnection);
            return line;
        }
    }
}

MailResult<std::string> MailStream::read_exact(std::size_t n) {
    auto deadline = rt::after(options_.io_timeout);
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        if (pos_ == end_) {
            auto more = fill(deadline);
            if (!more) return std::unexpected(more.error());
            if (!*more) return std::unexpected("early eof");
        }
        // Takes no more than is still wanted, so bytes beyond n stay buffered for the next read.
        std::size_t take = std::min(n - out.size(), end_ - pos_);
        out.append(buffer_.data() + pos_, take);
        pos_ += take;
    }
    return out;
}

MailResult<void> MailStream::discard(std::size_t n) {
    while (n > 0) {
        if (pos_ == end_) {
            // The deadline is renewed for each refill, unlike in read_exact, so a long skip may
            // outlast io_timeout as long as data keeps coming. From an empty buffer, 20,000 bytes
            // need at least three refills.
            auto more = fill(rt::after(options_.io_timeout));
            if (!more) return std::unexpected(more.error());
            if (!*more) return std::unexpected("early eof");
        }
        std::size_t take = std::min(n, end_ - pos_);
        pos_ += take;
        n -= take;
    }
    return {};
}

MailResult<void> MailStream::write_all(std::string_view data) {
    auto w = stream_.write_all(data, rt::after(options_.io_timeout));
    if (!w) return std::unexpected(stream_error_text(w.error()));
    return {};
}

MailResult<void> MailStream::start_tls(std::string_view host) {
    // The plain stream is handed over and is not restored on failure, so after an error this
    // session can only be dropped.
    auto upgraded = mail_tls_connect(host, std::move(stream_), options_);
    if (!upgraded) return std::unexpected(upgraded.error());
    stream_ = std::move(*upgraded);
    pos_ = end_ = 0;
    return {};
}

MailResult<net::TlsStream> mail_tcp_connect(std::string_view host, std::uint16_t port,
                                            const MailOptions& options) {
    auto s =
        net::TlsStream::connect(host, port, rt::after(options.connect_timeout), options.cancel);
    if (s) return std::move(*s);
    std::string where = "Could not reach " + std::string(host) + ":" + std::to_string(port);
    // A timeout gives the bare sentence; other errors add their own message in parentheses.
    if (s.error().kind == Kind::timeout) return std::unexpected(where);
    return std::unexpected(where + " (" + s.error().message + ")");
}

MailResult<net::TlsStream> mail_tls_connect(std::string_view host, net::TlsStream stream,
                                            const MailOptions& options) {
    // The upgrade happens in place on the stream taken by value, which goes back to the caller
    // only on success; on failure it is destroyed here, and with it the connection.
    auto r = stream.start_tls(host, rt::after(options.io_timeout), {options.ca_bundle});
    if (r) return stream;
    const auto& e = r.error();
    if (e.kind == Kind::timeout) return std::unexpected(kStoppedResponding);
    if (e.kind == Kind::tls_setup) return std::unexpected(e.message);
    return std::unexpected("Secure connection to " + std::string(host) + " failed: " + e.message);
}

void set_access_token_source(AccessTokenSource source) {
    std::lock_guard lock(g_token_mu);
    g_token_source = std::move(source);
}

MailResult<std::optional<std::string>> oauth_token_for_credential(std::string_view credential) {
    constexpr std::string_view kPrefix = "oauth:";
    // Anything that does not parse as a reference is treated as a password, even one that starts
    // with "oauth:" but lacks a second colon or a known provider.
    if (!credential.starts_with(kPrefix)) return std::optional<std::string>{};
    auto rest = credential.substr(kPrefix.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::optional<std::string>{};
    auto provider = parse_mail_provider(rest.substr(0, colon));
    if (!provider) return std::optional<std::string>{};
    AccessTokenSource source;
    {
        // Copied under the lock and called after it is released, so a slow token request does not
        // block other threads, and a source may itself call set_access_token_source without
        // deadlock.
        std::lock_guard lock(g_token_mu);
        source = g_token_source;
    }
    // Only the first colon after the prefix separates, so an account id may contain colons: "a:b"
    // stays whole.
    auto id = rest.substr(colon + 1);
    auto token = source ? source(*provider, id)
                        : mail_access_token(MailAccount{std::string(id), *provider, {}, 0},
                                            TokenPurpose::mail);
    if (!token) return std::unexpected(token.error());
    return std::optional<std::string>(std::move(*token));
}

std::string xoauth2_initial_response(std::string_view user, std::string_view token) {
    std::string raw = "user=";
    raw.append(user)
        .append(
            "\x01"
            "auth=Bearer ")
        .append(token)
        .append("\x01\x01");
    return util::base64_encode(raw);
}

namespace {
// Length of the control character at text[i] (C0, DEL, or C1 as its two UTF-8 bytes), or 0.
std::size_t control_at(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x1f || c == 0x7f) return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
        auto d = static_cast<unsigned char>(text[i + 1]);
        // Only the second byte tells a C1 control from ordinary text: C2 85 is one, while C2 A0,
        // the no-break space, gives 0 and is kept.
        if (d >= 0x80 && d <= 0x9f) return 2;
    }
    return 0;
}
}  // namespace

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (control_at(text, i)) return true;
    }
    return false;
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = control_at(text, i)) {
            // Skips the full length, so a two-byte control does not leave its second byte behind
            // as broken UTF-8.
            i += n;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::string blank_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t n = control_at(text, i)) {
            // One blank per character, not per byte: C2 85 becomes a single blank, while CR LF,
            // being two characters, becomes two.
            out.push_back(' ');
            i += n;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace vantrel::mail
