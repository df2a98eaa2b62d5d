// The mail clients and email_set_account against real servers: dovecot (IMAP over TLS)
// and the aiosmtpd peer, both started here on loopback; secrets in gnome-keyring.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "mail/draft.hpp"
#include "mail/imap.hpp"
#include "mail/mailbox.hpp"
#include "mail/smtp.hpp"
#include "peers/dovecot.hpp"
#include "peers/smtp_peer.hpp"
#include "util/encoding.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;
using test::DovecotPeer;
using test::SmtpPeer;

// The peers present certificates that the system store does not know, so each direct connection
// must be given the fixture CA to pass verification.
MailOptions options() {
    MailOptions o;
    o.ca_bundle = std::string(VANTREL_FIXTURES) + "/net/ca.pem";
    return o;
}

// Leaves username empty, so sign-in has to fall back to the address. A test that uses one protocol
// passes 0 as the port of the other.
core::EmailServerConfig mailbox(std::uint16_t imap, std::uint16_t smtp) {
    core::EmailServerConfig c;
    c.address = "agent@example.test";
    c.imap_host = c.smtp_host = "127.0.0.1";
    c.imap_port = imap;
    c.smtp_port = smtp;
    return c;
}

json server_arg(std::uint16_t imap, std::uint16_t smtp) {
    return {{"address", "  Agent@Example.TEST "},
            {"imapHost", "127.0.0.1"},
            {"imapPort", imap},
            {"smtpHost", "127.0.0.1"},
            {"smtpPort", smtp}};
}

// The keyring outlives a single test, so the password entry is deleted before each one. Without
// that, a password stored by an earlier test could satisfy or break the checks on what was saved.
class MailPeer : public ::testing::Test {
  protected:
    void SetUp() override { core::delete_secret(kEmailPasswordSecret); }
    test_support::RunFixture fx;
};

// Runs the command once with good credentials, then checks its three effects in turn: the settings
// saved, the secret stored, and the conversation each server saw.
TEST_F(MailPeer, SetAccountSignsInBeforeStoring) {
    DovecotPeer imap;
    SmtpPeer smtp(SmtpPeer::Mode::starttls);
    auto out = testing_support::call_command(
        fx.core, "email_set_account",
        {{"server", server_arg(imap.port(), smtp.port())}, {"password", " app-pass-1 "}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value, "agent@example.test");
    auto settings = core::load_settings(*fx.core);
    ASSERT_TRUE(settings);
    const auto& stored = settings->email_server;
    EXPECT_EQ(stored.address, "agent@example.test");
    // The name stays empty in the settings even though the server log below shows a login under
    // the address; the fallback is worked out at sign-in and not written back.
    EXPECT_EQ(stored.username, "");
    EXPECT_FALSE(stored.oauth_account);
    EXPECT_EQ(stored.imap_port, imap.port());
    // The password was sent with a space on either side, and the stored value is the trimmed one
    // that the servers accepted.
    EXPECT_EQ(core::get_secret(kEmailPasswordSecret), "app-pass-1");
    EXPECT_TRUE(imap.logged("Login: user=<agent@example.test>, method=PLAIN"));
    EXPECT_TRUE(imap.logged("Logged out"));
    // The list is compared whole, so an extra or missing command fails the test. EHLO appears
    // twice because a client must discard what it learned before STARTTLS and ask again over TLS.
    // QUIT follows AUTH directly: the check signs in but sends no mail.
    EXPECT_EQ(smtp.commands(),
              (std::vector<std::string>{"EHLO quorvane-agent", "STARTTLS", "EHLO quorvane-agent",
                                        "AUTH PLAIN", "QUIT"}));
    EXPECT_EQ(imap.log().find("app-pass-1"), std::string::npos);
}

TEST_F(MailPeer, SetAccountFailuresStoreNothing) {
    DovecotPeer imap;
    // This second server leads to the "Secure connection" failure below, even though it is
    // listening and would be reached.
    DovecotPeer other("other");
    // SMTP expects a different password from IMAP, so "app-pass-1" passes the first server and is
    // refused by the second. That is how the case with the "Sending: " prefix comes about.
    SmtpPeer smtp(SmtpPeer::Mode::starttls, "agent@example.test", "smtp-only-pass");
    // Nothing listens on this port, which gives the "Could not reach" case a refused connection.
    std::uint16_t closed = test::free_loopback_port();
    struct Case {
        std::uint16_t imap_port;
        std::string password;
        std::string message;  // the start of it
    } cases[] = {
        {imap.port(), "wrong-pass",
         "Sign-in failed: [AUTHENTICATIONFAILED] Authentication failed."},
        {imap.port(), "app-pass-1",
         "Sending: Sign-in failed (535 5.7.8 Authentication credentials invalid)"},
        {closed, "app-pass-1", "Could not reach 127.0.0.1:" + std::to_string(closed) + " ("},
        {other.port(), "app-pass-1", "Secure connection to 127.0.0.1 failed: "},
        {imap.port(), "app\npass", "Invalid sign-in name or password"},
    };
    // The cases share one settings store and one keyring, and the checks after the loop look at
    // both once. A single case that saved something would therefore be caught there, though not
    // named.
    for (const auto& c : cases) {
        auto out = testing_support::call_command(
            fx.core, "email_set_account",
            {{"server", server_arg(c.imap_port, smtp.port())}, {"password", c.password}});
        ASSERT_FALSE(out.ok) << c.message;
        EXPECT_EQ(out.value["code"], "EMAIL_SIGN_IN_FAILED");
        EXPECT_EQ(out.value["status"], 400);
        // Just the start is compared, since the end of the connection and TLS messages carries
        // system or library detail that can vary.
        EXPECT_TRUE(out.value["message"].get<std::string>().starts_with(c.message)) << out.text;
        EXPECT_EQ(out.text.find(c.password), std::string::npos) << "password in the answer";
    }
    // Only the second case got past IMAP, and no password ever reached a LOGIN line.
    auto auths = smtp.commands();
    EXPECT_EQ(std::count(auths.begin(), auths.end(), "AUTH PLAIN"), 1);
    EXPECT_FALSE(core::get_secret(kEmailPasswordSecret));
    // Compares with a default-constructed configuration, so a partly filled account would fail as
    // well as a complete one.
    EXPECT_EQ(core::load_settings(*fx.core)->email_server, core::EmailServerConfig{});
}

// No peer is started here. Each case must end in VALIDATION_ERROR; an input that slipped through
// to the network would come back as EMAIL_SIGN_IN_FAILED instead. The cases leave out the ports,
// and that is not what they are refused for. A password of blanks and one of 513 characters get
// the same message.
TEST_F(MailPeer, SetAccountValidatesBeforeConnecting) {
    struct Case {
        json server;
        std::string password;
        std::string message;
    } cases[] = {
        {{{"address", "agent"}, {"imapHost", "127.0.0.1"}, {"smtpHost", "127.0.0.1"}},
         "p",
         kEnterAddress},
        {{{"address", "a@x.test"}, {"imapHost", "imap_x"}, {"smtpHost", "127.0.0.1"}},
         "p",
         kEnterServerNames},
        {{{"address", "a@x.test"},
          {"imapHost", "127.0.0.1"},
          {"smtpHost", "127.0.0.1"},
          {"username", "a\tb"}},
         "p",
         kInvalidSignInName},
        {{{"address", "a@x.test"}, {"imapHost", "127.0.0.1"}, {"smtpHost", "127.0.0.1"}},
         "   ",
         "Paste the app password"},
        {{{"address", "a@x.test"}, {"imapHost", "127.0.0.1"}, {"smtpHost", "127.0.0.1"}},
         std::string(513, 'p'),
         "Paste the app password"},
    };
    for (const auto& c : cases) {
        auto out = testing_support::call_command(fx.core, "email_set_account",
                                                 {{"server", c.server}, {"password", c.password}});
        EXPECT_EQ(out.value, testing_support::app_error_json("VALIDATION_ERROR", c.message, 400))
            << c.message;
    }
}

TEST_F(MailPeer, AppPasswordGroupsAreJoined) {
    DovecotPeer imap;
    // Both servers know the joined form alone, so sign-in succeeds only if the spaces are taken
    // out before either login: four groups of four become 16 characters.
    imap.set_password("agent@example.test", "abcdefghijklmnop");
    SmtpPeer smtp(SmtpPeer::Mode::starttls, "agent@example.test", "abcdefghijklmnop");
    auto out = testing_support::call_command(
        fx.core, "email_set_account",
        {{"server", server_arg(imap.port(), smtp.port())}, {"password", "abcd efgh ijkl mnop"}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(core::get_secret(kEmailPasswordSecret), "abcdefghijklmnop");
}

// Speaks APPEND by hand to store a draft, then reads it back through the client's own fetch and
// header functions. The draft has non-ASCII text in subject and body, and a line that begins with
// a dot, which IMAP must leave alone.
TEST_F(MailPeer, DraftAppendedAndReadBackByteForByte) {
    DovecotPeer imap;
    auto cfg = mailbox(imap.port(), 0);
    auto s = imap_connect("127.0.0.1", imap.port(), options());
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(email_login(*s, cfg, "app-pass-1"));
    std::string draft =
        compose_draft("agent@example.test", "owner@example.test", "Entwurf für dich",
                      "Hallo,\n.dot line\n\nGrüße\n", DraftReply{"<p@x.test>", ""}, rfc2822_now(),
                      "<d1@agent.test>");
    std::string tag = s->next_tag();
    // The number in braces is the length in bytes, not characters: "ü" counts as two. If it were
    // wrong, the server would take too little as the message or wait for more.
    ASSERT_TRUE(s->stream().write_all(tag + " APPEND \"[Gmail]/Drafts\" (\\Draft) {" +
                                      std::to_string(draft.size()) + "}\r\n"));
    // With this form of literal the client must wait for the server's "+" line before it sends the
    // data.
    auto cont = imap_read_response(*s);
    ASSERT_TRUE(cont && cont->text.starts_with("+")) << (cont ? cont->text : cont.error());
    // The last CRLF ends the command. It lies outside the announced length and so is not part of
    // the stored message.
    ASSERT_TRUE(s->stream().write_all(draft + "\r\n"));
    auto done = imap_read_response(*s);
    ASSERT_TRUE(done && done->text.starts_with(tag + " OK")) << (done ? done->text : done.error());

    // EXAMINE opens the folder read-only, and BODY.PEEK fetches without setting \Seen, so reading
    // back leaves the draft as it was stored.
    ASSERT_TRUE(imap_command(*s, "EXAMINE \"[Gmail]/Drafts\""));
    auto fetched = imap_command(*s, "UID FETCH 1:* (BODY.PEEK[])");
    ASSERT_TRUE(fetched) << fetched.error();
    auto bodies = fetched_literals_by_uid(std::move(*fetched));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].second, draft);
    // The raw subject is an encoded word, so this also shows that header_field undoes what
    // compose_draft did.
    auto parsed_subject = header_field(bodies[0].second, "Subject");
    EXPECT_EQ(parsed_subject, "Entwurf für dich");
    (void)imap_command(*s, "LOGOUT");
}

TEST_F(MailPeer, DataIsDotStuffedAndArrivesIntactOverImplicitTls) {
    SmtpPeer smtp(SmtpPeer::Mode::implicit_tls);
    auto o = options();
    // The peer listens on whatever port it was given, so the client is told to treat that port as
    // the one where TLS starts at once.
    o.implicit_tls_port = smtp.port();
    auto session = smtp_connect(mailbox(0, smtp.port()), "app-pass-1", o);
    ASSERT_TRUE(session) << session.error();
    // A line holding a lone dot would end the SMTP data early. The sender must double each leading
    // dot and the receiver removes one: "..two" travels as "...two" and arrives as "..two".
    std::string message = "Subject: dots\r\n\r\n.\r\n.leading\r\n..two\r\nlast\r\n";
    ASSERT_TRUE(smtp_send_message(*session, "agent@example.test", "owner@example.test", message));
    std::string received;
    // The peer records the message as Base64. If decoding fails the text becomes "?", which cannot
    // equal the message, so the comparison below fails.
    for (const auto& e : smtp.entries())
        if (e.contains("message"))
            received = util::base64_decode(e["message"].get<std::string>())
                           .transform([](auto b) { return std::string(b.begin(), b.end()); })
                           .value_or("?");
    EXPECT_EQ(received, message);
    auto cmds = smtp.commands();
    EXPECT_EQ(cmds.front(), "EHLO quorvane-agent");  // TLS from the first byte: no STARTTLS
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "STARTTLS"), 0);
}

TEST_F(MailPeer, Xoauth2OnBothServers) {
    DovecotPeer imap;
    imap.set_password("agent@example.test", "good-token");
    SmtpPeer smtp(SmtpPeer::Mode::starttls);
    // The last part of the stored secret reaches this function as the id: "oauth:google:ok" gives
    // "ok" and the good token, while any other id gives the rejected one.
    set_access_token_source([](MailProvider, std::string_view id) -> MailResult<std::string> {
        return std::string(id == "ok" ? "good-token" : "rejected-token");
    });
    auto cfg = mailbox(imap.port(), smtp.port());
    EXPECT_EQ(probe_mail_sign_in(cfg, "oauth:google:ok", options()).value_or("?"),
              "agent@example.test");
    auto imap_bad = probe_mail_sign_in(cfg, "oauth:google:bad", options());
    EXPECT_EQ(imap_bad.error(), "Sign-in failed: [AUTHENTICATIONFAILED] Authentication failed.");
    imap.set_password("agent@example.test", "rejected-token");  // IMAP now takes it, SMTP does not
    // The same bad token now gets through IMAP, so the refusal must come from SMTP, as the
    // "Sending: " prefix confirms.
    auto smtp_bad = probe_mail_sign_in(cfg, "oauth:google:bad", options());
    ASSERT_FALSE(smtp_bad);
    EXPECT_TRUE(smtp_bad.error().starts_with("Sending: Sign-in failed (535")) << smtp_bad.error();
    // The token source is set for the whole process, not for this test, so it is taken out again
    // before the next one runs.
    set_access_token_source(nullptr);
}

}  // namespace
}  // namespace vantrel::mail
