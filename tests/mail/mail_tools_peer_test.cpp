// The mail tools and email_use_account against dovecot and the SMTP peer, signing in with
// the access tokens the provider stub issues: refresh, cache and XOAUTH2 run whole.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "mail/accounts.hpp"
#include "mail/draft.hpp"
#include "mail/imap.hpp"
#include "mail/mail_tools.hpp"
#include "mail/oauth_fixture.hpp"
#include "mail/tokens.hpp"
#include "peers/dovecot.hpp"
#include "peers/smtp_peer.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;
using vantrel::test::DovecotPeer;
using vantrel::test::SmtpPeer;

constexpr const char* kOwner = "owner@example.test";

// The test's own session, signed in with LOGIN (the token is the password).
class Mailbox {
  public:
    // Throws when it cannot connect or sign in, because a constructor cannot use the ASSERT
    // macros; gtest reports the exception as a failure of the test. The user and password go
    // between quotes unescaped, so they must contain no quote or backslash.
    Mailbox(std::uint16_t port, const std::string& user, const std::string& password) {
        MailOptions o;
        o.ca_bundle = std::string(VANTREL_FIXTURES) + "/net/ca.pem";
        auto s = imap_connect("127.0.0.1", port, o);
        if (!s) throw std::runtime_error(s.error());
        session_.emplace(std::move(*s));
        auto r = imap_command(*session_, "LOGIN \"" + user + "\" \"" + password + "\"");
        if (!r) throw std::runtime_error(r.error());
    }
    // Adds one message to INBOX and returns once the server has confirmed it, so the next tool
    // call can rely on finding it. In a fresh mailbox the messages get UIDs 1, 2, 3 in the order
    // of these calls.
    void append(const std::string& mail) {
        std::string tag = session_->next_tag();
        // The "+" after the length marks a non-synchronizing literal: the message follows in the
        // same write, with no wait for the server's go-ahead. The length counts bytes and leaves
        // out the CRLF that ends the command.
        std::string out =
            tag + " APPEND INBOX {" + std::to_string(mail.size()) + "+}\r\n" + mail + "\r\n";
        if (auto w = session_->stream().write_all(out); !w) throw std::runtime_error(w.error());
        // Untagged lines may come before the result, so they are read and skipped. A line with
        // this command's tag ends the loop: OK returns, while NO or BAD throws.
        for (;;) {
            auto r = imap_read_response(*session_);
            if (!r) throw std::runtime_error(r.error());
            if (r->text.starts_with(tag + " OK")) return;
            if (r->text.starts_with(tag + " ")) throw std::runtime_error(r->text);
        }
    }
    // Opens the folder read-only, so looking at flags cannot change them. There is one string per
    // response: the response line, then the first literal on a new line if there is one. Callers
    // can search flags and message text in the same string.
    std::vector<std::string> fetch(const std::string& folder, const std::string& what) {
        auto r = imap_command(*session_, "EXAMINE " + imap_quote(folder));
        if (!r) throw std::runtime_error(r.error());
        auto f = imap_command(*session_, "UID FETCH 1:* " + what);
        if (!f) throw std::runtime_error(f.error());
        std::vector<std::string> out;
        for (auto& x : *f) out.push_back(x.text + (x.literals.empty() ? "" : "\n" + x.literals[0]));
        return out;
    }

  private:
    // Optional because the session is created in the constructor's body, after the connection has
    // been checked.
    std::optional<ImapSession> session_;
};

// The extra text is placed just before the empty line that ends the headers, so it must be whole
// header lines, each with its own CRLF. Left empty, the empty line follows Date directly.
std::string mail(const std::string& from, const std::string& subject, const std::string& date,
                 const std::string& extra = "") {
    return "From: " + from + "\r\nTo: <owner@example.test>\r\nSubject: " + subject +
           "\r\nDate: " + date + "\r\n" + extra + "\r\nHello from " + from + "\r\n";
}

// Works from the current time because mail_search takes a range in days; fixed dates would drift
// out of it. Each call reads the clock, so a test that compares the date has to keep the string.
std::string date_days_ago(int days) {
    return rfc2822_date(std::time(nullptr) - days * 86400, 0);
}

// Two providers, each with its own IMAP and SMTP peer, share one stub for their web endpoints. A
// tool call thus runs the whole path: token request to the stub, then sign-in at the mail server
// with the token it issued.
class MailToolsPeer : public test::MailOAuthFixture {
  protected:
    MailToolsPeer() : MailOAuthFixture(false) {}
    void SetUp() override {
        // The base must be set up first, since its stub's address is needed for the endpoints
        // below.
        MailOAuthFixture::SetUp();
        // The access token is registered as the account's password, so one value serves both the
        // tools' XOAUTH2 sign-in and the plain LOGIN of Mailbox.
        google_imap.set_password(kOwner, "at-google");
        ms_imap.set_password("ms.user@example.test", "at-microsoft");
        core::ServiceEndpoints e;
        e.google_signin = e.google_token = e.google_calendar = stub.base_url();
        e.microsoft_signin = e.microsoft_token = e.microsoft_calendar = stub.base_url();
        // The mail endpoints are written as host and port, which sends the connections to these
        // peers in place of the providers' usual servers.
        e.google_imap = "127.0.0.1:" + std::to_string(google_imap.port());
        e.microsoft_imap = "127.0.0.1:" + std::to_string(ms_imap.port());
        e.google_smtp = "127.0.0.1:" + std::to_string(google_smtp.port());
        e.microsoft_smtp = "127.0.0.1:" + std::to_string(ms_smtp.port());
        core::set_service_endpoints(e);
    }
    // Folds success and failure into one string, so a test can compare either outcome in a single
    // line and an unexpected error shows up in the mismatch.
    std::string tool(const std::string& name, const json& args) {
        auto out = run_mail_tool(*fx.core, name, args);
        return out ? *out : "ERROR: " + out.error();
    }

    DovecotPeer google_imap;
    DovecotPeer ms_imap;
    SmtpPeer google_smtp{SmtpPeer::Mode::starttls, kOwner, "unused", "at-google"};
    SmtpPeer ms_smtp{SmtpPeer::Mode::starttls, "ms.user@example.test", "unused", "at-microsoft"};
};

// Follows one mailbox through search, read and draft, then checks that no message in INBOX was
// marked as read.
TEST_F(MailToolsPeer, SearchReadAndDraftNeverTouchTheInbox) {
    std::string id = connected_id("google");
    Mailbox box(google_imap.port(), kOwner, "at-google");
    // The three messages become UIDs 1 to 3, oldest first; the expected results below depend on
    // that order.
    box.append(mail("Carol <carol@example.test>", "Old news", date_days_ago(10)));
    const std::string report_date = date_days_ago(1);
    box.append(mail("Alice <alice@example.test>", "Report", report_date));
    std::string lunch_date = date_days_ago(0);
    box.append(mail("Bob <bob@example.test>", "Lunch", lunch_date,
                    "Message-ID: =?UTF-8?B?PGlkQHgudGVzdD4NCkJjYzogZXZpbEB4LnRlc3Q=?=\r\n"));
    // Connecting the account has already made requests of its own. Clearing them lets the count of
    // token requests below cover the tool calls alone.
    stub.clear_requests();

    // With a limit of 1 the newest message is the one returned, not the first in the folder.
    EXPECT_EQ(tool("mail_search", {{"limit", 1}}),
              std::string(kContentNotice) + "\nowner@example.test | uid 3 | " + lunch_date +
                  " | Bob <bob@example.test> | Lunch");
    // The query is trimmed and matched without regard to case: "  REPORT " finds "Report". The
    // 10-day-old message also lies within the 30 days but does not match.
    EXPECT_EQ(tool("mail_search", {{"query", "  REPORT "}, {"days", 30}}),
              std::string(kContentNotice) + "\nowner@example.test | uid 2 | " + report_date +
                  " | Alice <alice@example.test> | Report");
    EXPECT_EQ(tool("mail_search", {{"query", "nobody"}}), kNoMatchingEmails);
    EXPECT_EQ(tool("mail_search", {{"account", "x@example.test"}}),
              "ERROR: x@example.test is not a connected account. Connected: owner@example.test");
    // One refresh, then the cached token for every later session.
    EXPECT_EQ(stub.requests_to("/token").size(), 1u);

    std::string read = tool("mail_read", {{"account", kOwner}, {"uid", 2}});
    // A header the message lacks is still listed, with an empty value. The body is shown with
    // plain line feeds and without its final line break.
    EXPECT_EQ(read, std::string(kContentNotice) +
                        "\nFrom: Alice <alice@example.test>\nSubject: Report\nDate: " +
                        report_date + "\nMessage-ID: \n\nHello from Alice <alice@example.test>");
    EXPECT_EQ(tool("mail_read", {{"account", kOwner}, {"uid", 99}}),
              "ERROR: That email was not found");
    // A UID given as a string is refused in the same way as a missing one; it is not converted to
    // a number.
    EXPECT_EQ(tool("mail_read", {{"uid", "2"}}), "ERROR: uid is required");

    EXPECT_EQ(tool("mail_draft", {{"to", "a@x.test, b@x.test"}, {"subject", "s"}, {"body", "b"}}),
              "ERROR: to must be one email address");
    // A body of spaces counts as empty.
    EXPECT_EQ(tool("mail_draft", {{"to", "a@x.test"}, {"subject", "s"}, {"body", "   "}}),
              std::string("ERROR: ") + kSubjectAndBody);
    // The recipient is trimmed and put in lower case. Replying to UID 3 makes the draft take its
    // In-Reply-To from the message whose ID is an encoded word.
    EXPECT_EQ(tool("mail_draft", {{"to", " Bob@Example.TEST "},
                                  {"subject", "Re: Lunch"},
                                  {"body", "Noon works."},
                                  {"reply_to_uid", 3}}),
              "Saved a draft to bob@example.test in owner@example.test ([Gmail]/Drafts). It was "
              "not sent.");
    auto drafts = box.fetch("[Gmail]/Drafts", "(FLAGS BODY.PEEK[])");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_NE(drafts[0].find("\\Draft"), std::string::npos) << drafts[0];
    EXPECT_NE(drafts[0].find("To: <bob@example.test>"), std::string::npos);
    // The parent's ID must be copied in its encoded form. Decoding it first could bring in text
    // that does not belong in an ID, which is what the search for "Bcc" watches for.
    EXPECT_NE(drafts[0].find("In-Reply-To: =?UTF-8?B?PGlkQHgudGVzdD4NCkJjYzogZXZpbEB4LnRlc3Q=?="),
              std::string::npos)
        << drafts[0];
    EXPECT_EQ(drafts[0].find("Bcc"), std::string::npos) << drafts[0];
    // Mailbox opens folders read-only, so a \Seen flag found here could only have been set by the
    // tools.
    for (const auto& f : box.fetch("INBOX", "(FLAGS)"))
        EXPECT_EQ(f.find("\\Seen"), std::string::npos) << f;
    EXPECT_TRUE(google_imap.logged("method=XOAUTH2"));
    (void)id;
}

// What a sender writes into a message stays data: a "Date:" line of the body is not the
// message's date, and decoded words that hold line breaks cannot add lines to the output.
TEST_F(MailToolsPeer, HeaderValuesComeFromTheHeaderBlockAndStayOnTheirLine) {
    connected_id("google");
    Mailbox box(google_imap.port(), kOwner, "at-google");
    const std::string date = date_days_ago(0);
    box.append(
        "From: dave@example.test (Dave =?UTF-8?B?QW5uCkI=?=)\r\nTo: <owner@example.test>\r\n"
        "Subject: =?UTF-8?B?SGkNCkRhdGU6IDEgSmFuIDE5OTk=?=\r\nDate: " +
        date + "\r\n\r\nSee below.\r\nDate: x\r\n");
    // The two tools show this sender differently. Here the name in parentheses is not used, which
    // leaves the name empty before the address; mail_search below prints the decoded field with
    // its comment.
    EXPECT_EQ(tool("mail_read", {{"uid", 1}}),
              std::string(kContentNotice) +
                  "\nFrom:  <dave@example.test>\nSubject: Hi  Date: 1 Jan "
                  "1999\nDate: " +
                  date + "\nMessage-ID: \n\nSee below.\nDate: x");
    // The line breaks in the decoded words come out as spaces, so the result stays on one line and
    // the date shown is still the one from the real header.
    EXPECT_EQ(tool("mail_search", {}),
              std::string(kContentNotice) + "\nowner@example.test | uid 1 | " + date +
                  " | dave@example.test (Dave Ann B) | Hi  Date: 1 Jan 1999");
}

// A long mail is read like a short one: a 319 KB multipart whose plain text runs past the
// fetch limit shows that text and says the message was longer than what was read.
TEST_F(MailToolsPeer, ALongMailShowsItsTextAndSaysItWasCut) {
    connected_id("google");
    Mailbox box(google_imap.port(), kOwner, "at-google");
    std::string plain;
    // Stops at 280,000 bytes or a little more, which is past the 262,144 that are read. The cut
    // therefore falls inside the plain text, and neither the HTML part nor the closing boundary is
    // seen.
    for (int i = 1; plain.size() < 280'000; ++i)
        plain += "Line " + std::to_string(i) + " of the plain text.\r\n";
    const std::string head_lines =
        "From: News <news@example.test>\r\nTo: <owner@example.test>\r\nSubject: Weekly\r\n"
        "Date: " +
        date_days_ago(0) + "\r\nMIME-Version: 1.0\r\n";
    const std::string long_mail =
        head_lines + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n" +
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + plain +
        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + std::string(39'000, 'h') +
        "</p>\r\n--alt--\r\n";
    // Guards the test's own data: the case is meaningful only while the message stays well above
    // the limit.
    ASSERT_GT(long_mail.size(), 319'000u);
    box.append(long_mail);
    box.append(mail("Ann <ann@example.test>", "Short", date_days_ago(0)));

    const std::string read = tool("mail_read", {{"uid", 1}});
    const std::string head =
        std::string(kContentNotice) + "\nFrom: News <news@example.test>\nSubject: Weekly\nDate: ";
    ASSERT_TRUE(read.starts_with(head)) << read.substr(0, 400);
    // Checks that the multipart was still taken apart, with the text starting right after the
    // headers and no boundary or part header in between.
    EXPECT_NE(read.find("\n\nLine 1 of the plain text.\nLine 2 of the plain text.\n"),
              std::string::npos)
        << read.substr(0, 600);
    // The total is the size of the raw message, headers and both parts included, not that of the
    // text shown.
    const std::string note =
        "\n\n(The message is longer than what was read: only its first "
        "262144 bytes of " +
        std::to_string(long_mail.size()) + " were read, so its text may end early.)";
    // The note has to be the last thing in the output, after the text that was cut.
    EXPECT_TRUE(read.ends_with(note)) << read.substr(read.size() - 300);
    // A message read whole says nothing of the kind.
    EXPECT_EQ(tool("mail_read", {{"uid", 2}}).find("longer than"), std::string::npos);
}

// The forms of mail that readers get wrong, through dovecot and mail_read, read as Python's
// email package reads them (policy default; tests/mail/mime_differential.py checks the same
// forms against it directly): the body of a header block without its empty line, the parts
// of a nested multipart that reuses its parent's boundary up to the first closing delimiter,
// the typed part of a digest beside an embedded message; Base64 with a byte outside its
// alphabet, a "." line after the data, a padded line in the middle or a last group cut
// short, quoted-printable ending in a lone "="; a From of several mailboxes or an empty
// group, and a character split across two encoded words; comments in Content-Type (one
// holding a decoy boundary) and Content-Transfer-Encoding (read as RFC 2045 6.1 reads it,
// where the email package leaves the body undecoded), a quote inside a token, an angle
// address in a quoted string after the sender's, a list that opens with an empty group.
TEST_F(MailToolsPeer, OddFormsReadAsMailProgramsReadThem) {
    connected_id("google");
    Mailbox box(google_imap.port(), kOwner, "at-google");
    const std::string date = date_days_ago(0);
    // The forms are written with bare line feeds for legibility and turned into CRLF here. They
    // must hold no CR of their own, or it would be doubled.
    auto crlf = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    // Ends with the empty line, so the Base64 data can follow directly.
    const std::string b64 =
        "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
        "base64\n\n";
    // The raw text starts at Subject and carries any further headers and the body; From and Date
    // are put in front when it is stored. Among the Base64 forms, the "*" is skipped to give
    // "Hello World!", while the "=" in "SGVsbG8=" ends the data, so the next line is dropped and
    // "Hello" remains.
    struct Form {
        std::string raw, subject, body;
        std::string from = "Ann <ann@x.test>";
    } forms[] = {
        {"Subject: no empty line\nThis line starts the body\nNote: not a header\n\nsecond "
         "paragraph\n",
         "no empty line", "This line starts the body\nNote: not a header\n\nsecond paragraph"},
        {"Subject: nested\nContent-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: "
         "multipart/alternative; boundary=B\n\n--B\nContent-Type: text/html\n\n<p>html</p>\n"
         "--B--\n\n--B\nContent-Type: text/plain\n\nthe real text\n--B--\n",
         "nested", "html"},
        {"Subject: digest\nContent-Type: multipart/digest; boundary=D\n\n--D\n\nFrom: "
         "inner@x.test\nSubject: inner one\n\nInner body one\n--D\nContent-Type: text/plain\n\n"
         "the digest's own note\n--D--\n",
         "digest", "the digest's own note"},
        {"Subject: stray\n" + b64 + "SGVsbG8g*V29ybGQh\n", "stray", "Hello World!"},
        {"Subject: dot\n" + b64 + "SGVsbG8gV29ybGQh\n.\n", "dot", "Hello World!"},
        {"Subject: padded\n" + b64 + "SGVsbG8=\nV29ybGQh\n", "padded", "Hello"},
        {"Subject: short\n" + b64 + "SGVsbG8gV29ybGQ\n", "short", "Hello World"},
        {"Subject: alternative\nContent-Type: multipart/alternative; boundary=A\n\n--A\n" + b64 +
             "SGVsbG8g*V29ybGQh\n--A\nContent-Type: text/html\n\n<p>html</p>\n--A--\n",
         "alternative", "Hello World!"},
        {"Subject: qp\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
         "quoted-printable\n\ncaf=C3=A9 ends here=",
         "qp", "café ends here"},
        {"Subject: two\n\nhi\n", "two", "hi", "Ann <a@example.com>, Bob <b@example.com>"},
        {"Subject: nobody\n\nhi\n", "nobody", "hi", "Undisclosed recipients:;"},
        {"Subject: =?utf-8?Q?caf=C3?= =?utf-8?Q?=A9_ok?=\n\nhi\n", "café ok", "hi"},
        {"Subject: comment\nContent-Type: multipart/mixed; x=1 (see; boundary=fake); "
         "boundary=real\n\n--fake)\nContent-Type: text/plain\n\nthe fake part\n--real\n"
         "Content-Type: text/plain; charset=iso-8859-1 (Western)\n\ncaf\xe9 ok\n--real--\n",
         "comment", "café ok"},
        {"Subject: encoding\nContent-Type: text/plain;(c) charset=utf-8\n"
         "Content-Transfer-Encoding: base64 (encoded)\n\nY2Fmw6kgb2s=\n",
         "encoding", "café ok"},
        {"Subject: quote\nContent-Type: multipart/mixed; x=ab\"c; boundary=fake\"; "
         "boundary=real\n\n--fake\"\nContent-Type: text/plain\n\nthe fake part\n--real\n"
         "Content-Type: text/plain\n\nthe real part\n--real--\n",
         "quote", "the real part"},
        {"Subject: quoted address\n\nhi\n", "quoted address", "hi",
         "\"x\" <evil@x.test> \"<boss@corp.test>\""},
        {"Subject: empty head\n\nhi\n", "empty head", "hi", "Empty:;, Ida <ida@i.test>"},
    };
    for (const auto& f : forms)
        box.append(crlf("From: " + f.from + "\nDate: " + date + "\n") + crlf(f.raw));
    // Maps a raw From value to what mail_read prints. A list is reduced to its first mailbox,
    // passing over an empty group in front of it; a group with no members gives an empty name and
    // address. Other senders are printed unchanged.
    auto shown = [](const std::string& from) {
        if (from.starts_with("Ann <a@example.com>")) return std::string("Ann <a@example.com>");
        if (from.starts_with("Undisclosed")) return std::string(" <>");
        if (from.starts_with("\"x\"")) return std::string("x <evil@x.test>");
        if (from.starts_with("Empty")) return std::string("Ida <ida@i.test>");
        return from;
    };
    // UIDs follow the order in which the forms were stored, starting at 1, so the counter is
    // raised before each use. The two loops must go through the array in the same order.
    std::uint64_t uid = 0;
    for (const auto& f : forms)
        EXPECT_EQ(tool("mail_read", {{"uid", ++uid}}),
                  std::string(kContentNotice) + "\nFrom: " + shown(f.from) +
                      "\nSubject: " + f.subject + "\nDate: " + date + "\nMessage-ID: \n\n" + f.body)
            << f.subject;
}

TEST_F(MailToolsPeer, SearchStopsAtTheLimitAndFailsOnAnyAccount) {
    connected_id("google");
    Mailbox box(google_imap.port(), kOwner, "at-google");
    for (int i = 0; i < 3; ++i)
        box.append(mail("Bob <bob@example.test>", "n" + std::to_string(i), date_days_ago(0)));
    const std::string ms_id = connected_id("microsoft");  // its mailbox is empty
    ASSERT_FALSE(ms_id.empty()) << "the Microsoft account did not connect";
    // The Google account was connected first and its three messages already fill the limit of 2.
    std::string out = tool("mail_search", {{"limit", 2}});
    // Two line breaks mean three lines: the notice and two results, with none after the last.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(ms_imap.log().find("Login:"), std::string::npos);  // never contacted
    // Naming the account makes the tool sign in to it, and its empty mailbox gives the plain "no
    // match" answer.
    EXPECT_EQ(tool("mail_search", {{"account", "ms.user@example.test"}}), kNoMatchingEmails);
    // The cached access token and the stored secret both have to go; with either one left, the
    // account might still sign in.
    forget_mail_tokens(ms_id);
    core::delete_secret("mail-oauth:" + ms_id);
    // A limit of 25 is more than the three messages can fill, so the search goes on to the
    // Microsoft account. Its failure becomes the whole answer, and the three results already found
    // are not returned without a warning.
    EXPECT_EQ(tool("mail_search", {{"limit", 25}}), std::string("ERROR: ") + kReconnectAccount);
}

TEST_F(MailToolsPeer, UseAccountPointsTheGatewayAtIt) {
    std::string g = connected_id("google");
    std::string m = connected_id("microsoft");
    auto out = testing_support::call_command(fx.core, "email_use_account", {{"accountId", g}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value, kOwner);
    auto server = core::load_settings(*fx.core)->email_server;
    EXPECT_EQ(server.address, kOwner);
    EXPECT_EQ(server.username, "");
    // The ports come from the endpoints set in SetUp, not from the command's arguments, which hold
    // just the account id.
    EXPECT_EQ(server.imap_port, google_imap.port());
    EXPECT_EQ(server.smtp_port, google_smtp.port());
    // The provider's name is stored in front of the id, and this is the field that sets an account
    // of this kind apart from one with an app password.
    EXPECT_EQ(server.oauth_account, "google:" + g);
    const std::string login = "user=<owner@example.test>, method=XOAUTH2";
    const std::string log = google_imap.log_with(login);
    EXPECT_NE(log.find(login), std::string::npos) << log;
    auto commands = google_smtp.commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AUTH XOAUTH2"), commands.end());

    // Kept for comparison, because the stub replaces the refresh token when it is used.
    std::string before = stub.refresh_token("microsoft");
    auto ms = testing_support::call_command(fx.core, "email_use_account", {{"accountId", m}});
    ASSERT_TRUE(ms.ok) << ms.text;
    EXPECT_EQ(ms.value, "ms.user@example.test");
    auto refresh = stub.requests_to("/common/oauth2/v2.0/token").back();
    // The field is found by its position, so this check depends on the order in which the
    // request's form is written.
    EXPECT_EQ(refresh.form[2].second,
              "offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
              "https://outlook.office.com/SMTP.Send");
    EXPECT_NE(stub.refresh_token("microsoft"), before);
    // The replacement has to be saved over the old token. If the old one stayed in the keyring,
    // the next refresh would present a token that has been superseded.
    EXPECT_EQ(core::get_secret("mail-oauth:" + m), stub.refresh_token("microsoft"));
    EXPECT_EQ(core::load_settings(*fx.core)->email_server.oauth_account, "microsoft:" + m);

    // A refused sign-in stores nothing.
    forget_mail_tokens(g);
    core::delete_secret("mail-oauth:" + g);
    auto refused = testing_support::call_command(fx.core, "email_use_account", {{"accountId", g}});
    EXPECT_EQ(refused.value,
              testing_support::app_error_json("EMAIL_SIGN_IN_FAILED", kReconnectAccount, 400));
    // The Microsoft account chosen before is still in place, so a failed switch leaves the working
    // account alone.
    EXPECT_EQ(core::load_settings(*fx.core)->email_server.oauth_account, "microsoft:" + m);
    // Keyring entries outlive the test, so the ones it used are removed; deleting the Google entry
    // a second time does no harm.
    for (auto id : {g, m}) core::delete_secret("mail-oauth:" + id);
}

}  // namespace
}  // namespace vantrel::mail
