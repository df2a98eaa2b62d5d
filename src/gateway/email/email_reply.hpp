// The e-mail gateway's answers: one plain-text mail per text, threaded under the
// correspondent's last handled mail and marked as an automatic reply.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/locked.hpp"
#include "mail/mailbox.hpp"
#include "mail/stream.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::gateway::email {

inline constexpr const char* kInvalidEmailAddress = "Invalid email address";

// The chat id trimmed and ASCII lower-cased.
std::string reply_recipient(std::string_view chat_id);
// "Re: <subject without prefixes>", "Vantrel" without a thread, "Re: Vantrel" for an empty one.
std::string reply_subject(const std::optional<mail::ReplyThread>& thread);

struct ReplyMail {
    std::string own_address;
    std::string recipient;
    std::optional<mail::ReplyThread> thread;
    std::string text;
    std::string date;        // RFC 2822, local offset
    std::string message_id;  // "<uuid@quorvane-agent>"
};
// Header block and base64 body, CRLF throughout.
std::string build_reply_message(const ReplyMail& reply);
// "<" + a new v4 UUID + "@quorvane-agent>"
std::string new_reply_message_id();

struct EmailReplyOptions {
    mail::MailOptions mail;
    core::Locked<mail::ReplyThreads>* threads = nullptr;  // null: the process-wide table
};

// Sends the text to the correspondent of an e-mail chat over the mailbox's SMTP server.
std::expected<void, std::string> send_email_reply(core::Core& core, std::string_view chat_id,
                                                  std::string_view text,
                                                  const EmailReplyOptions& options = {});

}  // namespace vantrel::gateway::email
