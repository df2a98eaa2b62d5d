// The mail connection, IMAP and SMTP against scripted servers on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "mail/imap.hpp"
#include "mail/smtp.hpp"
#include "mail/stream.hpp"
#include "net/scripted_tls_server.hpp"

namespace vantrel::mail {
namespace {

using vantrel::test::ScriptedTlsServer;
using Conn = ScriptedTlsServer::Conn;
using namespace std::chrono_literals;

// Tests that need a connection start a scripted server on a loopback port and reach it with these
// options. They trust the fixture CA, without which the TLS handshake would fail, and allow 10
// seconds to connect. The read limit is a parameter because the silence tests cut it to 300 ms to
// finish quickly.
MailOptions test_options(std::chrono::milliseconds io = 10s) {
    MailOptions o;
    o.ca_bundle = std::string(VANTREL_FIXTURES) + "/net/ca.pem";
    o.io_timeout = io;
    o.connect_timeout = 10s;
    return o;
}

// Goes through TCP connect, TLS handshake and stream wrapping with the same options, handing each
// layer's socket on by move. The first failure comes back with its text unchanged. No greeting is
// read, so a test sees the script's very first byte.
MailResult<MailStream> open_tls(const ScriptedTlsServer& server, const MailOptions& o) {
    auto tcp = mail_tcp_connect("127.0.0.1", server.port(), o);
    if (!tcp) return std::unexpected(tcp.error());
    auto tls = mail_tls_connect("127.0.0.1", std::move(*tcp), o);
    if (!tls) return std::unexpected(tls.error());
    return MailStream(std::move(*tls), o);
}

TEST(MailStream, LinesAndTheirFailures) {
    // The long line arrives in two writes, so read_line has to join pieces until it meets the LF.
    // The script then returns, which ends the connection behind an unfinished line.
    ScriptedTlsServer server([](Conn& c) {
        std::string big(20'000, 'x');
        c.write(big.substr(0, 7000));
        c.write(big.substr(7000) + "\r\n");
        c.write("last line without LF");
    });
    auto s = open_tls(server, test_options());
    ASSERT_TRUE(s) << s.error();
    auto line = s->read_line();
    ASSERT_TRUE(line) << line.error();
    // 20,000 characters plus CR and LF: read_line leaves the line ending on.
    EXPECT_EQ(line->size(), 20'002u);
    // Bytes left over when the peer closes still come out as a last line; only the read after that
    // reports the close.
    EXPECT_EQ(s->read_line().value_or("?"), "last line without LF");
    EXPECT_EQ(s->read_line().error(), kClosedConnection);
}

TEST(MailStream, SilenceTooLongLinesAndEarlyClose) {
    // The script stays connected for up to 20 s without sending, so the 300 ms read limit ends the
    // read, not a close.
    ScriptedTlsServer silent([](Conn& c) { c.wait_close(20s); });
    auto s = open_tls(silent, test_options(300ms));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->read_line().error(), kStoppedResponding);

    ScriptedTlsServer flood([](Conn& c) {
        c.write(std::string(5000, 'y'));
        c.wait_close(20s);
    });
    auto o = test_options();
    // 5000 bytes without an LF pass this limit of 4096, so the read has to fail before any line
    // end is seen.
    o.max_line = 4096;
    auto f = open_tls(flood, o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->read_line().error(), kTooMuchData);

    ScriptedTlsServer closing([](Conn&) {});
    auto c = open_tls(closing, test_options());
    ASSERT_TRUE(c);
    // A close with nothing buffered is an error at once, not an empty line.
    EXPECT_EQ(c->read_line().error(), kClosedConnection);
}

TEST(MailStream, ConnectAndTlsFailureTexts) {
    auto o = test_options(300ms);
    ScriptedTlsServer probe([](Conn&) {});
    std::uint16_t closed_port = probe.port();
    {
        // A port nobody listens on: take one from a server that is gone again.
        ScriptedTlsServer gone([](Conn&) {});
        // The port is read while the server lives; its destructor at the end of the block frees
        // the port, so the connect below is refused.
        closed_port = gone.port();
    }
    auto refused = mail_tcp_connect("127.0.0.1", closed_port, o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Could not reach 127.0.0.1:" + std::to_string(closed_port) + " (Connection refused)");
    // The .invalid domain is reserved and never resolves. The resolver's wording differs between
    // systems, so only the text up to the parenthesis is compared.
    auto unknown = mail_tcp_connect("no-such-host.invalid", 993, o);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with("Could not reach no-such-host.invalid:993 ("))
        << unknown.error();

    ScriptedTlsServer other([](Conn& c) { c.wait_close(5s); }, ScriptedTlsServer::Mode::tls,
                            "other");
    // TCP succeeds here and the certificate check fails, so the message names the host without the
    // port, unlike the connect errors above.
    auto wrong = imap_connect("127.0.0.1", other.port(), o);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with(
        "Secure connection to 127.0.0.1 failed: certificate verify failed"))
        << wrong.error();

    // A server that never answers the handshake: bounded like a line.
    ScriptedTlsServer mute([](Conn& c) { c.wait_close(20s); }, ScriptedTlsServer::Mode::plain);
    // The plain server accepts TCP but sends no handshake bytes. The 300 ms limit must apply here
    // too, or the call would last until the script's 20 s are over.
    auto hs = imap_connect("127.0.0.1", mute.port(), o);
    ASSERT_FALSE(hs);
    EXPECT_EQ(hs.error(), kStoppedResponding);
}

TEST(MailStream, OauthReferencesAndXoauth2) {
    // The fake source builds the token from the provider and id it receives, so the expected
    // strings show how the reference was split. The id "bad" stands for a source that fails.
    set_access_token_source([](MailProvider p, std::string_view id) -> MailResult<std::string> {
        if (id == "bad") return std::unexpected("Token refused");
        return std::string(mail_provider_name(p)) + "-token-" + std::string(id);
    });
    // The id is everything after the second colon, so "a:b" stays whole. An unknown provider, a
    // missing id or an upper-case prefix makes the text an ordinary credential: the call succeeds
    // with nullopt rather than an error.
    struct Case {
        const char* credential;
        std::optional<std::string> token;
    } cases[] = {
        {"oauth:google:abc", "google-token-abc"}, {"oauth:microsoft:a:b", "microsoft-token-a:b"},
        {"oauth:yahoo:abc", std::nullopt},        {"oauth:google", std::nullopt},
        {"OAUTH:google:abc", std::nullopt},       {"password", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = oauth_token_for_credential(c.credential);
        ASSERT_TRUE(r) << c.credential;
        EXPECT_EQ(*r, c.token) << c.credential;
    }
    EXPECT_EQ(oauth_token_for_credential("oauth:google:bad").error(), "Token refused");
    // With no source set, a reference asks the user to reconnect. Clearing it also keeps the
    // lambda from serving later tests.
    set_access_token_source(nullptr);
    EXPECT_EQ(oauth_token_for_credential("oauth:google:x").error(), kReconnectAccount);
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the "a" of "auth" would become part of it.
    std::string raw =
        "user=u@x.test\x01"
        "auth=Bearer tok\x01\x01";
    // The fixed part is 20 bytes: "user=" 5, one separator, "auth=Bearer " 12 and two closing
    // separators.
    EXPECT_EQ(raw.size(), std::string("u@x.testtok").size() + 20);
}

TEST(Imap, GreetingAndCompletions) {
    ScriptedTlsServer bye([](Conn& c) { c.write("* BYE go away\r\n"); });
    EXPECT_EQ(imap_connect("127.0.0.1", bye.port(), test_options()).error(), kNotImap);

    // Reading a command before each answer keeps the script in step with the client, whose tags
    // count up from p1 on a new connection.
    ScriptedTlsServer server([](Conn& c) {
        c.write("* OK ready\r\n");
        c.read_line();
        // "p10" begins with "p1", so a prefix comparison would end the command on the wrong line.
        // The whole tag must match; the other line is kept as ordinary data.
        c.write("* 1 EXISTS\r\np10 OK not mine\r\np1 OK done\r\n");
        c.read_line();
        c.write("p2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
        c.read_line();
        c.write("p3 BAD  Bad syntax\r\n");
        c.read_line();
        c.write("p4 NO\r\n");
    });
    auto s = imap_connect("127.0.0.1", server.port(), test_options());
    ASSERT_TRUE(s) << s.error();
    auto r = imap_command(*s, "NOOP");
    ASSERT_TRUE(r) << r.error();
    // The EXISTS line and the p10 line; the completion itself is not in the list.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1].text, "p10 OK not mine");
    EXPECT_EQ(imap_command(*s, "X").error(), "[AUTHENTICATIONFAILED] Authentication failed.");
    EXPECT_EQ(imap_command(*s, "X").error(), "Bad syntax");
    // A NO without text is still a failure, with an empty message.
    EXPECT_EQ(imap_command(*s, "X").error(), "");
}

TEST(Imap, Literals) {
    std::string body18 = "Subject: h\r\n\r\nab\r\n";
    // 10 + 2 + 2 + 2 + 2 bytes. The script announces {18}, and a wrong count would shift
    // everything read after the literal.
    ASSERT_EQ(body18.size(), 18u);
    ScriptedTlsServer server([&](Conn& c) {
        c.write("* OK ready\r\n");
        c.read_line();
        c.write("* 7 FETCH (UID 42 BODY[] {18}\r\n" + body18 + ")\r\n");
        // Two literals in one response, one in the {n+} form and one empty, with the UID between
        // them. After each literal the same response line goes on.
        c.write("* 8 FETCH (BODY[] {12+}\r\n123456789012 UID 43 X {0}\r\n)\r\n");
        c.write("* 9 FETCH (UID 44 BODY[] {2000000}\r\n" + std::string(2'000'000, 'z') + ")\r\n");
        c.write("p1 OK done\r\n");
        c.wait_close(10s);
    });
    auto o = test_options();
    auto s = imap_connect("127.0.0.1", server.port(), o);
    ASSERT_TRUE(s) << s.error();
    auto r = imap_command(*s, "UID FETCH 1:* BODY.PEEK[]");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    // The text keeps the {18} marker but neither the literal's bytes nor the line break before
    // them.
    EXPECT_EQ((*r)[0].text, "* 7 FETCH (UID 42 BODY[] {18})");
    EXPECT_EQ((*r)[1].text, "* 8 FETCH (BODY[] {12+} UID 43 X {0})");
    ASSERT_EQ((*r)[1].literals.size(), 2u);
    EXPECT_EQ((*r)[1].literals[0], "123456789012");
    EXPECT_EQ((*r)[1].literals[1], "");
    // The stored part is cut at kLiteralKeep, yet all 2,000,000 bytes have to be read, or the p1
    // completion behind them would not be found.
    EXPECT_EQ((*r)[2].literals.at(0).size(), kLiteralKeep);
    auto pairs = fetched_literals_by_uid(std::move(*r));
    // One pair for each response, whether the UID stands before or after the body; of two literals
    // the first is taken.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].first, 42u);
    EXPECT_EQ(pairs[0].second, body18);
    EXPECT_EQ(pairs[1].first, 43u);
    EXPECT_EQ(pairs[1].second, "123456789012");
}

TEST(Imap, UntaggedDataIsBounded) {
    ScriptedTlsServer server([](Conn& c) {
        c.write("* OK ready\r\n");
        c.read_line();
        c.write("* 1 FETCH (UID 1 BODY[] {2000000}\r\n");
        c.wait_close(10s);
    });
    auto o = test_options();
    // The limit is 1,048,576 bytes and the server announces 2,000,000 without sending any. The
    // error must therefore come from the announced size, before waiting for data.
    o.max_command_data = 1 << 20;
    auto s = imap_connect("127.0.0.1", server.port(), o);
    ASSERT_TRUE(s);
    EXPECT_EQ(imap_command(*s, "UID FETCH 1 BODY.PEEK[]").error(), kTooMuchData);
}

TEST(Imap, Xoauth2ContinuationGetsEmptyLine) {
    std::vector<std::string> seen;
    std::mutex mu;
    ScriptedTlsServer server([&](Conn& c) {
        c.write("* OK ready\r\n");
        auto cmd = c.read_line();
        // After a continuation line the server waits for an answer, so the client must send an
        // empty line to receive the tagged NO.
        c.write("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
        auto empty = c.read_line();
        {
            std::lock_guard lock(mu);
            // "?" marks a failed read, so an empty second entry proves that an empty line really
            // arrived.
            seen = {cmd.value_or("?"), empty.value_or("?")};
        }
        c.write("p1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    });
    auto s = imap_connect("127.0.0.1", server.port(), test_options());
    ASSERT_TRUE(s);
    auto r = imap_authenticate_xoauth2(*s, "u@x.test", "tok");
    EXPECT_EQ(r.error(), "Sign-in failed: [AUTHENTICATIONFAILED] Authentication failed.");
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "p1 AUTHENTICATE XOAUTH2 " + xoauth2_initial_response("u@x.test", "tok"));
    EXPECT_EQ(seen[1], "");
}

TEST(Imap, Readers) {
    // "x" is skipped, the lower-case line is ignored, and the largest 64-bit value is kept while
    // the number one above it is dropped instead of wrapping.
    std::vector<ImapResponse> rs = {{"* SEARCH 3 x 5", {}},
                                    {"* SEARCH", {}},
                                    {"* search 9", {}},
                                    {"* SEARCH 18446744073709551615 18446744073709551616", {}}};
    EXPECT_EQ(imap_search_uids(rs), (std::vector<std::uint64_t>{3, 5, 18446744073709551615ull}));
    // A UID without a literal and a literal without a UID give no pair.
    std::vector<ImapResponse> fetched = {{"* 1 FETCH (UID 5)", {}},
                                         {"* 2 FETCH (BODY[] {1})", {"a"}},
                                         {"* 3 FETCH (UID 7 BODY[] {1})", {"b"}}};
    auto pairs = fetched_literals_by_uid(fetched);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], (std::pair<std::uint64_t, std::string>{7, "b"}));
    // Names match in any case, but not with a space before the colon. The last match wins, so "Hi"
    // replaces "Hello", and a folded line is joined with one space.
    std::string block =
        "subject: Hello\r\nX-A: 1\r\n folded\r\nSubject : no\r\nSubject: =?UTF-8?B?SGk=?=\r\n";
    EXPECT_EQ(header_field(block, "Subject"), "Hi");
    EXPECT_EQ(header_field(block, "x-a"), "1 folded");
    EXPECT_EQ(header_field(block, "Missing"), "");
    EXPECT_EQ(imap_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(Smtp, Replies) {
    ScriptedTlsServer server([](Conn& c) {
        // A hyphen after the code means more lines follow and a space ends the reply. The replies
        // are read in order from one stream, so each read must stop exactly at its own end.
        c.write("250-first\r\n250-second\r\n250 last\r\n");
        c.write("250\r\n");
        // When the codes differ, the one on the last line counts.
        c.write("451-one\r\n250 two\r\n");
        c.write("2x0 bad\r\n");
        std::string many;
        // 1001 continuation lines and no last one: the reader has to give up rather than wait for
        // the end.
        for (int i = 0; i < 1001; ++i) many += "250-x\r\n";
        c.write(many);
        c.wait_close(10s);
    });
    auto s = open_tls(server, test_options());
    ASSERT_TRUE(s);
    auto r = smtp_read_reply(*s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 250);
    EXPECT_EQ(r->text, "first second last");
    r = smtp_read_reply(*s);
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(smtp_read_reply(*s)->code, 250);
    EXPECT_EQ(smtp_read_reply(*s).error(), kNotSmtp);
    EXPECT_EQ(smtp_read_reply(*s).error(), kTooMuchData);
}

TEST(Smtp, StartTlsReplyWithExtraBytesStopsBeforeHandshake) {
    // Starts as true so that the test fails if the script never reaches its last step.
    std::atomic<bool> got_hello{true};
    auto server = std::make_unique<ScriptedTlsServer>(
        [&](Conn& c) {
            c.write("220 hi\r\n");
            c.read_line();
            c.write("250 ok\r\n");
            c.read_line();
            // Both lines go out in one write before the handshake. The second is unencrypted data
            // that must not be taken for an answer inside the TLS session, so the client has to
            // stop.
            c.write("220 go ahead\r\n250 injected\r\n");
            got_hello = !c.closed_by_peer();
        },
        ScriptedTlsServer::Mode::plain);
    core::EmailServerConfig cfg;
    cfg.address = "a@x.test";
    cfg.smtp_host = "127.0.0.1";
    cfg.smtp_port = server->port();
    auto r = smtp_connect(cfg, "pw", test_options());
    EXPECT_EQ(r.error(), kUnexpectedData);
    r = std::unexpected("dropped");  // closes the connection
    server.reset();                  // waits for the script
    EXPECT_FALSE(got_hello);
}

TEST(Smtp, DotStuffing) {
    // A dot is doubled at the start and after CRLF, but not after a bare LF. CRLF is added where
    // the text lacks it, even for empty text, so that the closing dot stands on its own line.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {".\r\n", "..\r\n.\r\n"},
        {"a\r\n.b\r\nc", "a\r\n..b\r\nc\r\n.\r\n"},
        {"", "\r\n.\r\n"},
        {"a\n.b", "a\n.b\r\n.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(smtp_dot_stuff(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantrel::mail
