/*
 * Checks mailbox settings, credential lookup, IMAP response parsing, login and mailbox state,
 * using literal inputs or a scripted TLS server on 127.0.0.1. In the server tests, a table of
 * answers replies to each command while RecordingImap logs the line received, so a test can check
 * both the result and what was sent. The secret store and the reply table are reached through
 * global functions, not passed in.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/secrets.hpp"
#include "mail/mailbox.hpp"
#include "net/scripted_tls_server.hpp"

namespace vantrel::mail {
namespace {

using vantrel::test::ScriptedTlsServer;
using Conn = ScriptedTlsServer::Conn;
using namespace std::chrono_literals;

// Leaves the ports untouched, so the first test sees 993 and 465 without setting them.
core::EmailServerConfig config(std::string address, std::string imap, std::string smtp,
                               std::string username = "") {
    core::EmailServerConfig c;
    c.address = std::move(address);
    c.imap_host = std::move(imap);
    c.smtp_host = std::move(smtp);
    c.username = std::move(username);
    return c;
}

TEST(Mailbox, NormalizesAndChecksSettings) {
    auto ok = normalize_email_config(
        config("  Agent@Example.TEST ", " IMAP.x.test", "smtp.x.test ", "\tMixed Case "));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->address, "agent@example.test");
    EXPECT_EQ(ok->imap_host, "imap.x.test");
    EXPECT_EQ(ok->username, "Mixed Case");
    EXPECT_EQ(ok->imap_port, 993);
    EXPECT_EQ(ok->smtp_port, 465);
    auto ports = config("a@x.test", "i.x.test", "s.x.test");
    ports.imap_port = 143;
    ports.smtp_port = 587;
    EXPECT_EQ(normalize_email_config(ports)->smtp_port, 587);

    // The first row breaks the address, the IMAP host and the SMTP host at once; expecting
    // kEnterAddress pins the address as the error reported first.
    struct Case {
        core::EmailServerConfig in;
        const char* error;
    } cases[] = {
        {config("a@localhost", "bad_host", ""), kEnterAddress},
        {config("a@x.test", "imap_x.test", "s.x.test"), kEnterServerNames},
        {config("a@x.test", "i.x.test", ""), kEnterServerNames},
        {config("a@x.test", "i.x.test", "s.x.test", "a\tb"), kInvalidSignInName},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_email_config(c.in).error(), c.error);
    // A user name of blanks alone is accepted, whereas the tab inside "a\tb" is refused.
    EXPECT_TRUE(normalize_email_config(config("a@x.test", "i.x.test", "s.x.test", "   ")));
}

TEST(Mailbox, Credentials) {
    auto store = core::use_memory_secret_store();
    auto c = config("a@x.test", "i.x.test", "s.x.test");
    EXPECT_EQ(email_credentials(c).error(), kSignInFirst);
    store->write(kEmailPasswordSecret, "pw");
    EXPECT_EQ(email_credentials(c).value(), "pw");
    // A capital letter, an empty id or a missing colon each make the account unusable, so the
    // stored password is returned.
    for (const char* fallback : {"Google:id", "google:", "googleid"}) {
        c.oauth_account = fallback;
        EXPECT_EQ(email_credentials(c).value(), "pw") << fallback;
    }
    // The password is still stored here, so a usable account takes precedence; colons after the
    // first belong to the id.
    c.oauth_account = "google:id:with:colons";
    EXPECT_EQ(email_credentials(c).value(), "oauth:google:id:with:colons");
}

TEST(Mailbox, ResponseCodeValues) {
    EXPECT_EQ(imap_response_code_value("* OK [UIDNEXT 4392] Predicted", "UIDNEXT"), 4392u);
    EXPECT_EQ(imap_response_code_value("x [UIDNEXT 12]", "UIDNEXT"), 12u);
    // The first UIDNEXT decides: its bad number is not skipped in favour of the later 5.
    EXPECT_FALSE(imap_response_code_value("* OK [UIDNEXT abc] [UIDNEXT 5]", "UIDNEXT"));
    // Twenty nines exceed 64 bits and give no value, not a wrapped one.
    EXPECT_FALSE(imap_response_code_value("* OK [UIDNEXT 99999999999999999999]", "UIDNEXT"));
    EXPECT_FALSE(imap_response_code_value("* OK [uidnext 5]", "UIDNEXT"));
}

// An IMAP server that records the command lines it gets and answers from a table.
struct RecordingImap {
    std::mutex mu;
    std::vector<std::string> lines;  // guarded by mu
    // Declared last so it is destroyed first, while mu and lines, which its handler uses, still
    // exist.
    std::unique_ptr<ScriptedTlsServer> server;

    explicit RecordingImap(
        std::function<std::string(const std::string& tag, const std::string& cmd)> answer) {
        server = std::make_unique<ScriptedTlsServer>([this, answer](Conn& c) {
            c.write("* OK ready\r\n");
            while (auto line = c.read_line()) {
                {
                    std::lock_guard lock(mu);
                    lines.push_back(*line);
                }
                // Splits at the first space: "p1 LOGIN x" gives tag "p1" and command "LOGIN x".
                // Without a space, npos + 1 wraps to 0 and both are the whole line.
                auto sp = line->find(' ');
                c.write(answer(line->substr(0, sp), line->substr(sp + 1)));
            }
        });
    }
    // Destroys the server before copying the log, so server is null afterwards and its port must
    // be read earlier.
    std::vector<std::string> seen() {
        server.reset();
        std::lock_guard lock(mu);
        return lines;
    }
};

MailOptions options() {
    MailOptions o;
    o.ca_bundle = std::string(VANTREL_FIXTURES) + "/net/ca.pem";
    return o;
}

TEST(Mailbox, LoginQuotesAndRefusesControlCharacters) {
    RecordingImap imap([](const std::string& tag, const std::string& cmd) {
        if (cmd.starts_with("LOGIN \"a@x.test\" \"p\\\"w\"")) return tag + " OK in\r\n";
        return tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
    });
    auto cfg = config("a@x.test", "127.0.0.1", "127.0.0.1");
    auto s = imap_connect("127.0.0.1", imap.server->port(), options());
    ASSERT_TRUE(s) << s.error();
    // The refusal leaves the session usable: the next two logins run on it.
    EXPECT_EQ(email_login(*s, cfg, "line\nfeed").error(), kInvalidNameOrPassword);
    EXPECT_EQ(email_login(*s, cfg, "wrong").error(),
              "Sign-in failed: [AUTHENTICATIONFAILED] Authentication failed.");
    EXPECT_TRUE(email_login(*s, cfg, "p\"w"));
    s = std::unexpected("closed");
    auto lines = imap.seen();
    ASSERT_EQ(lines.size(), 2u);  // nothing went out for the password with a line feed
    EXPECT_EQ(lines[0], "p1 LOGIN \"a@x.test\" \"wrong\"");
}

TEST(Mailbox, MailboxStateFallsBackToSearch) {
    RecordingImap imap([](const std::string& tag, const std::string& cmd) {
        if (cmd == "SELECT INBOX") return "* 3 EXISTS\r\n" + tag + " OK [READ-WRITE] done\r\n";
        if (cmd == "UID SEARCH ALL") return "* SEARCH 3 9 5\r\n" + tag + " OK done\r\n";
        return tag + " BAD\r\n";
    });
    auto s = imap_connect("127.0.0.1", imap.server->port(), options());
    ASSERT_TRUE(s);
    auto state = email_mailbox_state(*s);
    ASSERT_TRUE(state) << state.error();
    // The search lists 3, 9 and 5 unsorted; the highest plus one gives 10, where the last would
    // give 6.
    EXPECT_EQ(*state, (std::pair<std::uint64_t, std::uint64_t>{0, 10}));
}

TEST(Mailbox, ReplyThreadsKeepTheLastMail) {
    {
        auto table = lock_email_gateway_state();
        ASSERT_TRUE(table);
        (**table)["a@x.test"] = {"one", "<1@x>", ""};
        (**table)["a@x.test"] = {"two", "<2@x>", "<1@x>"};
    }
    auto table = lock_email_gateway_state();
    ASSERT_TRUE(table);
    // Holds only if no other sender was in the table beforehand.
    EXPECT_EQ((*table)->size(), 1u);
    EXPECT_EQ((*table)->at("a@x.test").subject, "two");
}

}  // namespace
}  // namespace vantrel::mail
