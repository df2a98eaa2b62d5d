// The e-mail gateway against real servers: dovecot (IMAP over TLS, behind a relay that can
// refuse, hold or cut connections) and the aiosmtpd peer on STARTTLS. The loop runs with
// short timings and a recording host; the end-to-end tests drive the bot commands over the
// real registry and chat handler.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "email_fixture.hpp"
#include "gateway/chat_turn.hpp"
#include "gateway/email/email_gateway.hpp"
#include "gateway/registry.hpp"
#include "mail/mail_tools.hpp"
#include "peers/dovecot.hpp"
#include "peers/smtp_peer.hpp"
#include "run/run_message.hpp"
#include "util/encoding.hpp"
#include "util/utf8.hpp"

namespace vantrel::gateway::email {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::DovecotPeer;
using test::SmtpPeer;
using testing::count_of;
using testing::eventually;
using testing::mail_from_owner;
using testing::RecordingHost;
using testing::TcpRelay;
using testing::TestMailbox;
using ms = std::chrono::milliseconds;

constexpr const char* kAgent = "agent@example.test";
constexpr const char* kOwner = "owner@example.test";

// A verified mail from the owner; the tests that need another sender or verdict set those fields
// themselves.
mail::ParsedMail parsed(std::string subject, std::string text) {
    mail::ParsedMail m;
    m.from_address = kOwner;
    m.subject = std::move(subject);
    m.text = std::move(text);
    m.authenticated = true;
    return m;
}

// Text that can't be decoded becomes a question mark, so the comparison fails with a readable
// value instead of an access to an empty result.
std::string decode(const std::string& b64) {
    auto bytes = util::base64_decode(b64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "?";
}

// The messages the SMTP peer took: envelope and the whole text.
struct Received {
    std::string from;
    std::vector<std::string> to;
    std::string text;
};
// The peer's record also has entries without a message, which are skipped. The list is built anew
// on each call, so a polling test sees mail that has arrived since.
std::vector<Received> received(const SmtpPeer& smtp) {
    std::vector<Received> out;
    for (const auto& e : smtp.entries())
        if (e.contains("message"))
            out.push_back({e["from"], e["to"].get<std::vector<std::string>>(),
                           decode(e["message"].get<std::string>())});
    return out;
}

// Splits the part before the blank line at CRLF. The last header has no CRLF left, so its end is
// the end of the text, and pos then lies 2 past it, which stops the loop. A folded header would
// count as several lines.
std::vector<std::string> header_lines(const std::string& message) {
    std::vector<std::string> lines;
    std::string head = message.substr(0, message.find("\r\n\r\n"));
    for (std::size_t pos = 0; pos <= head.size();) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        lines.push_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The message must contain the blank line; its four characters are skipped.
std::string body_of(const std::string& message) {
    return message.substr(message.find("\r\n\r\n") + 4);
}

// Takes out the line breaks that wrap the Base64 before decoding, so the result doesn't depend on
// the line length.
std::string joined_body(const std::string& message) {
    std::string b64;
    for (char c : body_of(message))
        if (c != '\r' && c != '\n') b64.push_back(c);
    return decode(b64);
}

// ---- Pure rules ----

TEST(EmailLoopText, ChatTextTable) {
    // Reply and forward prefixes go in any case and number. A command counts when it is the
    // subject or the first line of the text that isn't blank, and then stands alone. Otherwise the
    // subject, a blank line and the text are joined, and an empty part leaves no gap.
    struct Case {
        std::string subject, text, chat;
    } cases[] = {
        {"Plans for Monday", "\n  /new  \nand more", "/new"},
        {"Re: Fwd: Weekly plan", "Looks good", "Weekly plan\n\nLooks good"},
        {"/status", "", "/status"},
        {"Re: /approve", "thanks", "/approve"},  // a command subject wins over the body
        {"", "just text", "just text"},
        {"RE: aw:", "", ""},
        {"Hi", "first\n/not a command", "Hi\n\nfirst\n/not a command"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(email_chat_text(parsed(c.subject, c.text)), c.chat) << c.subject;
}

TEST(EmailLoopText, DecisionTable) {
    // Stands in for the allow list with one known address, so a row's verdict depends on the row
    // alone.
    auto known = [](std::string_view a) { return a == "friend@example.test"; };
    struct Case {
        std::string from;
        bool authenticated, automatic;
        std::string chat;
        MailVerdict verdict;
    } cases[] = {
        {kOwner, true, false, "hello", MailVerdict::accept},
        {kOwner, true, false, "  \n ", MailVerdict::drop},
        {kOwner, true, true, "hello", MailVerdict::drop},
        {kAgent, true, false, "hello", MailVerdict::drop},
        {"", true, false, "hello", MailVerdict::drop},
        {"friend@example.test", false, false, "hello", MailVerdict::notice},
        {"stranger@example.test", false, false, "/pair 123456", MailVerdict::notice},
        {"stranger@example.test", false, false, "hello", MailVerdict::drop},
        {"stranger@example.test", false, true, "/pair 123456", MailVerdict::drop},
        {kAgent, false, false, "/pair 123456", MailVerdict::drop},
        {"", false, false, "/pair 123456", MailVerdict::drop},
    };
    for (const auto& c : cases) {
        mail::ParsedMail m;
        m.from_address = c.from;
        m.authenticated = c.authenticated;
        m.automatic = c.automatic;
        // A verified mail is accepted if it has text. An unverified one gets a notice if its
        // sender is known or it asks to pair, and is dropped silently otherwise. Automatic mail,
        // our own address and an empty sender are dropped in both groups.
        EXPECT_EQ(decide_mail(m, c.chat, kAgent, known), c.verdict) << c.from << " " << c.chat;
    }
    // This text ends up in the status a user sees, so its wording is pinned in full.
    EXPECT_EQ(unverified_notice(kOwner),
              "Ignored a message from owner@example.test: its sender could not be verified (no "
              "DMARC/DKIM/SPF pass from the mail server).");
}

TEST(EmailLoopText, CursorAndUids) {
    // Without a stored cursor the old mail is skipped: the next UID is 501, so everything up to
    // 500 counts as handled. A next UID of 0 must give 0 and not wrap below it.
    EXPECT_EQ(next_cursor(std::nullopt, 7, 501).last_uid, 500u);
    EXPECT_EQ(next_cursor(std::nullopt, 7, 0).last_uid, 0u);
    EXPECT_EQ(next_cursor(MailboxCursor{7, 3}, 7, 501).last_uid, 3u);  // catches up
    // A new UIDVALIDITY makes the stored UID 3 meaningless, so the cursor starts again just below
    // the next UID: 12 gives 11.
    auto renewed = next_cursor(MailboxCursor{7, 3}, 8, 12);
    EXPECT_EQ(renewed.uidvalidity, 8u);
    EXPECT_EQ(renewed.last_uid, 11u);

    EXPECT_TRUE(uids_to_take({500}, 500, 20).empty());  // "501:*" also gives the highest
    // The server's answer may be unordered. UID 2 is at the cursor and drops out; the others come
    // back ascending.
    EXPECT_EQ(uids_to_take({9, 3, 5, 2}, 2, 20), (std::vector<std::uint64_t>{3, 5, 9}));
    std::vector<std::uint64_t> many;
    // Fed in descending order, so a limit applied before sorting would take 45 to 26. The lowest
    // twenty have to come first, or the cursor would pass over mail not yet taken.
    for (std::uint64_t u = 45; u >= 1; --u) many.push_back(u);
    auto first = uids_to_take(many, 0, 20);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first.front(), 1u);
    EXPECT_EQ(first.back(), 20u);
}

TEST(EmailLoopText, InboundRecord) {
    mail::ParsedMail m = parsed("Hi", "text");
    m.from_name = "Owner Name";
    // The sender's address serves as chat, user and sender name; the display name appears in the
    // title alone. UID 812 stands in for the missing Message-ID.
    auto in = inbound_from_mail(m, "chat", 812);
    EXPECT_EQ(in.platform, "email");
    EXPECT_EQ(in.chat_id, kOwner);
    EXPECT_EQ(in.user_id, kOwner);
    EXPECT_EQ(in.sender_name, kOwner);
    EXPECT_EQ(in.title, "Owner Name <owner@example.test>");
    EXPECT_EQ(in.message_id, "uid-812");
    EXPECT_EQ(in.text, "chat");
    EXPECT_TRUE(in.is_direct);
    // Without a display name the title falls back to the bare address, and a Message-ID takes the
    // place of the UID.
    m.from_name.clear();
    m.message_id = "<a@x.test>";
    in = inbound_from_mail(m, "chat", 812);
    EXPECT_EQ(in.title, kOwner);
    EXPECT_EQ(in.message_id, "<a@x.test>");
}

// Date and Message-ID are fixed here, so the built message depends on the thread and the text
// alone and can be compared exactly.
ReplyMail reply_to(std::optional<mail::ReplyThread> thread, std::string text = "hi") {
    return ReplyMail{kAgent,
                     kOwner,
                     std::move(thread),
                     std::move(text),
                     "Thu, 17 Dec 2026 09:00:00 +0100",
                     "<id@quorvane-agent>"};
}

TEST(EmailReplyText, SubjectTable) {
    // Prefixes are stripped before one Re: is put in front, so replies don't pile them up. A
    // thread whose subject is empty after stripping still counts as a reply, hence Re: Vantrel,
    // while no thread at all gives plain Vantrel.
    struct Case {
        std::optional<std::string> thread_subject;
        std::string subject;
    } cases[] = {
        {std::nullopt, "Vantrel"}, {"Re: Re: Hello", "Re: Hello"}, {"Hello", "Re: Hello"},
        {"", "Re: Vantrel"},       {"fwd:", "Re: Vantrel"},        {"Fwd: AW: x", "Re: x"},
    };
    for (const auto& c : cases) {
        std::optional<mail::ReplyThread> t;
        if (c.thread_subject) t = mail::ReplyThread{*c.thread_subject, "<m@x.test>", ""};
        EXPECT_EQ(reply_subject(t), c.subject) << c.thread_subject.value_or("(none)");
    }
    // Trimmed and in lower case, this is the form under which the thread table is keyed.
    EXPECT_EQ(reply_recipient("  Owner@Example.TEST \t"), kOwner);
}

TEST(EmailReplyText, ThreadHeaders) {
    struct Case {
        std::string message_id, references;
        std::vector<std::string> lines;  // In-Reply-To and References, when present
    } cases[] = {
        {"<c@x.test>", "", {"In-Reply-To: <c@x.test>", "References: <c@x.test>"}},
        {"<c@x.test>",
         "<a@x.test> <b@x.test>",
         {"In-Reply-To: <c@x.test>", "References: <a@x.test> <b@x.test> <c@x.test>"}},
        {"", "<a@x.test>", {}},
        {"<c@x.\r\ntest>\t",
         "<a@\nx.test>",
         {"In-Reply-To: <c@x.test>", "References: <a@x.test> <c@x.test>"}},
    };
    // The answered mail's id goes to the end of the earlier references. Without an id neither
    // header is written, even when references exist. Line breaks inside the ids are taken out, so
    // each header stays on one line.
    for (const auto& c : cases) {
        auto lines = header_lines(build_reply_message(
            reply_to(mail::ReplyThread{"He\tllo\r\n", c.message_id, c.references})));
        std::vector<std::string> threading;
        for (const auto& l : lines)
            if (l.starts_with("In-Reply-To:") || l.starts_with("References:"))
                threading.push_back(l);
        EXPECT_EQ(threading, c.lines) << c.message_id;
        // The thread's subject held a tab and a line break as well; both are gone and the word is
        // whole again.
        EXPECT_EQ(lines[2], "Subject: Re: Hello");
    }
    // Our own address and the recipient lose their control characters too.
    auto r = reply_to(std::nullopt);
    // With the line breaks removed the whole value stays inside the From line. The count of 10,
    // the same as for a plain message without a thread, shows that no header was added.
    r.own_address = "agent@exa\r\nBcc: x@y.test\r\nmple.test";
    auto lines = header_lines(build_reply_message(r));
    EXPECT_EQ(lines[0], "From: Vantrel <agent@exaBcc: x@y.testmple.test>");
    EXPECT_EQ(lines.size(), 10u);
}

TEST(EmailReplyText, SubjectEncodingAndBodyLines) {
    std::string long_ascii(120, 's');
    auto lines = header_lines(build_reply_message(reply_to(mail::ReplyThread{long_ascii, "", ""})));
    // A long ASCII subject is neither folded nor encoded; it goes out as one line.
    EXPECT_EQ(lines[2], "Subject: Re: " + long_ascii);
    lines = header_lines(build_reply_message(reply_to(mail::ReplyThread{"Grüße", "", ""})));
    // A character outside ASCII puts the whole subject, prefix included, into one encoded word.
    EXPECT_EQ(lines[2], "Subject: =?UTF-8?B?" + util::base64_encode("Re: Grüße") + "?=");

    EXPECT_EQ(body_of(build_reply_message(reply_to(std::nullopt, "a\nb"))),
              body_of(build_reply_message(reply_to(std::nullopt, "a\r\nb"))));
    // Line ends are brought to CRLF before the encoding, so both spellings of a break give the
    // same body.
    EXPECT_EQ(body_of(build_reply_message(reply_to(std::nullopt, "a\nb"))),
              util::base64_encode("a\r\nb") + "\r\n");
    // 75 bytes once in CRLF form: 100 base64 characters.
    std::string text = std::string(36, 'x') + "\n" + std::string(37, 'y');
    // The 100 characters are wrapped at 76. The body is then 76 + 2 + 24 + 2 = 104 long, and
    // taking off the first line and both breaks, 104 - 76 - 4, leaves 24.
    std::string body = body_of(build_reply_message(reply_to(std::nullopt, text)));
    auto first = body.find("\r\n");
    EXPECT_EQ(first, 76u);
    EXPECT_EQ(body.size() - first - 4, 24u);
    EXPECT_TRUE(body.ends_with("\r\n"));
    EXPECT_EQ(joined_body(build_reply_message(reply_to(std::nullopt, text))),
              std::string(36, 'x') + "\r\n" + std::string(37, 'y'));

    // An empty text adds nothing after the blank line, not even a line break.
    std::string empty = build_reply_message(reply_to(std::nullopt, ""));
    EXPECT_TRUE(empty.ends_with("Content-Transfer-Encoding: base64\r\n\r\n")) << empty;
}

// ---- The loop against dovecot ----

class EmailLoop : public ::testing::Test {
  protected:
    // Reappears in the host's record as email:7.
    static constexpr std::uint64_t kRunId = 7;
    // Must differ from each retry wait, since the value alone tells a pause between polls from a
    // retry: those waits are 2, 4, 8, 16, 32, 64 and 120 ms.
    static constexpr ms kPause{20};
    DovecotPeer imap;
    // Declared after imap, because its start value asks imap for the port.
    TcpRelay relay{imap.port()};
    test_support::RunFixture fx;
    RecordingHost host;
    rt::CancelToken stop;
    core::Locked<mail::ReplyThreads> threads;
    EmailLoopOptions options;
    std::thread loop;

    std::mutex mu;
    std::vector<ms> waits;                               // guarded by mu
    // Runs on the loop's thread inside a wait, so the loop stands still while a test changes the
    // mailbox or the relay.
    std::function<void(std::size_t nth, ms d)> on_wait;  // set before start()

    void SetUp() override {
        auto saved = core::update_settings(*fx.core, [&](core::AppConfig& c) -> Status {
            c.email_server.address = kAgent;
            c.email_server.imap_host = c.email_server.smtp_host = "127.0.0.1";
            // The loop reaches dovecot through the relay, while the tests' own sessions go to
            // dovecot directly.
            c.email_server.imap_port = relay.port();
            c.email_server.smtp_port = 25;
            return {};
        });
        ASSERT_TRUE(saved);
        // In order: the pause between polls, the first retry wait, the cap of the retry waits, the
        // mails taken per poll, and the bytes read of one mail.
        options.timings = EmailLoopTimings{kPause, ms(2), ms(120), 20, 1'048'576};
        options.mail = testing::test_mail_options();
        options.threads = &threads;
        // Records the wait, runs the test's step and then really waits, so a stop still ends the
        // wait early.
        options.wait = [this](ms d, const rt::CancelToken& t) {
            std::size_t nth;
            {
                std::lock_guard lock(mu);
                waits.push_back(d);
                nth = waits.size();
            }
            try {
                // Called after mu is released: a step that used wait_count() or retry_waits()
                // would otherwise lock the mutex twice.
                if (on_wait) on_wait(nth, d);
            } catch (const std::exception& e) {  // a failing step of the test ends the run
                ADD_FAILURE() << e.what();
                // An exception that left the loop's thread would end the process. It becomes a
                // test failure here, and the stop keeps the loop from running on against a
                // half-prepared mailbox.
                stop.cancel();
            }
            return rt::sleep_for(d, t);
        };
    }
    void TearDown() override { finish(); }

    // Assign on_wait before this call, as the loop reads it without a lock. The credential is
    // captured by value, since the thread outlives the parameter.
    void start(std::string credential = "app-pass-1") {
        loop = std::thread(
            [this, credential] { email_loop(fx.core, credential, kRunId, stop, host, options); });
    }
    // Can be called again: the stop stays set and a joined thread is skipped, so TearDown does no
    // harm after a test that finished itself. After the join the recorded data no longer changes.
    void finish() {
        stop.cancel();
        if (loop.joinable()) loop.join();
    }
    // Leaves the pauses out by their length, which works because no retry wait equals kPause.
    std::vector<ms> retry_waits() {
        std::lock_guard lock(mu);
        std::vector<ms> out;
        for (ms d : waits)
            if (d != kPause) out.push_back(d);
        return out;
    }
    std::size_t wait_count() {
        std::lock_guard lock(mu);
        return waits.size();
    }
    int running_reports() {
        int n = 0;
        // Counts statuses that equal the running one in each field, so a running status with a
        // notice is not included.
        for (const auto& s : host.statuses())
            n += s == core::GatewayStatus{"email", true, std::string(kAgent), std::nullopt};
        return n;
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& m : host.messages()) out.push_back(m.message_id);
        return out;
    }
};

// Both ends are included. Subject, body and Message-ID carry the same number, so a mail can be
// recognised by any of them.
std::vector<std::string> numbered(const std::string& tag, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back(mail_from_owner(tag + " " + std::to_string(i), "body " + std::to_string(i),
                                      "<" + tag + std::to_string(i) + "@example.test>"));
    return out;
}
// Builds the ids exactly as numbered() does; the two have to be changed together.
std::vector<std::string> numbered_ids(const std::string& tag, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back("<" + tag + std::to_string(i) + "@example.test>");
    return out;
}

TEST_F(EmailLoop, OldMailSkippedThenTwentyAPollInUidOrder) {
    TestMailbox box(imap.port());
    // Gives the UIDs 1 to 500, all there before the loop signs in for the first time.
    box.append(numbered("old", 1, 500));
    // Filled on the loop's thread without a lock; the test reads it after finish() has joined that
    // thread.
    std::vector<std::size_t> handled_at_pause;
    on_wait = [&](std::size_t, ms d) {
        if (d != kPause) return;
        handled_at_pause.push_back(host.message_count());
        // Added once the first poll is over, so the cursor already stands at 500 and the new mails
        // are 501 to 545.
        if (handled_at_pause.size() == 1) box.append(numbered("new", 1, 45));
    };
    start();
    // A wait is counted before its step runs, so five waits mean that the steps of the first four
    // are complete.
    ASSERT_TRUE(eventually([&] { return wait_count() >= 5; })) << "no pauses";
    finish();
    // The first poll searched "501:*", was answered with UID 500 and took nothing.
    EXPECT_EQ(std::vector<std::size_t>(handled_at_pause.begin(), handled_at_pause.begin() + 4),
              (std::vector<std::size_t>{0, 20, 40, 45}));
    EXPECT_EQ(ids(), numbered_ids("new", 1, 45));
    // Index 6 is the seventh new mail, which ties the order to the content and not to the ids
    // alone.
    EXPECT_EQ(host.messages()[6].text, "new 7\n\nbody 7");
    EXPECT_EQ(running_reports(), 1);
    EXPECT_TRUE(retry_waits().empty());
    // Stopped in a session: LOGOUT, no status of its own, the run's entry removed.
    EXPECT_TRUE(eventually([&] { return count_of(imap.log(), "Logged out") == 1; }, 3s));
    EXPECT_EQ(host.statuses().size(), 1u);
    EXPECT_EQ(host.unregistered(), std::vector<std::string>{"email:7"});
    // Reading must leave the mails unread for the owner's own mail program.
    for (const auto& line : box.flags()) EXPECT_EQ(line.find("\\Seen"), std::string::npos) << line;
}

TEST_F(EmailLoop, ReconnectCatchesUpUnlessUidvalidityChanged) {
    // Optional so that the session can be closed and opened again while the mailbox is renumbered.
    std::optional<TestMailbox> box(std::in_place, imap.port());
    auto disconnects = [&] { return count_of(imap.log(), "Disconnected: Connection closed"); };
    std::atomic<int> pauses = 0;  // the loop's thread counts, the test reads
    on_wait = [&](std::size_t, ms d) {
        if (d != kPause) return;
        ++pauses;
        // The UIDVALIDITY is the same after this cut, so the loop goes on from its cursor and
        // finds both mails.
        if (pauses == 1) {  // mail during a dropped connection, same mailbox
            box->append(numbered("a", 1, 2));
            relay.cut();
        } else if (pauses == 2) {  // the INBOX renumbered while nobody had it open
            int before = disconnects();
            box.reset();
            relay.cut();
            // Waits for two sessions to end, the test's and the loop's. Files removed while
            // dovecot still had the mailbox open could be written back from its memory.
            ASSERT_TRUE(eventually([&] { return disconnects() >= before + 2; }));
            // Removes the UID list and the indexes but not the mails, so dovecot numbers them anew
            // under another UIDVALIDITY.
            for (const auto& e : std::filesystem::directory_iterator(imap.maildir()))
                if (e.path().filename().string().starts_with("dovecot.index") ||
                    e.path().filename() == "dovecot-uidlist")
                    std::filesystem::remove(e.path());
            box.emplace(imap.port());
            // These arrive before the loop is back, so they lie below the fresh cursor and are
            // skipped as old mail.
            box->append(numbered("b", 1, 2));
        } else if (pauses == 3) {
            // Arrives after the loop has seen the new numbering and is therefore taken.
            box->append(numbered("c", 1, 1));
        }
    };
    start();
    ASSERT_TRUE(eventually([&] { return host.message_count() >= 3 && pauses >= 4; }));
    finish();
    auto expected = numbered_ids("a", 1, 2);
    expected.push_back("<c1@example.test>");
    EXPECT_EQ(ids(), expected);
    // One report per sign-in: the first and one after each of the two cuts.
    EXPECT_EQ(running_reports(), 3);
    // The second outage waits 4 ms and not 2, so a session that worked in between did not reset
    // the doubling.
    EXPECT_EQ(retry_waits(), (std::vector<ms>{ms(2), ms(4)}));
}

TEST_F(EmailLoop, RetryWaitsDoubleToTheCapAndAreNeverReset) {
    relay.refuse(true);
    std::atomic<bool> cut_done{false};
    // Eight refused attempts give 2, 4, 8, 16, 32, 64, 120 and 120 ms. The ninth signs in and
    // reaches a pause, where the relay cuts and refuses again. The retry wait after that is the
    // last: the stop comes in it.
    on_wait = [&](std::size_t nth, ms d) {
        if (d == kPause) {
            relay.refuse(true);
            relay.cut();
            cut_done = true;
        } else if (nth == 8) {
            relay.refuse(false);  // the ninth attempt gets through
        } else if (cut_done) {
            stop.cancel();  // a stop in a retry wait
        }
    };
    start();
    // Joins without finish(), as the stop comes from the step above and the loop has to end by
    // itself.
    loop.join();
    // Doubling 64 gives 128, which the cap makes 120. The last entry belongs to the outage after
    // the good session and is still at the cap.
    EXPECT_EQ(retry_waits(), (std::vector<ms>{ms(2), ms(4), ms(8), ms(16), ms(32), ms(64), ms(120),
                                              ms(120), ms(120)}));
    EXPECT_EQ(running_reports(), 1);
    EXPECT_EQ(host.statuses().size(), 1u);
    EXPECT_EQ(host.unregistered(), std::vector<std::string>{"email:7"});
    // The session was cut and not ended by the loop, so there was no connection left on which to
    // log out.
    EXPECT_EQ(count_of(imap.log(), "Logged out"), 0);
}

TEST_F(EmailLoop, StopWhileConnectingPublishesNothing) {
    // The connection is accepted but no byte passes, so the loop is stuck in the middle of
    // connecting when the stop comes.
    relay.hold(true);
    start();
    ASSERT_TRUE(eventually([&] { return relay.accepted() == 1; }));
    stop.cancel();
    loop.join();  // the held connection is given up at once
    relay.hold(false);
    EXPECT_TRUE(host.statuses().empty());
    EXPECT_EQ(host.unregistered(), std::vector<std::string>{"email:7"});
    // The cancelled attempt is not treated as a failure: it leads to no retry wait.
    EXPECT_EQ(wait_count(), 0u);
}

TEST_F(EmailLoop, FiltersRecordsThreadsAndHandsOn) {
    TestMailbox box(imap.port());
    // Known but unverified, which is the combination that earns a notice; the stranger below is
    // neither known nor verified.
    host.allow("friend@example.test");
    const std::string unverified = "Authentication-Results: mx.example.test; spf=fail\r\n";
    on_wait = [&](std::size_t nth, ms) {
        // Waits for the first poll to be over; mail that was there before it would be skipped as
        // old.
        if (nth != 1) return;
        box.append({
            mail_from_owner("Re: Fwd: Weekly plan", "Looks good", "<w@example.test>",
                            "References: <r1@example.test>\r\nAuthentication-Results: "
                            "mx.example.test; dmarc=pass header.from=example.test\r\n"),
            "From: friend@example.test\r\nSubject: hello\r\n" + unverified + "\r\nhi\r\n",
            "From: stranger@example.test\r\nSubject: hello\r\n" + unverified + "\r\nhi\r\n",
            mail_from_owner("Re: Weekly plan", "/status"),  // no Message-ID: UID 4
        });
    };
    start();
    // The second wait follows the poll that handled the batch, so the notice has been published as
    // well by then.
    ASSERT_TRUE(eventually([&] { return host.message_count() == 2 && wait_count() >= 2; }));
    finish();
    auto in = host.messages();
    EXPECT_EQ(in[0].text, "Weekly plan\n\nLooks good");
    EXPECT_EQ(in[0].title, "Owner <owner@example.test>");
    EXPECT_EQ(in[0].message_id, "<w@example.test>");
    EXPECT_EQ(in[1].text, "/status");
    EXPECT_EQ(in[1].message_id, "uid-4");
    // The friend's mail is reported, the stranger's is not, and the notice stays.
    auto statuses = host.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1], (core::GatewayStatus{"email", true, std::string(kAgent),
                                                unverified_notice("friend@example.test")}));
    // One entry per sender, from its latest handed-on mail.
    auto table = threads.lock();
    ASSERT_TRUE(table);
    ASSERT_EQ((*table)->size(), 1u);
    const auto& t = (*table)->at(kOwner);
    // The later mail replaced the whole entry. It had no Message-ID, so the field is empty instead
    // of keeping the one from the first mail.
    EXPECT_EQ(t.subject, "Re: Weekly plan");
    EXPECT_EQ(t.message_id, "");
}

// The sender and the text are those a mail program shows: an angle address in a quoted string
// after the sender's is display text, a list that opens with an empty group gives its first
// mailbox, and comments or a quote inside a token in Content-Type and
// Content-Transfer-Encoding choose no other part and leave the body decoded. A quote in an
// encoded word opens no quoted string, so the comment after it hides the sender's address
// from nobody; blanks and a comment beside the '@' are no part of the address.
TEST_F(EmailLoop, SenderAndTextAsMailProgramsShowThem) {
    TestMailbox box(imap.port());
    host.allow(kOwner);
    // Names the domain the verdict is for. It has to match the sender found in the mail, so a
    // wrongly read From line would also show as an unverified mail.
    auto verified = [](const std::string& domain) {
        return "Authentication-Results: mx.example.test; dmarc=pass header.from=" + domain + "\r\n";
    };
    // A reader that split the header at each semicolon would take the boundary inside the comment
    // for the real one.
    const std::string decoy =
        "Content-Type: multipart/mixed; x=1 (see; boundary=fake); boundary=real\r\n";
    // Opens with a line that fits the misread boundary, so a wrong choice would return the fake
    // part's text instead of failing quietly.
    const std::string parts =
        "--fake)\r\nContent-Type: text/plain\r\n\r\nthe fake part\r\n--real\r\n"
        "Content-Type: text/plain;(c) charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64 (encoded)\r\n\r\nY2Fmw6kgb2s=\r\n--real--";
    on_wait = [&](std::size_t nth, ms) {
        if (nth != 1) return;
        box.append({
            "From: \"Owner\" <mallory@evil.test> \"<owner@example.test>\"\r\nSubject: hi\r\n" +
                verified("evil.test") + "\r\nfrom mallory\r\n",
            "From: Empty:;, Owner <owner@example.test>\r\nSubject: hi\r\n" +
                verified("example.test") + "\r\nfrom the owner\r\n",
            mail_from_owner("comment", parts, "<c@example.test>", verified("example.test") + decoy),
            mail_from_owner("quote",
                            "--fake\"\r\n\r\nthe fake part\r\n--real\r\n\r\nthe real "
                            "part\r\n--real--",
                            "<q@example.test>",
                            verified("example.test") +
                                "Content-Type: multipart/mixed; x=ab\"c; boundary=fake\"; "
                                "boundary=real\r\n"),
            "From: =?utf-8?q?\"?= (<owner@example.test> \") <mallory@evil.test>\r\n"
            "Subject: hi\r\n" +
                verified("evil.test") + "\r\nfrom mallory again\r\n",
            "From: Owner <owner (home) @ example.test>\r\nSubject: hi\r\n" +
                verified("example.test") + "\r\nfrom home\r\n",
        });
    };
    start();
    // All six are handed on, since each verdict matches its real sender; the checks below go by
    // their order in the batch.
    ASSERT_TRUE(eventually([&] { return host.message_count() == 6 && wait_count() >= 2; }));
    finish();
    auto in = host.messages();
    // Both the sender and the title must name the first address; the quoted one after it must not
    // leak into either.
    EXPECT_EQ(in[0].user_id, "mallory@evil.test");
    EXPECT_EQ(in[0].title, "Owner <mallory@evil.test>");
    EXPECT_EQ(in[1].user_id, kOwner);
    EXPECT_EQ(in[1].text, "hi\n\nfrom the owner");
    EXPECT_EQ(in[2].text, "comment\n\ncafé ok");
    EXPECT_EQ(in[3].text, "quote\n\nthe real part");
    EXPECT_EQ(in[4].user_id, "mallory@evil.test");
    EXPECT_EQ(in[5].user_id, kOwner);
    EXPECT_EQ(in[5].text, "hi\n\nfrom home");
    // Nothing was taken for an unverified mail of the owner's.
    for (const auto& s : host.statuses()) EXPECT_EQ(s.error, std::nullopt);
}

TEST_F(EmailLoop, PoisonedThreadTableStillHandsOn) {
    TestMailbox box(imap.port());
    // Done before the start, so the loop's first attempt to record a thread already meets the
    // poisoned lock. The mail has to be handed on all the same.
    threads.poison();
    on_wait = [&](std::size_t nth, ms) {
        if (nth == 1) box.append({mail_from_owner("Hi", "there", "<p@example.test>")});
    };
    start();
    ASSERT_TRUE(eventually([&] { return host.message_count() == 1; }));
    EXPECT_EQ(host.messages()[0].text, "Hi\n\nthere");
}

// A long mail reaches the agent like a short one, read from its first mebibyte, with a note
// that it was longer: a 2.4 MB Base64 text body, wherever the limit cuts its lines, as much
// of it as a turn takes; a short text before a big attachment, whole; a chat command in a
// long mail stays the command alone.
TEST_F(EmailLoop, LongMailsReachTheAgentWithTheirTextAndANote) {
    TestMailbox box(imap.port());
    const std::string verified =
        "Authentication-Results: mx.example.test; dmarc=pass header.from=example.test\r\n";
    // Wraps at 76 characters as mail programs do, so the read limit falls somewhere inside the
    // wrapped lines.
    auto base64_lines = [](const std::string& data) {
        const std::string b64 = util::base64_encode(data);
        std::string lines;
        for (std::size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\r\n";
        return lines;
    };
    std::string notes;
    // Numbered lines make each stretch of the text different, so a gap or a repeat after the cut
    // would be noticed. Base64 turns 1.8 MB into 2.4 MB.
    for (int i = 0; notes.size() < 1'800'000; ++i)
        notes += "Note " + std::to_string(i) + " of the week, written down.\n";
    const std::string notes_mail =
        mail_from_owner("my notes", base64_lines(notes), "<notes@example.test>",
                        verified +
                            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: base64\r\n");
    // Makes sure the mail really is longer than the 1'048'576 bytes the loop reads of it; a
    // shorter one would prove nothing.
    ASSERT_GT(notes_mail.size(), 2'400'000u);
    const std::string attached_mail = mail_from_owner(
        "Photos",
        "--M\r\nContent-Type: text/plain\r\n\r\nThe photos of Sunday.\r\n--M\r\n"
        "Content-Type: image/jpeg\r\nContent-Disposition: attachment; filename=a.jpg\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
            base64_lines(std::string(1'500'000, '\xff')) + "--M--",
        "<photos@example.test>",
        verified + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=M\r\n");
    // The command is followed by lines of 100 bytes up to 3 MiB, so the mail is cut while its
    // command is whole.
    std::string plain = "/new\r\n";
    while (plain.size() < 3u << 20) plain += std::string(98, 'x') + "\r\n";
    const std::string command_mail = mail_from_owner("Re: anything", plain);
    on_wait = [&](std::size_t nth, ms) {
        if (nth == 1) box.append({notes_mail, attached_mail, command_mail});
    };
    start();
    // A minute instead of the usual ten seconds, for the megabytes that are appended and fetched.
    ASSERT_TRUE(eventually([&] { return host.message_count() == 3; }, 60s));
    const auto in = host.messages();  // a copy

    const std::string& text = in[0].text;
    ASSERT_TRUE(text.starts_with("my notes\n\nNote 0 of the week, written down.\nNote 1 "))
        << text.substr(0, 200);
    // The kept part is what a turn takes less the length of the note, measured with a sample count
    // of 100'000. The note in the text then names the number actually kept.
    const std::size_t chars =
        run::kMaxPromptChars - util::utf8_count(mail::message_cut_note(100'000));
    ASSERT_TRUE(text.ends_with(mail::message_cut_note(chars))) << text.substr(text.size() - 300);
    EXPECT_LE(util::utf8_count(text), run::kMaxPromptChars);
    // The subject "my notes" and the blank line take 10 characters, so the rest must be an
    // unbroken start of the notes. They are plain ASCII, so characters and bytes agree.
    EXPECT_TRUE(notes.starts_with(text.substr(10, chars - 10)));  // after the subject

    // The short text survives whole although the attachment is cut off; the note names the bytes
    // read and the full size of the mail.
    EXPECT_EQ(in[1].text, "Photos\n\nThe photos of Sunday." +
                              mail::message_longer_note(1'048'576, attached_mail.size()));
    EXPECT_EQ(in[2].text, "/new");
}

// The text a turn gets: the chat text with its note, cut to what a turn takes when longer.
TEST(EmailLoopText, TurnTextFitsATurn) {
    const std::string note = mail::message_longer_note(1'048'576, 2'000'000);
    EXPECT_EQ(email_turn_text("Hi", ""), "Hi");
    EXPECT_EQ(email_turn_text("Hi", note), "Hi" + note);
    EXPECT_EQ(email_turn_text("/new", note), "/new");
    // The longest text that still leaves room for the note; at exactly this length nothing is cut.
    const std::size_t fits = run::kMaxPromptChars - util::utf8_count(note);
    EXPECT_EQ(email_turn_text(std::string(fits, 'a'), note), std::string(fits, 'a') + note);
    // One character more: cut, on a character's boundary, with the note of what was kept.
    std::string long_text;
    // The loop includes fits, which makes one character too many. Each takes two bytes, so a limit
    // counted in bytes would cut at another place.
    for (std::size_t i = 0; i <= fits; ++i) long_text += "\xc3\xa9";
    const std::string cut = email_turn_text(long_text, note);
    const std::size_t kept =
        run::kMaxPromptChars - util::utf8_count(mail::message_cut_note(100'000));
    // The cut note takes the place of the one about the long mail; the text doesn't carry both.
    EXPECT_EQ(cut,
              std::string(util::utf8_cut_chars(long_text, kept)) + mail::message_cut_note(kept));
    EXPECT_LE(util::utf8_count(cut), run::kMaxPromptChars);
}

// ---- Replies through the SMTP peer ----

class EmailReply : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    // Replaces the system's secret store by one in memory, so the tests neither read nor change
    // real passwords.
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();
    core::Locked<mail::ReplyThreads> threads;
    EmailReplyOptions options;

    // May be called again within a test to change the address or the port. The password is set
    // separately, since one test needs it missing.
    void configure(std::uint16_t smtp_port, std::string address = kAgent) {
        ASSERT_TRUE(core::update_settings(*fx.core, [&](core::AppConfig& c) -> Status {
            c.email_server.address = address;
            c.email_server.imap_host = c.email_server.smtp_host = "127.0.0.1";
            c.email_server.smtp_port = smtp_port;
            return {};
        }));
        options.mail = testing::test_mail_options();
        options.threads = &threads;
    }
};

TEST_F(EmailReply, ThreadedReplyOverStartTls) {
    SmtpPeer smtp(SmtpPeer::Mode::starttls);
    configure(smtp.port());
    core::set_secret(mail::kEmailPasswordSecret, "app-pass-1");
    (**threads.lock())[kOwner] = mail::ReplyThread{"Re: Re: Grüße aus Köln", "<m3@example.test>",
                                                   "<m1@example.test> <m2@example.test>"};
    // The blanks and capitals in the chat id must not matter: the thread is stored under the
    // lower-case address and still found.
    auto sent = send_email_reply(*fx.core, "  Owner@Example.TEST ", "Hallo\nzweite Zeile", options);
    ASSERT_TRUE(sent) << sent.error();

    auto got = received(smtp);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, kAgent);
    EXPECT_EQ(got[0].to, std::vector<std::string>{kOwner});
    auto lines = header_lines(got[0].text);
    // Ten headers are in every reply of these tests; the thread adds In-Reply-To and References.
    ASSERT_EQ(lines.size(), 12u) << got[0].text;
    EXPECT_EQ(lines[0], "From: Vantrel <agent@example.test>");
    EXPECT_EQ(lines[1], "To: <owner@example.test>");
    // The repeated prefix has been reduced to one before the subject was encoded.
    EXPECT_EQ(lines[2], "Subject: =?UTF-8?B?" + util::base64_encode("Re: Grüße aus Köln") + "?=");
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(R"(Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{1,2} [A-Z][a-z]{2} \d{4} )"
                             R"(\d\d:\d\d:\d\d [+-]\d{4})")))
        << lines[3];
    // The fixed 4 and the group 89ab are the version and variant digits of a random UUID.
    EXPECT_TRUE(std::regex_match(
        lines[4],
        std::regex(R"(Message-ID: <[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-)"
                   R"([0-9a-f]{12}@quorvane-agent>)")))
        << lines[4];
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 5, lines.end()),
        (std::vector<std::string>{
            "In-Reply-To: <m3@example.test>",
            "References: <m1@example.test> <m2@example.test> <m3@example.test>",
            "Auto-Submitted: auto-replied", "X-Auto-Response-Suppress: All", "MIME-Version: 1.0",
            "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64"}));
    EXPECT_EQ(joined_body(got[0].text), "Hallo\r\nzweite Zeile");
    // The second EHLO is needed because a client must ask for the server's abilities again once
    // TLS is on. The password goes out after that, on the encrypted connection.
    EXPECT_EQ(smtp.commands(),
              (std::vector<std::string>{"EHLO quorvane-agent", "STARTTLS", "EHLO quorvane-agent",
                                        "AUTH PLAIN", "MAIL FROM:<agent@example.test>",
                                        "RCPT TO:<owner@example.test>", "DATA", "QUIT"}));
}

TEST_F(EmailReply, ChecksComeBeforeAnyConnection) {
    SmtpPeer smtp(SmtpPeer::Mode::starttls);
    // Each row breaks one condition: two bad recipients, a missing password and an own address
    // with a line break. The line breaks would otherwise put an extra command into the SMTP
    // dialogue.
    struct Case {
        std::string chat_id, address;
        bool password;
        std::string error;
    } cases[] = {
        {"not an address", kAgent, true, kInvalidEmailAddress},
        {"owner@example.test\r\nRCPT TO:<x@y.test>", kAgent, true, kInvalidEmailAddress},
        {kOwner, kAgent, false, mail::kSignInFirst},
        {kOwner, "agent@example.test>\r\nRCPT TO:<x@y.test", true, mail::kEnterAddress},
    };
    for (const auto& c : cases) {
        configure(smtp.port(), c.address);
        // Set or removed in each round, as the store keeps its content from one row to the next.
        if (c.password)
            core::set_secret(mail::kEmailPasswordSecret, "app-pass-1");
        else
            core::delete_secret(mail::kEmailPasswordSecret);
        auto sent = send_email_reply(*fx.core, c.chat_id, "hi", options);
        ASSERT_FALSE(sent) << c.chat_id;
        EXPECT_EQ(sent.error(), c.error);
    }
    // Checked once after all rows: not one of them got as far as the first greeting.
    EXPECT_TRUE(smtp.commands().empty());
}

TEST_F(EmailReply, PoisonedTableAndFailingQuitStillSend) {
    SmtpPeer smtp(SmtpPeer::Mode::starttls, kAgent, "app-pass-1", "good-token", true);
    configure(smtp.port());
    core::set_secret(mail::kEmailPasswordSecret, "app-pass-1");
    (**threads.lock())[kOwner] = mail::ReplyThread{"Hello", "<m@example.test>", ""};
    // Poisoned after the entry was written, so there is a thread that the reply can no longer
    // read.
    threads.poison();
    auto sent = send_email_reply(*fx.core, kOwner, "", options);
    ASSERT_TRUE(sent) << sent.error();
    auto got = received(smtp);
    ASSERT_EQ(got.size(), 1u);
    auto lines = header_lines(got[0].text);
    // The stored subject Hello would have given Re: Hello. The reply goes out as a new mail
    // instead of not at all.
    EXPECT_EQ(lines[2], "Subject: Vantrel");
    EXPECT_EQ(lines.size(), 10u);  // no In-Reply-To, no References
    EXPECT_TRUE(got[0].text.ends_with("base64\r\n\r\n"));
    EXPECT_EQ(smtp.commands().back(), "QUIT");
}

// ---- End to end: the bot commands, the registry and the chat handler ----

class EmailGateway : public ::testing::Test {
  protected:
    DovecotPeer imap;
    SmtpPeer smtp{SmtpPeer::Mode::starttls};
    test_support::RunFixture fx;
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();

    EmailGateway() {
        EmailGatewayOptions o;
        // Short pauses and retries keep the tests quick; the limits of 20 mails and 1'048'576
        // bytes are those of the loop tests.
        o.loop.timings = EmailLoopTimings{ms(50), ms(20), ms(200), 20, 1'048'576};
        o.loop.mail = o.reply.mail = testing::test_mail_options();
        install_email_gateway(o);
    }
    // The gateway is stopped first, while its driver and the turn runner are still in place; both
    // are process-wide and would otherwise carry over into the next test.
    ~EmailGateway() override {
        stop_gateway(*fx.core, "email");
        set_chat_turn_runner({});
        reset_platform_drivers();
    }

    testing_support::Outcome call(std::string_view name, const json& args = json::object()) {
        return testing_support::call_command(fx.core, name, args);
    }
    json email_status() {
        auto out = call("bot_status");
        for (const auto& s : out.value)
            if (s["platform"] == "email") return s;
        // With no entry for the platform the caller gets null, which equals no expected status, so
        // a poll just tries again.
        return nullptr;
    }
    json status(bool running, json username, json error) {
        return {
            {"platform", "email"}, {"running", running}, {"username", username}, {"error", error}};
    }
    // Goes through the command a user would trigger, which signs in once to check the account.
    // That session shows up in dovecot's log as well.
    void set_account() {
        auto out = call("email_set_account", {{"server",
                                               {{"address", kAgent},
                                                {"imapHost", "127.0.0.1"},
                                                {"imapPort", imap.port()},
                                                {"smtpHost", "127.0.0.1"},
                                                {"smtpPort", smtp.port()}}},
                                              {"password", "app-pass-1"}});
        ASSERT_TRUE(out.ok) << out.text;
    }
    // Reads the registry under its lock, because the loop removes its entry from another thread.
    bool registered() {
        auto st = fx.core->gateways.lock();
        return (*st)->runs.count("email") > 0;
    }
};

TEST_F(EmailGateway, PairsOnlyAVerifiedSenderAndAnswersInTheThread) {
    // Started before an account exists: the command itself has to refuse, with the sign-in text
    // and code 400.
    auto refused = call("bot_start", {{"platform", "email"}});
    EXPECT_EQ(refused.value,
              testing_support::app_error_json("BOT_START_FAILED", mail::kSignInFirst, 400));
    set_account();
    // the sign-in check's own session, once dovecot has written it
    int logouts = count_of(imap.log_with("Logged out"), "Logged out");
    auto started = call("bot_start", {{"platform", "email"}});
    ASSERT_TRUE(started.ok) << started.text;
    EXPECT_TRUE(started.value.is_null());
    const json running = status(true, kAgent, nullptr);
    ASSERT_TRUE(eventually([&] { return email_status() == running; }, 5s)) << email_status();
    // The event goes out once the status is set: it may come just after.
    EXPECT_TRUE(eventually(
        [&] {
            for (auto& [name, payload] : fx.app->events())
                if (name == "gateway-status" && json::parse(payload) == running) return true;
            return false;
        },
        5s));
    // A successful start is also written to the settings.
    EXPECT_TRUE(core::load_settings(*fx.core)->email.enabled);

    std::string code = call("bot_pairing_code", {{"platform", "email"}}).value["code"];
    const std::string ask = "/pair " + code;
    const std::string verified =
        "Authentication-Results: mx.example.test; dkim=pass header.d=example.test; dmarc=pass "
        "header.from=example.test\r\n";
    TestMailbox box(imap.port());
    // The first four ask with the valid code and must still fail: a hidden address, an automatic
    // reply, our own address and a list mail. The fifth has no passing verdict and leads to the
    // notice.
    box.append({
        // The address hides in an encoded word, and the verdict names no sender domain.
        "From: mallory@evil.test =?UTF-8?B?PG93bmVyQGV4YW1wbGUudGVzdD4=?=\r\nSubject: " + ask +
            "\r\nAuthentication-Results: mx.example.test; dmarc=pass\r\n\r\nhi\r\n",
        mail_from_owner(ask, "", "", "Auto-Submitted: auto-replied\r\n" + verified),
        "From: Vantrel <agent@example.test>\r\nSubject: " + ask +
            "\r\nAuthentication-Results: mx.example.test; dkim=pass header.d=example.test\r\n\r\n"
            "hi\r\n",
        mail_from_owner(ask, "", "", "List-Id: <team.example.test>\r\n" + verified),
        mail_from_owner("/pair 000000", "", "", "X-Note: no verdict\r\n"),
    });
    const json noticed = status(true, kAgent, unverified_notice(kOwner));
    // The notice comes from the last mail of the batch. Mails are taken in UID order, so the four
    // before it have been decided by now and the checks below can't run too early.
    ASSERT_TRUE(eventually([&] { return email_status() == noticed; })) << email_status();
    EXPECT_TRUE(received(smtp).empty());
    EXPECT_EQ(call("bot_allowed").value, json::array());

    // The same code again, now from a verified sender. It works, so the refused mails did not use
    // it up.
    box.append({mail_from_owner(ask, "", "<pair-ok@example.test>", verified)});
    ASSERT_TRUE(eventually([&] { return received(smtp).size() == 1; })) << smtp.entries().size();
    auto reply = received(smtp)[0];
    EXPECT_EQ(reply.from, kAgent);
    EXPECT_EQ(reply.to, std::vector<std::string>{kOwner});
    auto lines = header_lines(reply.text);
    ASSERT_EQ(lines.size(), 12u) << reply.text;
    EXPECT_EQ(lines[0], "From: Vantrel <agent@example.test>");
    EXPECT_EQ(lines[1], "To: <owner@example.test>");
    // Even a command subject is kept as the thread's subject, so the answer lands beside the mail
    // that asked.
    EXPECT_EQ(lines[2], "Subject: Re: " + ask);
    EXPECT_TRUE(lines[3].starts_with("Date: "));
    EXPECT_TRUE(lines[4].starts_with("Message-ID: <") && lines[4].ends_with("@quorvane-agent>"));
    EXPECT_EQ(lines[5], "In-Reply-To: <pair-ok@example.test>");
    EXPECT_EQ(lines[6], "References: <pair-ok@example.test>");
    EXPECT_EQ(lines[7], "Auto-Submitted: auto-replied");
    EXPECT_EQ(lines[8], "X-Auto-Response-Suppress: All");
    EXPECT_EQ(lines[11], "Content-Transfer-Encoding: base64");
    EXPECT_EQ(joined_body(reply.text),
              "Paired. You can talk to Vantrel here now. Send /help for commands.");
    std::string body = body_of(reply.text);
    // Walks the body line by line; each one has to end in CRLF and be at most 76 characters long
    // without it.
    for (std::size_t pos = 0; pos < body.size();) {
        auto end = body.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - pos, 76u);
        pos = end + 2;
    }
    auto allowed = call("bot_allowed").value;
    ASSERT_EQ(allowed.size(), 1u);
    EXPECT_EQ(allowed[0]["platform"], "email");
    EXPECT_EQ(allowed[0]["userId"], kOwner);

    // Now a turn of the agent, answered in the thread of the mail that asked.
    // Written on the chat task; the test learns of it only through the SMTP peer.
    std::mutex asked_mu;
    std::string asked;
    // Takes the place of the agent: it stores the text it was asked and gives a fixed answer, so
    // no model is needed.
    set_chat_turn_runner([&](const core::CoreRef&, const std::string&, const std::string& text,
                             std::shared_ptr<const core::EventObserver>,
                             bool) -> Result<std::string> {
        std::lock_guard lock(asked_mu);
        asked = text;
        return std::string("Noted.");
    });
    box.append({mail_from_owner("Re: Weekly plan", "Looks good", "<turn@example.test>", verified)});
    ASSERT_TRUE(eventually([&] { return received(smtp).size() == 2; }));
    {
        // The reply was seen through the SMTP peer, which is no synchronisation for asked, hence
        // the lock.
        std::lock_guard lock(asked_mu);
        EXPECT_EQ(asked, "Weekly plan\n\nLooks good");
    }
    auto answer = received(smtp)[1];
    EXPECT_EQ(header_lines(answer.text)[2], "Subject: Re: Weekly plan");
    // Refers to the newest mail and not to the pairing mail, as the thread entry was replaced on
    // the way in.
    EXPECT_EQ(header_lines(answer.text)[5], "In-Reply-To: <turn@example.test>");
    EXPECT_EQ(joined_body(answer.text), "Noted.");
    for (const auto& line : box.flags()) EXPECT_EQ(line.find("\\Seen"), std::string::npos) << line;

    auto stopped = call("bot_stop", {{"platform", "email"}});
    ASSERT_TRUE(stopped.ok) << stopped.text;
    EXPECT_EQ(email_status(), status(false, nullptr, nullptr));
    // Exactly one logout more than the baseline: the stop ended the loop's session properly.
    EXPECT_TRUE(eventually([&] { return count_of(imap.log(), "Logged out") == logouts + 1; }, 3s));
    // Checked again after the logout, so a late report from the ending loop would show up here.
    EXPECT_EQ(email_status(), status(false, nullptr, nullptr));
}

TEST_F(EmailGateway, RefusedPasswordShowsWhyAfterOneAttempt) {
    // As if the password had changed at the server since the mailbox was set up (dovecot
    // reads its passwd file again at most once a second, so it is not changed there).
    ASSERT_TRUE(core::update_settings(*fx.core, [&](core::AppConfig& c) -> Status {
        // Written straight into the settings, because setting the account by command would check
        // the password and fail on the old one.
        c.email_server.address = kAgent;
        c.email_server.imap_host = c.email_server.smtp_host = "127.0.0.1";
        c.email_server.imap_port = imap.port();
        c.email_server.smtp_port = smtp.port();
        return {};
    }));
    core::set_secret(mail::kEmailPasswordSecret, "app-pass-old");
    auto started = call("bot_start", {{"platform", "email"}});
    // The start itself succeeds: the sign-in happens later in the loop, and its failure is
    // reported through the status.
    ASSERT_TRUE(started.ok) << started.text;
    const json failed =
        status(false, kAgent, "Sign-in failed: [AUTHENTICATIONFAILED] Authentication failed.");
    ASSERT_TRUE(eventually([&] { return email_status() == failed; })) << email_status();
    // Once the entry is gone the loop has ended, so no further attempt can follow the count below.
    EXPECT_TRUE(eventually([&] { return !registered(); }));
    // Waits until dovecot has written its log line; the exact count after it then shows that a
    // refused password is not tried again.
    ASSERT_TRUE(eventually([&] { return count_of(imap.log(), "auth failed") >= 1; }));
    EXPECT_EQ(count_of(imap.log(), "auth failed"), 1);
}

}  // namespace
}  // namespace vantrel::gateway::email
