/*
 * Polls an IMAP mailbox and hands authenticated mails to the host as chat messages. Run carries
 * one gateway run: start() loads the settings once, run() opens sessions with growing waits
 * between them, and session() logs in, places the cursor and then alternates polls, pauses and
 * NOOPs. Each fetched mail is turned into text and judged by decide_mail, which drops it, raises a
 * notice in the status or accepts it. The cursor belongs to the Run, not to a session, so mails
 * that arrive during an outage are picked up after the reconnect. The functions after Run hold the
 * rules that need no connection.
 */
#include "gateway/email/email_loop.hpp"

#include <algorithm>
#include <variant>

#include "core/core.hpp"
#include "core/settings.hpp"
#include "mail/imap.hpp"
#include "mail/mail_tools.hpp"
#include "run/run_message.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::gateway::email {
namespace {

using Status = core::GatewayStatus;

// How one session ended.
struct Retry {};
// Ends the run and shows the text as its error, whereas Retry leads to a wait and a new session.
struct Fatal {
    std::string text;
};
struct Stopped {};
using SessionEnd = std::variant<Retry, Fatal, Stopped>;

// host_, options_ and threads_ are references and must outlive the run. The thread table is the
// one given in the options, or else the shared one from the mail code.
class Run {
  public:
    Run(const core::CoreRef& core, std::string credential, std::uint64_t run_id,
        rt::CancelToken stop, LoopHost& host, const EmailLoopOptions& options)
        : core_(core),
          credential_(std::move(credential)),
          run_id_(run_id),
          stop_(std::move(stop)),
          host_(host),
          options_(options),
          threads_(options.threads ? *options.threads : mail::email_reply_threads()) {}

    // Returns when start() fails, a session ends as Fatal or Stopped, or a stop cuts a wait short;
    // each of these unregisters the run. The wait doubles up to max_retry: a first_retry of 5 s
    // with a maximum of 30 s gives 5, 10, 20, 30, 30.
    void run() {
        if (!start()) return end();
        auto retry = options_.timings.first_retry;
        for (;;) {
            SessionEnd how = session();
            if (auto* fatal = std::get_if<Fatal>(&how)) {
                report(false, fatal->text);
                return end();
            }
            if (std::holds_alternative<Stopped>(how)) return end();
            if (!wait(retry)) return end();
            retry = std::min(retry * 2, options_.timings.max_retry);
        }
    }

  private:
    // Reads and cleans the mailbox settings once for the whole run.
    bool start() {
        auto settings = core::load_settings(*core_);
        if (!settings) {
            publish(Status{kPlatform, false, std::nullopt, settings.error().message});
            return false;
        }
        auto config = mail::normalize_email_config(settings->email_server);
        if (!config) {
            publish(Status{kPlatform, false, std::nullopt, config.error()});
            return false;
        }
        config_ = std::move(*config);
        return true;
    }

    void end() { host_.unregister(kPlatform, run_id_); }

    // A fired stop publishes nothing: stop_gateway has published the stopped state, and a
    // newer run may own the status by now.
    void publish(Status status) {
        if (stop_.cancelled()) return;
        host_.publish(run_id_, std::move(status));
    }
    void report(bool running, std::optional<std::string> error) {
        publish(Status{kPlatform, running, config_.address, std::move(error)});
    }

    // True only when the whole time passed and no stop came, so callers can treat false as the
    // stop. options_.wait, when set, replaces the real sleep.
    bool wait(std::chrono::milliseconds d) {
        if (stop_.cancelled()) return false;
        bool full = options_.wait ? options_.wait(d, stop_) : rt::sleep_for(d, stop_);
        return full && !stop_.cancelled();
    }

    // Runs until something ends it. After each blocking step up to the mailbox state the stop is
    // tested before the result, so a step that failed during a stop ends as Stopped, not as Retry
    // or Fatal.
    SessionEnd session() {
        std::optional<mail::ImapSession> s;
        {
            // Only the connection itself is cut short by a stop: once the session exists it
            // must still be able to say LOGOUT.
            rt::CancelToken io;
            // Passes the stop on to the connection's own token only while `cut` exists, that is
            // until the end of this block.
            auto cut = stop_.on_cancel([io] { io.cancel(); });
            mail::MailOptions o = options_.mail;
            o.cancel = io;
            auto connected = mail::imap_connect(config_.imap_host, config_.imap_port, o);
            if (stop_.cancelled()) return Stopped{};
            if (!connected) return Retry{};
            s.emplace(std::move(*connected));
        }
        auto login = mail::email_login(*s, config_, credential_);
        if (stop_.cancelled()) return logout(*s, login.has_value());
        // Any login error ends the run, unlike the other failures here: the credential stays the
        // same for the whole run.
        if (!login) return Fatal{login.error()};
        auto state = mail::email_mailbox_state(*s);
        if (stop_.cancelled()) return logout(*s, true);
        if (!state) return Retry{};
        // Must come before the first poll, which dereferences the cursor.
        cursor_ = next_cursor(cursor_, state->first, state->second);
        report(true, std::nullopt);

        for (;;) {
            if (!poll(*s, state->first)) return Retry{};
            if (!wait(options_.timings.pause)) return logout(*s, true);
            // Gives the server a chance to announce new mail before the next search, and shows a
            // dead connection.
            if (!mail::imap_command(*s, "NOOP")) return Retry{};
        }
    }

    Stopped logout(mail::ImapSession& s, bool signed_in) {
        if (signed_in) (void)mail::imap_command(s, "LOGOUT");
        return Stopped{};
    }

    // False when a command failed (a retry).
    bool poll(mail::ImapSession& s, std::uint64_t uidvalidity) {
        // Asks for everything above the cursor: with last_uid 100 the search is "101:*". Mails
        // beyond mails_per_poll stay above the cursor and are found by the next poll.
        auto found =
            mail::imap_command(s, "UID SEARCH UID " + std::to_string(cursor_->last_uid + 1) + ":*");
        if (!found) return false;
        const std::size_t size = options_.timings.bytes_per_mail;
        for (std::uint64_t uid : uids_to_take(mail::imap_search_uids(*found), cursor_->last_uid,
                                              options_.timings.mails_per_poll)) {
            // The size tells whether the mail is longer than what is fetched of it.
            auto fetched = mail::imap_command(s, "UID FETCH " + std::to_string(uid) +
                                                     " (RFC822.SIZE BODY.PEEK[]<0." +
                                                     std::to_string(size) + ">)");
            // The cursor has not moved yet, so a mail whose fetch failed is asked for again in the
            // next session, as long as UIDVALIDITY stays the same.
            if (!fetched) return false;
            // Taken once per run, whatever its handling does.
            cursor_->last_uid = uid;
            cursor_->uidvalidity = uidvalidity;
            const auto whole = mail::fetched_message_size(*fetched);
            // The first response with a literal is taken as the mail; responses without one are
            // passed over, and the loop ends after one mail.
            for (auto& r : *fetched) {
                if (r.literals.empty()) continue;
                std::string& raw = r.literals.front();
                if (raw.size() > size) raw.resize(size);
                // Without the size, a literal as long as the limit is taken as cut.
                const bool cut = whole ? *whole > raw.size() : raw.size() >= size;
                handle(raw, uid,
                       cut ? mail::message_longer_note(raw.size(), whole) : std::string());
                break;
            }
        }
        return true;
    }

    // `note`: said to the agent after the text of a mail that was read only in part.
    void handle(std::string_view raw, std::uint64_t uid, std::string_view note) {
        mail::ParsedMail parsed = mail::parse_mail_message(raw);
        std::string text = email_chat_text(parsed);
        auto known = [this](std::string_view address) {
            // A failed lookup counts as not allowed.
            auto allowed = host_.is_allowed(kPlatform, address);
            return allowed && *allowed;
        };
        switch (decide_mail(parsed, text, config_.address, known)) {
            case MailVerdict::drop:
                return;
            case MailVerdict::notice:
                // The run stays shown as running; the notice only fills the status text.
                return report(true, unverified_notice(parsed.from_address));
            case MailVerdict::accept:
                break;
        }
        // An unusable table only costs the reply its threading.
        if (auto table = threads_.lock())
            (**table)[parsed.from_address] =
                mail::ReplyThread{parsed.subject, parsed.message_id, parsed.references};
        // Handed on after the thread entry is stored, so a quick reply already finds it. The table
        // keeps one entry per address, that of the latest accepted mail.
        host_.hand_on(inbound_from_mail(parsed, email_turn_text(std::move(text), note), uid));
    }

    core::CoreRef core_;
    std::string credential_;
    std::uint64_t run_id_;
    rt::CancelToken stop_;
    LoopHost& host_;
    const EmailLoopOptions& options_;
    core::Locked<mail::ReplyThreads>& threads_;
    core::EmailServerConfig config_;
    // Empty until a session has read the mailbox state, then kept across reconnects.
    std::optional<MailboxCursor> cursor_;
};

bool is_blank(std::string_view s) {
    return util::trim(s).empty();
}

}  // namespace

// A first session starts behind the mails already there: with UIDNEXT 101 last_uid becomes 100,
// and the next mail to arrive is the first one taken. A changed UIDVALIDITY makes old UIDs
// meaningless, so the cursor is placed afresh in the same way. A uidnext of 0 gives 0 instead of
// wrapping around.
MailboxCursor next_cursor(const std::optional<MailboxCursor>& cursor, std::uint64_t uidvalidity,
                          std::uint64_t uidnext) {
    if (cursor && cursor->uidvalidity == uidvalidity) return *cursor;
    return MailboxCursor{uidvalidity, uidnext == 0 ? 0 : uidnext - 1};
}

// Found {12, 10, 11, 11} with last_uid 10 and limit 5 gives {11, 12}. The ascending order is
// needed because the caller raises the cursor with each UID: if the limit kept the higher ones,
// the lower ones would be lost.
std::vector<std::uint64_t> uids_to_take(std::vector<std::uint64_t> found, std::uint64_t last_uid,
                                        std::size_t limit) {
    // "n:*" also matches the highest UID when that is below n.
    std::erase_if(found, [&](std::uint64_t uid) { return uid <= last_uid; });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found.size() > limit) found.resize(limit);
    return found;
}

// Only the first non-blank line of the body can make it a command, and that line then stands
// alone, without subject or the rest. Otherwise the subject goes on top: "Hello" with the body
// "Hi" gives "Hello\n\nHi".
std::string email_chat_text(const mail::ParsedMail& mail) {
    std::string_view text = mail.text;
    std::size_t pos = 0;
    // The bound includes text.size() so that an empty rest still counts as a line; after the last
    // line pos is size + 1, which ends the loop.
    while (pos <= text.size()) {
        auto lf = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view t = util::trim(line);
        if (t.empty()) continue;
        if (t.starts_with('/')) return std::string(t);  // a chat command, whatever else is there
        break;
    }
    std::string subject = mail::strip_reply_prefixes(mail.subject);
    if (subject.empty()) return mail.text;
    // A command in the subject drops the body, so a signature does not end up in its argument.
    if (subject.starts_with('/') || mail.text.empty()) return subject;
    return subject + "\n\n" + mail.text;
}

// Commands pass unchanged and without the note. A text that is too long with its note loses its
// end, and the cut note replaces the fetch note. With a limit of 1000 and a cut note of 60
// characters, 940 characters are kept and the note names 940.
std::string email_turn_text(std::string chat_text, std::string_view fetch_note) {
    if (chat_text.starts_with('/')) return chat_text;
    const std::size_t limit = run::kMaxPromptChars;
    if (util::utf8_count(chat_text) + util::utf8_count(fetch_note) <= limit)
        return chat_text + std::string(fetch_note);
    // Fewer digits can only shorten the note: what is kept and its note stay within the limit.
    const std::size_t keep = limit - util::utf8_count(mail::message_cut_note(limit));
    return std::string(util::utf8_cut_chars(chat_text, keep)) + mail::message_cut_note(keep);
}

// The first test breaks mail loops: the mailbox's own mails and automatic ones are dropped before
// anything else. An unauthenticated mail is not accepted even from a known address, since its
// sender may be forged; it raises a notice only for a pairing attempt or a known sender.
// Acceptance does not consult sender_known, so it says nothing about whether the sender is
// allowed.
MailVerdict decide_mail(const mail::ParsedMail& mail, std::string_view chat_text,
                        std::string_view own_address,
                        const std::function<bool(std::string_view)>& sender_known) {
    const std::string& from = mail.from_address;
    if (from.empty() || from == own_address || mail.automatic) return MailVerdict::drop;
    if (mail.authenticated) return is_blank(chat_text) ? MailVerdict::drop : MailVerdict::accept;
    if (chat_text.starts_with("/pair") || sender_known(from)) return MailVerdict::notice;
    return MailVerdict::drop;
}

std::string unverified_notice(std::string_view address) {
    return "Ignored a message from " + std::string(address) +
           ": its sender could not be verified (no DMARC/DKIM/SPF pass from the mail server).";
}

// The sender's address serves as chat id, so mails from one address share a chat whatever their
// subject. A mail without a Message-ID gets one from its UID, such as "uid-57".
InboundChatMessage inbound_from_mail(const mail::ParsedMail& mail, std::string chat_text,
                                     std::uint64_t uid) {
    InboundChatMessage m;
    m.platform = kPlatform;
    m.chat_id = mail.from_address;
    m.title = mail.from_name.empty() ? mail.from_address
                                     : mail.from_name + " <" + mail.from_address + ">";
    m.user_id = mail.from_address;
    m.sender_name = mail.from_address;
    m.text = std::move(chat_text);
    m.message_id = mail.message_id.empty() ? "uid-" + std::to_string(uid) : mail.message_id;
    m.is_direct = true;
    return m;
}

// Blocks until the run has ended, which is why Run can keep references to host and options.
void email_loop(const core::CoreRef& core, std::string credential, std::uint64_t run_id,
                rt::CancelToken stop, LoopHost& host, const EmailLoopOptions& options) {
    Run(core, std::move(credential), run_id, std::move(stop), host, options).run();
}

}  // namespace vantrel::gateway::email
