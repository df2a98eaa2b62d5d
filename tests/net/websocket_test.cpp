/*
 * Runs the WebSocket client against a local echo server, over ws and wss. The tests cover a whole
 * session up to its close code, then what cuts a wait short: a deadline, the connection's token, a
 * token for a single send, or a connect that fails. Texts such as "quiet", "stall" and
 * "close:4001:..." steer the server; other messages come back as sent. The end of a connection
 * reaches the caller as a closed event from receive, while timeouts and cancelled sends are
 * errors.
 */
#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "net/ws_echo_server.hpp"

using namespace vantrel;
using namespace vantrel::net;
using test::WsEchoServer;
using namespace std::chrono_literals;

namespace {
const std::string kWsFixtures = VANTREL_FIXTURES "/net/";
}

TEST(WebSocket, MessagesBothWaysAndCloseCodeOverWsAndWss) {
    for (bool tls : {false, true}) {
        auto srv = tls ? std::make_unique<WsEchoServer>(kWsFixtures + "localhost.pem",
                                                        kWsFixtures + "localhost.key")
                       : std::make_unique<WsEchoServer>();
        WebSocketOptions o;
        o.ca_bundle = kWsFixtures + "ca.pem";
        o.headers = {{"Origin", "http://127.0.0.1"}};
        auto url = std::string(tls ? "wss" : "ws") + "://localhost:" + std::to_string(srv->port()) +
                   "/devtools/page/1?x=1";
        auto ws = WebSocket::connect(url, o);
        ASSERT_TRUE(ws) << ws.error().message;
        auto& s = **ws;
        // The server stores this header before it accepts the upgrade, so the value is in place
        // once connect has returned.
        EXPECT_EQ(srv->last_user_agent(), "");  // no library user agent

        ASSERT_TRUE(s.send_text(R"({"id":1,"method":"Page.enable"})"));
        auto a = s.receive(rt::after(5s));
        ASSERT_TRUE(a) << a.error().message;
        EXPECT_EQ(a->kind, WsEvent::Kind::text);
        EXPECT_EQ(a->data, R"({"id":1,"method":"Page.enable"})");

        // The length is passed because the literal starts with a NUL, which would otherwise give
        // an empty string. The byte 0xff is never valid UTF-8, so this could not travel as text.
        std::string bin("\0\xff\x01", 3);
        ASSERT_TRUE(s.send_binary(bin));
        auto b = s.receive(rt::after(5s));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->kind, WsEvent::Kind::binary);
        EXPECT_EQ(b->data, bin);

        // The server has no code for pings: Beast answers them inside its pending read.
        ASSERT_TRUE(s.ping("hb"));
        auto p = s.receive(rt::after(5s));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->kind, WsEvent::Kind::pong);
        EXPECT_EQ(p->data, "hb");

        // Nothing is outstanding, so the deadline ends this wait. The connection survives it, as
        // the next send shows.
        auto quiet = s.receive(rt::after(100ms));
        ASSERT_FALSE(quiet);
        EXPECT_EQ(quiet.error().code, "TIMEOUT");

        ASSERT_TRUE(s.send_text("close:4001:session ended"));
        auto c = s.receive(rt::after(5s));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->kind, WsEvent::Kind::closed);
        EXPECT_EQ(c->close_code, 4001);
        EXPECT_EQ(c->data, "session ended");
        EXPECT_FALSE(s.is_open());
        EXPECT_FALSE(s.send_text("after close"));
    }
}

TEST(WebSocket, CancelClosesAWaitingConnectionQuickly) {
    WsEchoServer srv;
    rt::CancelToken token;
    WebSocketOptions o;
    o.cancel = token;
    auto ws = WebSocket::connect("ws://127.0.0.1:" + std::to_string(srv.port()) + "/", o);
    ASSERT_TRUE(ws) << ws.error().message;
    // The server reads this and does not answer, which leaves the cancel as the one thing that can
    // wake the receive before its deadline.
    ASSERT_TRUE((*ws)->send_text("quiet"));
    std::chrono::steady_clock::time_point at;
    std::thread t([&] {
        std::this_thread::sleep_for(100ms);
        at = std::chrono::steady_clock::now();
        token.cancel();
    });
    auto e = (*ws)->receive(rt::after(5s));
    auto done = std::chrono::steady_clock::now();
    // The other thread writes `at`, and the join orders that write before the read below. `done`
    // is taken earlier, so the join's own time is not counted.
    t.join();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, WsEvent::Kind::closed);
    // 1006 is the protocol's code for a connection that ended without a close frame; it is never
    // sent on the wire.
    EXPECT_EQ(e->close_code, 1006);
    // Measured from the cancel itself; loose enough for a loaded machine, far below the stall.
    EXPECT_LT(done - at, 250ms);
}

TEST(WebSocket, SendsWaitNoLongerThanTheirDeadlineOrToken) {
    WsEchoServer srv;
    WebSocketOptions o;
    o.send_timeout = 300ms;
    auto ws = WebSocket::connect("ws://127.0.0.1:" + std::to_string(srv.port()) + "/", o);
    ASSERT_TRUE(ws) << ws.error().message;
    auto& s = **ws;
    ASSERT_TRUE(s.send_text("stall"));
    // More than the socket buffers hold: the write begins but cannot finish while nobody
    // reads. The deadline leaves the io thread ample time to begin it.
    const std::string big(16u << 20, 'x');
    auto timed = s.send_binary(big, rt::after(2s));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().code, "TIMEOUT");
    // Without a deadline of its own the send gives up after the options' send_timeout.
    auto by_default = s.ping("hb");
    ASSERT_FALSE(by_default);
    EXPECT_EQ(by_default.error().code, "TIMEOUT");

    // Without a deadline the token alone can end this send, and as it has already fired, no later
    // cancel will come to wake it.
    rt::CancelToken before;
    before.cancel();
    auto early = s.send_text("never", rt::never(), &before);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, "CANCELLED");
    // A second token is needed since a fired one stays fired. The cancel comes after 50 ms against
    // a deadline of 30 s, so the error code tells which of the two ended the wait.
    rt::CancelToken later;
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        later.cancel();
    });
    auto waiting = s.send_text("queued", rt::after(30s), &later);
    t.join();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().code, "CANCELLED");
}

TEST(WebSocket, ACancelBeforeTheConnectionStartsIsHonoured) {
    WsEchoServer srv;
    rt::CancelToken token;
    token.cancel();
    WebSocketOptions o;
    o.cancel = token;
    auto ws = WebSocket::connect("ws://127.0.0.1:" + std::to_string(srv.port()) + "/", o);
    // Here connect itself fails, whereas a cancel on an open connection arrives as a closed event.
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().code, "CANCELLED");
}

TEST(WebSocket, ClientCloseAndConnectFailures) {
    WsEchoServer srv;
    auto ws = WebSocket::connect("ws://127.0.0.1:" + std::to_string(srv.port()) + "/");
    ASSERT_TRUE(ws);
    ASSERT_TRUE((*ws)->close(1000, "done"));
    auto c = (*ws)->receive(rt::after(1s));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, WsEvent::Kind::closed);
    EXPECT_EQ(c->close_code, 1000);  // the server echoes our code

    struct Case {
        std::string url;
        std::string code;
    };
    WsEchoServer wrong_name(kWsFixtures + "other.pem", kWsFixtures + "other.key");
    // Three causes share one code: a scheme that is not WebSocket's, a port where no listener is
    // expected, and a TLS server that is reached but presents the other certificate.
    std::vector<Case> cases = {
        {"http://127.0.0.1/", "NETWORK_ERROR"},
        {"ws://127.0.0.1:1/", "NETWORK_ERROR"},
        {"wss://localhost:" + std::to_string(wrong_name.port()) + "/", "NETWORK_ERROR"},
    };
    WebSocketOptions o;
    o.ca_bundle = kWsFixtures + "ca.pem";
    for (const auto& k : cases) {
        auto r = WebSocket::connect(k.url, o);
        ASSERT_FALSE(r) << k.url;
        EXPECT_EQ(r.error().code, k.code) << k.url << " " << r.error().message;
    }
}
