/*
 * Builds one base64 text mail from a chat answer and sends it over SMTP. send_email_reply first
 * checks the recipient, the settings and the credential, so a refusal there returns its error text
 * before smtp_connect is called. The thread remembered for the recipient then supplies both the
 * subject and the threading headers. Header values pass through strip_control_chars, except the
 * date, which rfc2822_now produces.
 */
#include "gateway/email/email_reply.hpp"

#include "core/core.hpp"
#include "core/settings.hpp"
#include "gateway/chat_text.hpp"
#include "mail/draft.hpp"
#include "mail/message.hpp"
#include "mail/smtp.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::gateway::email {
namespace {

constexpr const char* kFixedSubject = "Vantrel";
constexpr std::size_t kBodyLine = 76;

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Cleaned before encoding, because a line break hidden inside the base64 would come back when a
// mail reader decodes it. A single byte of 0x80 or above turns the whole subject into an encoded
// word.
std::string encoded_subject(std::string_view subject) {
    std::string clean = strip_control_chars(subject);
    if (is_ascii(clean)) return clean;
    return "=?UTF-8?B?" + util::base64_encode(clean) + "?=";  // one word, never folded
}

// LF becomes CRLF, and a CRLF that was already there stays single.
std::string crlf_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') {
            // Looks at what was written, not at the input, so two LF in a row give two full CRLF
            // pairs. A CR without an LF is copied as it is.
            if (!out.ends_with('\r')) out.push_back('\r');
            out.push_back('\n');
            continue;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

// The result is also the key into the reply-thread table, so the same spelling rule decides
// whether a thread is found.
std::string reply_recipient(std::string_view chat_id) {
    return util::ascii_lower(util::trim(chat_id));
}

std::string reply_subject(const std::optional<mail::ReplyThread>& thread) {
    std::string subject =
        thread ? "Re: " + mail::strip_reply_prefixes(thread->subject) : std::string(kFixedSubject);
    // A thread whose subject is empty or only prefixes leaves just "Re: " here.
    if (util::trim(subject) == "Re:") subject = "Re: " + std::string(kFixedSubject);
    return subject;
}

std::string build_reply_message(const ReplyMail& r) {
    std::string out;
    out += "From: Vantrel <" + strip_control_chars(r.own_address) + ">\r\n";
    out += "To: <" + strip_control_chars(r.recipient) + ">\r\n";
    out += "Subject: " + encoded_subject(reply_subject(r.thread)) + "\r\n";
    out += "Date: " + r.date + "\r\n";
    out += "Message-ID: " + strip_control_chars(r.message_id) + "\r\n";
    // Without an id there is nothing to point at, so both threading headers are left out while the
    // subject still comes from the thread.
    if (r.thread && !r.thread->message_id.empty()) {
        const auto& t = *r.thread;
        out += "In-Reply-To: " + strip_control_chars(t.message_id) + "\r\n";
        // The chain grows by the mail being answered: references "a b" and message id "c" give "a
        // b c".
        std::string refs = t.references.empty() ? t.message_id : t.references + " " + t.message_id;
        out += "References: " + strip_control_chars(refs) + "\r\n";
    }
    out +=
        "Auto-Submitted: auto-replied\r\n"
        "X-Auto-Response-Suppress: All\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n";
    // Line ends are settled before encoding, since base64 hides them from the mail transport. The
    // encoded text is then cut at 76 characters, the MIME limit: 100 characters give lines of 76
    // and 24.
    std::string body = util::base64_encode(crlf_text(r.text));
    for (std::size_t at = 0; at < body.size(); at += kBodyLine) {
        out.append(body, at, kBodyLine);
        out += "\r\n";
    }
    return out;
}

std::string new_reply_message_id() {
    return "<" + util::uuid_v4() + "@quorvane-agent>";
}

std::expected<void, std::string> send_email_reply(core::Core& core, std::string_view chat_id,
                                                  std::string_view text,
                                                  const EmailReplyOptions& options) {
    std::string recipient = reply_recipient(chat_id);
    if (!mail::is_valid_email(recipient)) return std::unexpected(kInvalidEmailAddress);
    auto settings = core::load_settings(core);
    if (!settings) return std::unexpected(settings.error().message);
    // The same cleaning the loop applies: the own address goes into MAIL FROM, so it must
    // be a checked address, and port 0 means the default here too.
    auto config = mail::normalize_email_config(settings->email_server);
    if (!config) return std::unexpected(config.error());
    auto credential = mail::email_credentials(*config);
    if (!credential) return std::unexpected(credential.error());

    std::optional<mail::ReplyThread> thread;
    auto& table = options.threads ? *options.threads : mail::email_reply_threads();
    // The entry is copied and the lock let go before any SMTP traffic. If the lock fails, the mail
    // still goes out, only without a thread.
    if (auto locked = table.lock()) {
        if (auto it = (*locked)->find(recipient); it != (*locked)->end()) thread = it->second;
    }

    ReplyMail reply{config->address,   recipient,           std::move(thread),
                    std::string(text), mail::rfc2822_now(), new_reply_message_id()};
    std::string message = build_reply_message(reply);

    auto session = mail::smtp_connect(*config, *credential, options.mail);
    if (!session) return std::unexpected(session.error());
    return mail::smtp_send_message(*session, config->address, recipient, message);
}

}  // namespace vantrel::gateway::email
