// The SMTP client: a signed-in session over TLS (port 465 at once, else STARTTLS), single
// commands with their accepted codes, replies, and the dot-stuffed DATA payload.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"
#include "mail/stream.hpp"

namespace vantrel::mail {

struct SmtpReply {
    std::uint16_t code = 0;
    std::string text;  // the lines' texts joined by single spaces, trimmed
};

inline constexpr const char* kNotSmtp = "The server did not answer like an SMTP server";
inline constexpr const char* kUnexpectedData = "Unexpected data from the mail server";
inline constexpr std::string_view kEhloLine = "EHLO quorvane-agent";

// A reply from its lines; kNotSmtp when a line has no three-digit code.
MailResult<SmtpReply> smtp_read_reply(MailStream& session);
// Writes the line and CRLF, reads one reply; a code outside `accepted` fails with
// "{verb} failed ({code} {text})" (the verb AUTH reads "Sign-in").
MailResult<SmtpReply> smtp_command(MailStream& session, std::string_view line,
                                   std::initializer_list<std::uint16_t> accepted);
// Connects, greets, says EHLO, upgrades and signs in (XOAUTH2 for an OAuth reference,
// else PLAIN with the password).
MailResult<MailStream> smtp_connect(const core::EmailServerConfig& config,
                                    std::string_view credential, const MailOptions& options = {});
// The bytes to write after DATA's 354, the terminator included.
std::string smtp_dot_stuff(std::string_view message);
// MAIL FROM, RCPT TO, DATA and the payload on a signed-in session, then QUIT (ignored).
MailResult<void> smtp_send_message(MailStream& session, std::string_view sender,
                                   std::string_view recipient, std::string_view message);

}  // namespace vantrel::mail
