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

// Four clients that sent an authenticated request keep their connections while unauthenticated
// ones keep coming, whole heads and heads that stop short alike: each newcomer goes instead,
// and every one of the four is answered again on its own connection afterwards.
TEST(ServerConnections, AuthenticatedConnectionsStayAtTheCapWhileUnauthenticatedOnesCome) {
    HttpServerOptions o;
    o.max_connections = 4;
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
    ASSERT_TRUE(srv->start());
    const std::string authenticated = "GET /ping HTTP/1.1\r\nHost: a\r\nAuthorization: ok\r\n\r\n";

    std::vector<std::unique_ptr<RawSocket>> kept;
    for (int i = 0; i < 4; ++i) {
        auto& s = kept.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send(authenticated));
        ASSERT_NE(s->read_until("pong", 5s).find("pong"), std::string::npos);
    }
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (int i = 0; i < 12; ++i) {
        auto& s = flood.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send(i % 2 == 0 ? "GET /ping HTTP/1.1\r\nHost: a\r\n\r\n"
                                       : "GET /ping HTTP/1.1\r\nHost: a\r\n"));
        s->read_until("", 5s);
        EXPECT_TRUE(s->eof()) << "newcomer " << i << " was kept at the cap";
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(kept[i]->send("GET /again HTTP/1.1\r\nHost: a\r\nAuthorization: ok\r\n\r\n"));
        EXPECT_NE(kept[i]->read_until("again", 5s).find("again"), std::string::npos)
            << "connection " << i << " was closed for a newcomer";
    }
}
