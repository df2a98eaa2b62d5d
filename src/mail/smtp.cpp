/*
 * Speaks the client side of SMTP over a MailStream, from connection to delivery of one message.
 * Connecting yields a session that is already encrypted and signed in, and sending takes that
 * session and ends it with QUIT. Both go through the same command step, which writes a line, reads
 * one whole reply and turns an unexpected code into an error text. Replies must be read in step
 * with the commands, because the session keeps its unread bytes between calls.
 */
#include "mail/smtp.hpp"

#include <algorithm>

#include "util/encoding.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mail {
namespace {

std::string failed(std::string_view verb, const SmtpReply& r) {
    return std::string(verb) + " failed (" + std::to_string(r.code) + " " + r.text + ")";
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Joins the lines of a reply until one has no '-' after its code. "250-mx" then "250 SIZE" gives
// code 250 and text "mx SIZE"; the code kept is the last line's.
MailResult<SmtpReply> smtp_read_reply(MailStream& session) {
    SmtpReply reply;
    std::string collected;
    for (std::size_t lines = 0;; ++lines) {
        // Checked before the read, so a reply of exactly max_reply_lines lines still passes and a
        // server that keeps sending continuation lines cannot hold the loop forever.
        if (lines >= session.options().max_reply_lines) return std::unexpected(kTooMuchData);
        auto raw = session.read_line();
        if (!raw) return std::unexpected(raw.error());
        std::string line = util::utf8_lossy(*raw);
        // Trailing blanks go too, so "250 " shrinks to the bare "250", which the checks below
        // accept as a final line without text.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                                 line.back() == '\t'))
            line.pop_back();
        if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
            return std::unexpected(kNotSmtp);
        reply.code = static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 +
                                                (line[2] - '0'));
        if (line.size() > 4) collected.append(line, 4);
        collected.push_back(' ');
        // The size test comes first because a bare three-digit line has no fourth character to
        // look at.
        if (line.size() < 4 || line[3] != '-') break;
    }
    reply.text = std::string(util::trim(collected));
    return reply;
}

MailResult<SmtpReply> smtp_command(MailStream& session, std::string_view line,
                                   std::initializer_list<std::uint16_t> accepted) {
    std::string out(line);
    out += "\r\n";
    if (auto w = session.write_all(out); !w) return std::unexpected(w.error());
    auto reply = smtp_read_reply(session);
    if (!reply) return reply;
    if (std::find(accepted.begin(), accepted.end(), reply->code) != accepted.end()) return reply;
    // The error names only the first word of the command: "MAIL FROM:<a@b>" answered by 550 reads
    // "MAIL failed (550 ...)". The arguments stay out of the text, which for AUTH PLAIN means the
    // encoded password.
    auto trimmed = util::trim(line);
    std::string_view verb = trimmed.substr(0, trimmed.find_first_of(" \t"));
    return std::unexpected(failed(verb == "AUTH" ? "Sign-in" : verb, *reply));
}

MailResult<MailStream> smtp_connect(const core::EmailServerConfig& config,
                                    std::string_view credential, const MailOptions& options) {
    auto tcp = mail_tcp_connect(config.smtp_host, config.smtp_port, options);
    if (!tcp) return std::unexpected(tcp.error());
    // The configured port alone decides the mode: on the implicit port the handshake precedes the
    // greeting, on any other the greeting comes in plain text and STARTTLS must succeed before the
    // sign-in.
    bool implicit = config.smtp_port == options.implicit_tls_port;
    if (implicit) {
        auto tls = mail_tls_connect(config.smtp_host, std::move(*tcp), options);
        if (!tls) return std::unexpected(tls.error());
        tcp = std::move(tls);
    }
    MailStream session(std::move(*tcp), options);

    auto greeting = smtp_read_reply(session);
    if (!greeting) return std::unexpected(greeting.error());
    if (greeting->code != 220)
        return std::unexpected("The mail server refused the connection (" +
                               std::to_string(greeting->code) + ")");
    if (auto r = smtp_command(session, kEhloLine, {250}); !r) return std::unexpected(r.error());
    if (!implicit) {
        if (auto r = smtp_command(session, "STARTTLS", {220}); !r)
            return std::unexpected(r.error());
        // Bytes after the 220 came before TLS: never read them as if they were protected.
        if (session.has_buffered()) return std::unexpected(kUnexpectedData);
        if (auto t = session.start_tls(config.smtp_host); !t) return std::unexpected(t.error());
        // EHLO is repeated because SMTP starts over after the TLS handshake, and what the server
        // announced in plain text no longer counts.
        if (auto r = smtp_command(session, kEhloLine, {250}); !r) return std::unexpected(r.error());
    }

    // Three outcomes: a failure to get the token ends the connection attempt, a token selects
    // XOAUTH2, and an empty optional means the credential is itself the password.
    auto token = oauth_token_for_credential(credential);
    if (!token) return std::unexpected(token.error());
    if (*token) {
        std::string line =
            "AUTH XOAUTH2 " + xoauth2_initial_response(config.address, **token) + "\r\n";
        // Written directly rather than through smtp_command, since a 334 here needs another answer
        // before the server gives its final verdict.
        if (auto w = session.write_all(line); !w) return std::unexpected(w.error());
        auto reply = smtp_read_reply(session);
        if (!reply) return std::unexpected(reply.error());
        if (reply->code == 235) return session;
        if (reply->code == 334) {
            // With XOAUTH2 a 334 carries the error details; the empty line acknowledges them, and
            // the reply that follows supplies the code and text of the failure.
            if (auto w = session.write_all("\r\n"); !w) return std::unexpected(w.error());
            reply = smtp_read_reply(session);
            if (!reply) return std::unexpected(reply.error());
        }
        return std::unexpected(failed("Sign-in", *reply));
    }
    const std::string& user = config.username.empty() ? config.address : config.username;
    std::string plain;
    // PLAIN is NUL, user, NUL, password: "ann" and "pw" make 7 bytes before base64. The empty part
    // before the first NUL leaves the authorization identity to the server. The NULs are pushed
    // singly because a C string literal would end at them.
    plain.push_back('\0');
    plain.append(user);
    plain.push_back('\0');
    plain.append(credential);
    if (auto r = smtp_command(session, "AUTH PLAIN " + util::base64_encode(plain), {235}); !r)
        return std::unexpected(r.error());
    return session;
}

// Doubles a dot that starts a line, so that no line of the message can be taken for the lone dot
// that ends DATA. "a\r\n.b" becomes "a\r\n..b\r\n.\r\n"; an empty message becomes "\r\n.\r\n".
std::string smtp_dot_stuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + 8);
    std::size_t pos = 0;
    while (pos < message.size()) {
        auto end = message.find("\r\n", pos);
        std::size_t next = end == std::string_view::npos ? message.size() : end + 2;
        if (message[pos] == '.') out.push_back('.');
        out.append(message.substr(pos, next - pos));
        pos = next;
    }
    // The closing dot must stand on a line of its own, so a message without a final CRLF gets one,
    // and one that has it gains no extra blank line.
    if (!out.ends_with("\r\n")) out.append("\r\n");
    out.append(".\r\n");
    return out;
}

MailResult<void> smtp_send_message(MailStream& session, std::string_view sender,
                                   std::string_view recipient, std::string_view message) {
    if (auto r = smtp_command(session, "MAIL FROM:<" + std::string(sender) + ">", {250}); !r)
        return std::unexpected(r.error());
    // 251 also counts as success: the server accepts the recipient and will forward the message.
    if (auto r = smtp_command(session, "RCPT TO:<" + std::string(recipient) + ">", {250, 251}); !r)
        return std::unexpected(r.error());
    if (auto r = smtp_command(session, "DATA", {354}); !r) return std::unexpected(r.error());
    if (auto w = session.write_all(smtp_dot_stuff(message)); !w) return std::unexpected(w.error());
    auto reply = smtp_read_reply(session);
    if (!reply) return std::unexpected(reply.error());
    // This 250 is the point where the server takes over the message. QUIT's outcome is dropped
    // after it, since an error there would report a delivered message as failed.
    if (reply->code != 250) return std::unexpected(failed("Sending", *reply));
    (void)smtp_command(session, "QUIT", {221});
    return {};
}

}  // namespace vantrel::mail
