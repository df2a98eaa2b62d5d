/*
 * Runs a loopback listener and the stream it hands out against raw client sockets: bytes both
 * ways, a half-close, read deadlines and the ways an accept can end. Accept waits on a connection,
 * a deadline and a token at once, and its result says which of them ended the wait. The tests
 * share no state: each binds its own listener and asks it for the port.
 */
#include "net/tcp_listener.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/raw_socket.hpp"

using namespace vantrel;
using namespace vantrel::net;
using namespace std::chrono_literals;
using vantrel::test::RawSocket;

TEST(TcpListener, AcceptsReadsAndWrites) {
    auto l = TcpListener::bind_loopback();
    ASSERT_TRUE(l) << l.error().message;
    ASSERT_NE(l->port(), 0);
    RawSocket client(l->port());
    ASSERT_TRUE(client.ok());
    client.send("ping");
    auto a = l->accept(rt::after(10s), rt::CancelToken());
    ASSERT_EQ(a.end, TcpListener::AcceptEnd::connection);
    char buf[16];
    auto r = a.stream.read_some(buf, sizeof buf, rt::after(10s));
    ASSERT_EQ(r.end, TcpStream::ReadEnd::data);
    EXPECT_EQ(std::string(buf, r.bytes), "ping");
    ASSERT_TRUE(a.stream.write_all("pong"));
    // Only the write side ends here: the client sees the end of the stream after "pong", while
    // this side goes on reading below.
    a.stream.shutdown_write();
    EXPECT_EQ(client.read_until({}, 10s), "pong");
    EXPECT_TRUE(client.eof());

    // The peer sending nothing: the read gives up at its deadline.
    EXPECT_EQ(a.stream.read_some(buf, sizeof buf, rt::after(50ms)).end,
              TcpStream::ReadEnd::timeout);
    client.close();
    EXPECT_EQ(a.stream.read_some(buf, sizeof buf, rt::after(10s)).end, TcpStream::ReadEnd::closed);
}

TEST(TcpListener, AcceptEndsOnTheTokenOrTheDeadline) {
    auto l = TcpListener::bind_loopback();
    ASSERT_TRUE(l);
    rt::CancelToken token;
    // With no deadline and no client, only the token can end this accept, whether the cancel lands
    // before or during the wait.
    auto waiting =
        std::async(std::launch::async, [&] { return l->accept(rt::never(), token).end; });
    token.cancel();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), TcpListener::AcceptEnd::cancelled);

    // A later accept with a fresh token is not woken by the earlier cancel.
    EXPECT_EQ(l->accept(rt::after(100ms), rt::CancelToken()).end, TcpListener::AcceptEnd::timeout);

    auto port = l->port();
    l->close();
    EXPECT_FALSE(RawSocket(port).ok());
}

TEST(TcpListener, ReadySourcesAreNotFavoured) {
    auto l = TcpListener::bind_loopback();
    ASSERT_TRUE(l);
    rt::CancelToken fired;
    fired.cancel();
    // A connection always queued and a fired token: over 64 passes both come out (all 64
    // alike has a chance of 2^-63).
    std::vector<std::unique_ptr<RawSocket>> clients;
    clients.push_back(std::make_unique<RawSocket>(l->port()));
    int conns = 0, cancels = 0;
    for (int i = 0; i < 64; ++i) {
        auto a = l->accept(rt::never(), fired);
        if (a.end == TcpListener::AcceptEnd::connection) {
            ++conns;
            // Replaces the connection just taken, so the next pass again finds both sources ready.
            clients.push_back(std::make_unique<RawSocket>(l->port()));
        } else if (a.end == TcpListener::AcceptEnd::cancelled) {
            ++cancels;
        }
    }
    EXPECT_GT(conns, 0);
    EXPECT_GT(cancels, 0);
    // No pass may end any other way, since there is no deadline to run out.
    EXPECT_EQ(conns + cancels, 64);
}
