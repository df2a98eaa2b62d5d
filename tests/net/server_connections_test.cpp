// The loopback server at its connection cap, against raw sockets: who goes to make room.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/http_server.hpp"
#include "net/raw_socket.hpp"

using namespace vantrel::net;
using vantrel::test::RawSocket;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<HttpServer> capped_server(std::size_t cap) {
    HttpServerOptions o;
    o.max_connections = cap;
    o.keep_alive_seconds = 60;
    o.head_timeout_seconds = 60;
    auto srv = std::make_unique<HttpServer>(o);
    srv->pre_routing([](HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.header("Authorization") != "ok") return HttpResponse::empty(401);
        r.authenticated = true;
        return std::nullopt;
    });
    srv->route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
    srv->route("GET", "/again",
               [](const HttpRequest&) { return HttpResponse::text(200, "again"); });
    srv->route("GET", "/events", [](const HttpRequest&) {
        HttpResponse r;
        r.events = SseStream::make();
        return r;
    });
    return srv;
}

const std::string kAuthenticated = "GET /ping HTTP/1.1\r\nHost: a\r\nAuthorization: ok\r\n\r\n";

}  // namespace

// Four clients that sent an authenticated request keep their connections at the cap. An
// authenticated head that comes in two pieces is judged once it is in, and answered in the
// place of the connection kept alive longest. Unauthenticated newcomers never take one: a
// whole head is refused at once; a head still coming waits outside the cap to be judged by
// what it asks (one at a time at this cap: the one waiting longest is told that the server is
// full when the next comes) and is refused once in.
TEST(ServerConnections, NewcomersAtTheCapAreJudgedByTheirWholeHeads) {
    auto srv = capped_server(4);
    ASSERT_TRUE(srv->start());

    std::vector<std::unique_ptr<RawSocket>> kept;
    for (int i = 0; i < 4; ++i) {
        auto& s = kept.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send(kAuthenticated));
        ASSERT_NE(s->read_until("pong", 5s).find("pong"), std::string::npos);
    }
    auto& two_pieces = kept.emplace_back(std::make_unique<RawSocket>(srv->port()));
    ASSERT_TRUE(two_pieces->send(kAuthenticated.substr(0, 20)));
    two_pieces->read_until("pong", 50ms);  // the second piece a moment later
    ASSERT_TRUE(two_pieces->send(kAuthenticated.substr(20)));
    EXPECT_NE(two_pieces->read_until("pong", 5s).find("pong"), std::string::npos);
    kept[0]->read_until("", 5s);
    EXPECT_TRUE(kept[0]->eof()) << "the connection kept alive longest made room";
    kept.erase(kept.begin());

    for (int i = 0; i < 6; ++i) {
        RawSocket s(srv->port());
        ASSERT_TRUE(s.send("GET /ping HTTP/1.1\r\nHost: a\r\n\r\n"));
        EXPECT_TRUE(s.read_until("", 5s).starts_with("HTTP/1.1 401")) << "newcomer " << i;
        EXPECT_TRUE(s.eof()) << "newcomer " << i << " was kept at the cap";
    }
    const std::string partial = "GET /ping HTTP/1.1\r\nHost: a\r\n";
    auto waiting = std::make_unique<RawSocket>(srv->port());
    ASSERT_TRUE(waiting->send(partial));
    for (int i = 0; i < 4; ++i) {
        auto next = std::make_unique<RawSocket>(srv->port());
        ASSERT_TRUE(next->send(partial));
        const std::string told = waiting->read_until("", 5s);
        EXPECT_TRUE(told.starts_with("HTTP/1.1 503 ")) << "waiting newcomer " << i << ": " << told;
        EXPECT_NE(told.find(kServerFullText), std::string::npos) << told;
        EXPECT_TRUE(waiting->eof()) << "waiting newcomer " << i << " was kept for the next";
        waiting = std::move(next);
    }
    ASSERT_TRUE(waiting->send("\r\n"));
    EXPECT_TRUE(waiting->read_until("", 5s).starts_with("HTTP/1.1 401"));

    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(kept[i]->send("GET /again HTTP/1.1\r\nHost: a\r\nAuthorization: ok\r\n\r\n"));
        EXPECT_NE(kept[i]->read_until("again", 5s).find("again"), std::string::npos)
            << "connection " << i << " was closed for a newcomer";
    }
}

// A head in pieces that found a place keeps it while newcomers whose heads are still coming
// arrive (they wait outside the cap), and is answered once whole. An authenticated newcomer
// takes the place of an unauthenticated request still under way, which is told that the
// server is full rather than closed unanswered.
TEST(ServerConnections, ARequestUnderWayIsNeverClosedUnansweredToMakeRoom) {
    auto srv = capped_server(4);
    ASSERT_TRUE(srv->start());
    std::vector<std::unique_ptr<RawSocket>> kept;
    for (int i = 0; i < 3; ++i) {
        auto& s = kept.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send(kAuthenticated));
        ASSERT_NE(s->read_until("pong", 5s).find("pong"), std::string::npos);
    }
    RawSocket placed(srv->port());
    ASSERT_TRUE(placed.send(kAuthenticated.substr(0, 20)));
    placed.read_until("pong", 50ms);
    RawSocket newcomer(srv->port());
    ASSERT_TRUE(newcomer.send(kAuthenticated.substr(0, 20)));
    EXPECT_EQ(placed.read_until("", 100ms), "");
    EXPECT_FALSE(placed.eof()) << "a head in pieces lost its place to a newcomer";
    ASSERT_TRUE(placed.send(kAuthenticated.substr(20)));
    EXPECT_NE(placed.read_until("pong", 5s).find("pong"), std::string::npos);
    ASSERT_TRUE(newcomer.send(kAuthenticated.substr(20)));
    EXPECT_NE(newcomer.read_until("pong", 5s).find("pong"), std::string::npos);

    // Every place held by an event stream but one, whose unauthenticated head is still
    // coming: an authenticated request takes that one.
    auto full = capped_server(4);
    ASSERT_TRUE(full->start());
    std::vector<std::unique_ptr<RawSocket>> busy;
    for (int i = 0; i < 3; ++i) {
        auto& s = busy.emplace_back(std::make_unique<RawSocket>(full->port()));
        ASSERT_TRUE(s->send("GET /events HTTP/1.1\r\nHost: a\r\nAuthorization: ok\r\n\r\n"));
        ASSERT_NE(s->read_until("\r\n\r\n", 5s).find("text/event-stream"), std::string::npos);
    }
    RawSocket under_way(full->port());
    ASSERT_TRUE(under_way.send("GET /ping HTTP/1.1\r\nHost: a\r\n"));
    under_way.read_until("", 50ms);
    RawSocket authenticated(full->port());
    ASSERT_TRUE(authenticated.send(kAuthenticated));
    EXPECT_NE(authenticated.read_until("pong", 5s).find("pong"), std::string::npos);
    const std::string told = under_way.read_until("", 5s);
    EXPECT_TRUE(told.starts_with("HTTP/1.1 503 ")) << told;
    EXPECT_NE(told.find(kServerFullText), std::string::npos) << told;
}

// With every place held by an event stream nothing can be closed for a newcomer: an
// authenticated request is told the server is full, an unauthenticated one gets its own
// refusal, and the streams stay open.
TEST(ServerConnections, ACapFullOfEventStreamsAnswersNewcomers) {
    auto srv = capped_server(4);
    ASSERT_TRUE(srv->start());
    std::vector<std::unique_ptr<RawSocket>> streams;
    for (int i = 0; i < 4; ++i) {
        auto& s = streams.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send("GET /events HTTP/1.1\r\nHost: a\r\nAuthorization: ok\r\n\r\n"));
        ASSERT_NE(s->read_until("\r\n\r\n", 5s).find("text/event-stream"), std::string::npos);
    }
    // (Those told, ending, hold no place that another could take.)
    struct Case {
        std::string request;
        std::string answer;
    } cases[] = {
        {kAuthenticated, "HTTP/1.1 503 "},
        {"GET /events HTTP/1.1\r\nHost: a\r\nAuthorization: ok\r\n\r\n", "HTTP/1.1 503 "},
        {"GET /ping HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 401 "},
        {kAuthenticated, "HTTP/1.1 503 "},
    };
    for (const auto& c : cases) {
        RawSocket s(srv->port());
        ASSERT_TRUE(s.send(c.request));
        auto got = s.read_until("", 5s);
        EXPECT_TRUE(got.starts_with(c.answer)) << c.request << got;
        if (c.answer == "HTTP/1.1 503 ")
            EXPECT_NE(got.find(kServerFullText), std::string::npos) << got;
        EXPECT_TRUE(s.eof());
    }
    for (auto& s : streams) {
        s->read_until("", 100ms);
        EXPECT_FALSE(s->eof()) << "a stream was closed for a newcomer";
    }
}
