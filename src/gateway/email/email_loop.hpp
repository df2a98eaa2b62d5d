// The e-mail gateway's receiving side: one IMAP session on the mailbox, a poll of the
// INBOX after every pause, and each new authenticated, non-automatic mail handed to the
// chat handler as a direct chat with its sender.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/inbound.hpp"
#include "gateway/loop_host.hpp"
#include "mail/mailbox.hpp"
#include "mail/message.hpp"
#include "mail/stream.hpp"
#include "rt/cancel.hpp"

namespace vantrel::gateway::email {

inline constexpr const char* kPlatform = "email";

// The product's pace; tests shorten it.
struct EmailLoopTimings {
    std::chrono::milliseconds pause{20'000};       // between the end of a poll and the next
    std::chrono::milliseconds first_retry{2'000};  // first wait after a failure of a run
    std::chrono::milliseconds max_retry{120'000};  // the waits double up to this
    std::size_t mails_per_poll = 20;
    std::size_t bytes_per_mail = 1'048'576;
};

struct EmailLoopOptions {
    EmailLoopTimings timings;
    mail::MailOptions mail;  // time limits and trusted roots of the IMAP session
    // Waits `d` or until `stop` fires; false when the stop came first. Default rt::sleep_for.
    std::function<bool(std::chrono::milliseconds d, const rt::CancelToken& stop)> wait;
    // The reply-thread table; null: the process-wide one.
    core::Locked<mail::ReplyThreads>* threads = nullptr;
};

// Where the loop stands in the INBOX; lives as long as the run, never saved.
struct MailboxCursor {
    std::uint64_t uidvalidity = 0;
    std::uint64_t last_uid = 0;
};

// The cursor after a session read (uidvalidity, uidnext): kept while the UIDVALIDITY is
// the same, else just after the newest mail.
MailboxCursor next_cursor(const std::optional<MailboxCursor>& cursor, std::uint64_t uidvalidity,
                          std::uint64_t uidnext);
// The UIDs of a search answer above last_uid, ascending, at most `limit` of them.
std::vector<std::uint64_t> uids_to_take(std::vector<std::uint64_t> found, std::uint64_t last_uid,
                                        std::size_t limit);

// The text the chat handler gets for a mail.
std::string email_chat_text(const mail::ParsedMail& mail);

// The text a turn gets of an accepted mail: the chat text, and after it `fetch_note` when
// only the start of the mail was fetched. A turn takes at most run::kMaxPromptChars
// characters: a longer text is cut to fit, with a note saying so. A chat command stays as
// it is.
std::string email_turn_text(std::string chat_text, std::string_view fetch_note);

enum class MailVerdict { accept, notice, drop };
// Whether a parsed mail is handed on, only reported (an unverified sender the user would
// wonder about), or dropped without a word. `sender_known` is asked only when it matters.
MailVerdict decide_mail(const mail::ParsedMail& mail, std::string_view chat_text,
                        std::string_view own_address,
                        const std::function<bool(std::string_view)>& sender_known);
// "Ignored a message from {address}: its sender could not be verified (...)."
std::string unverified_notice(std::string_view address);

// The chat handler's record of an accepted mail.
InboundChatMessage inbound_from_mail(const mail::ParsedMail& mail, std::string chat_text,
                                     std::uint64_t uid);

// Runs one run of the gateway until its stop fires or the mailbox refuses the sign-in;
// always ends with host.unregister("email", run_id). Blocks its task.
void email_loop(const core::CoreRef& core, std::string credential, std::uint64_t run_id,
                rt::CancelToken stop, LoopHost& host, const EmailLoopOptions& options = {});

}  // namespace vantrel::gateway::email
