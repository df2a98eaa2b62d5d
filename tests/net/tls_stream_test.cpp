/*
 * Drives the client's TLS stream against a scripted local server: the handshake's check of names,
 * addresses and roots, then reads ended by a deadline or a cancel. A stream connects in plain TCP
 * first and start_tls upgrades it, taking the name to check apart from the host that was dialled.
 * A token given at connect also governs later reads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/scripted_tls_server.hpp"
#include "net/tls_stream.hpp"

namespace vantrel::net {
namespace {

using test::ScriptedTlsServer;
using namespace std::chrono_literals;
using Kind = StreamError::Kind;

const TlsOptions kTestRoots{std::string(VANTREL_FIXTURES) + "/net/ca.pem"};

// Gathers bytes until the peer ends the stream or a read fails. Both return what has arrived, so a
// failure shows only as missing text; the 5 s apply to each read, not to the whole.
std::string read_all(TlsStream& s) {
    std::string out;
    char buf[64];
    for (;;) {
        auto n = s.read_some(buf, sizeof buf, rt::after(5s));
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
}

TEST(TlsStream, ChecksNamesAndAddressLiterals) {
    ScriptedTlsServer server([](ScriptedTlsServer::Conn& c) {
        auto line = c.read_line();
        c.write("echo " + line.value_or("?"));
    });
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto s = TlsStream::connect(host, server.port(), rt::after(5s));
        ASSERT_TRUE(s) << s.error().message;
        ASSERT_TRUE(s->start_tls(host, rt::after(5s), kTestRoots)) << host;
        EXPECT_TRUE(s->is_tls());
        ASSERT_TRUE(s->write_all("hi\r\n", rt::after(5s)));
        EXPECT_EQ(read_all(*s), "echo hi") << host;
    }
    // The certificate names localhost and 127.0.0.1, not ::1's name or another address.
    auto s = TlsStream::connect("127.0.0.1", server.port(), rt::after(5s));
    ASSERT_TRUE(s);
    // Dials the right address but asks for another name, so the TCP connect succeeds and the
    // handshake is what fails.
    auto r = s->start_tls("127.0.0.2", rt::after(5s), kTestRoots);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::tls_handshake);
    // Without the test roots the system's do not know the test CA.
    auto t = TlsStream::connect("127.0.0.1", server.port(), rt::after(5s));
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->start_tls("127.0.0.1", rt::after(5s), {"/nonexistent/roots.pem"}));
}

TEST(TlsStream, ReadsEndOnDeadlineAndOnCancel) {
    ScriptedTlsServer silent([](ScriptedTlsServer::Conn& c) { c.wait_close(20s); },
                             ScriptedTlsServer::Mode::plain);
    rt::CancelToken token;
    auto s = TlsStream::connect("127.0.0.1", silent.port(), rt::after(5s), token);
    ASSERT_TRUE(s);
    char buf[16];
    // A timeout must leave the stream usable: the cancel case below reads from the same one.
    auto timed = s->read_some(buf, sizeof buf, rt::after(100ms));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().kind, Kind::timeout);

    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    auto start = rt::Clock::now();
    auto cancelled = s->read_some(buf, sizeof buf, rt::after(20s));
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::cancelled);
    EXPECT_LT(rt::Clock::now() - start, 10s);
}

}  // namespace
}  // namespace vantrel::net
