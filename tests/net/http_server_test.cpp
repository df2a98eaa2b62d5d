#include "net/http_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "net/raw_socket.hpp"

using namespace vantrel::net;
using vantrel::test::RawSocket;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<HttpServer> started(HttpServer* raw) {
    std::unique_ptr<HttpServer> s(raw);
    auto port = s->start();
    EXPECT_TRUE(port) << port.error().message;
    return s;
}

}  // namespace

TEST(HttpServer, RoutesByExactPathPrefixAndMethod) {
    auto srv = started(new HttpServer());
    auto echo = [](std::string tag) {
        return [tag](const HttpRequest& r) {
            return HttpResponse::text(200, tag + " " + r.method + " " + r.path + " " + r.body);
        };
    };
    srv->route("POST", "/mcp", echo("exact"));
    srv->route("GET", "/mcp", [](const HttpRequest&) { return HttpResponse::empty(405); });
    srv->route_prefix("GET", "/assets/", echo("assets"));
    srv->route_prefix("GET", "/assets/deep/", echo("deep"));

    httplib::Client c("127.0.0.1", srv->port());
    struct Case {
        std::string method, path;
        int status;
        std::string body;
    };
    std::vector<Case> cases = {
        {"POST", "/mcp", 200, "exact POST /mcp {}"},
        {"GET", "/mcp", 405, ""},
        {"HEAD", "/mcp", 405, ""},
        {"PUT", "/mcp", 405, ""},     // path known, method not: the router answers 405
        {"POST", "/other", 404, ""},  // unknown path: empty 404
        {"GET", "/mcp/x", 404, ""},   // exact routes do not match longer paths
        {"GET", "/assets/a.js", 200, "assets GET /assets/a.js "},
        {"GET", "/assets/deep/b.js", 200, "deep GET /assets/deep/b.js "},
        {"HEAD", "/assets/a.js", 200, ""},
    };
    for (const auto& k : cases) {
        httplib::Request req;
        req.method = k.method;
        req.path = k.path;
        if (k.method == "POST" || k.method == "PUT") req.body = "{}";
        if (!req.body.empty()) req.set_header("Content-Type", "application/json");
        auto res = c.send(req);
        ASSERT_TRUE(res) << k.method << " " << k.path;
        EXPECT_EQ(res->status, k.status) << k.method << " " << k.path;
        EXPECT_EQ(res->body, k.body) << k.method << " " << k.path;
    }
}

TEST(HttpServer, PreRoutingHookRefusesBeforeTheBodyIsRead) {
    auto srv = started(new HttpServer());
    std::atomic<bool> handler_ran = false;
    srv->route("POST", "/invoke", [&](const HttpRequest&) {
        handler_ran = true;
        return HttpResponse::empty(200);
    });
    srv->pre_routing([](const HttpRequest& r) -> std::optional<HttpResponse> {
        EXPECT_TRUE(r.body.empty());
        if (r.header("authorization") == "Bearer good") return std::nullopt;
        auto res = HttpResponse::empty(401);
        res.headers.emplace_back("X-Why", "no token");
        return res;
    });

    // The body is announced but never sent: the answer must come anyway.
    RawSocket s(srv->port());
    ASSERT_TRUE(
        s.send("POST /invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"));
    auto got = s.read_until("\r\n\r\n", 3s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << got;
    EXPECT_NE(got.find("X-Why: no token"), std::string::npos);
    EXPECT_FALSE(handler_ran);

    httplib::Client c("127.0.0.1", srv->port());
    auto ok = c.Post("/invoke", {{"Authorization", "Bearer good"}}, "x", "text/plain");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_TRUE(handler_ran);
}

TEST(HttpServer, BodyOverTheLimitGetsTheConfiguredAnswer) {
    HttpServerOptions o;
    o.max_body_bytes = 1024;
    o.protocol_error = [](int status) {
        return HttpResponse::text(status, "Failed to buffer the request body: too long");
    };
    auto srv = started(new HttpServer(o));
    srv->route("POST", "/mcp", [](const HttpRequest& r) {
        return HttpResponse::text(200, std::to_string(r.body.size()));
    });
    httplib::Client c("127.0.0.1", srv->port());
    auto big = c.Post("/mcp", std::string(4096, 'x'), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    EXPECT_EQ(big->body, "Failed to buffer the request body: too long");
    // Our own error answers are left as the handler made them.
    auto small = c.Post("/mcp", std::string(1024, 'x'), "application/json");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body, "1024");
    auto missing = c.Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "");
}

TEST(HttpServer, EventStreamKeepsOrderAcrossThreadsAndEndsOnStop) {
    auto srv = started(new HttpServer());
    std::shared_ptr<SseStream> stream;
    std::atomic<bool> opened = false;
    srv->route("GET", "/events", [&](const HttpRequest&) {
        HttpResponse r;
        r.events = SseStream::make();
        stream = r.events;
        opened = true;
        return r;
    });
    RawSocket s(srv->port());
    ASSERT_TRUE(s.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    auto head = s.read_until("\r\n\r\n", 3s);
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    ASSERT_TRUE(opened);

    // Two writers taking turns under a lock: the wire order must follow the send order.
    std::mutex turn;
    int next = 0;
    auto writer = [&] {
        for (int i = 0; i < 100; ++i) {
            std::lock_guard lk(turn);
            EXPECT_TRUE(stream->send("n", std::to_string(next++) + "\nsecond line"));
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    auto body = s.read_until("data: 199\n", 5s);
    std::size_t at = 0;
    for (int i = 0; i < 200; ++i) {
        auto want = "event: n\ndata: " + std::to_string(i) + "\ndata: second line\n\n";
        auto found = body.find(want, at);
        ASSERT_NE(found, std::string::npos) << i;
        at = found + want.size();
    }

    std::atomic<bool> closed_seen = false;
    stream->on_close([&] { closed_seen = true; });
    auto t0 = std::chrono::steady_clock::now();
    srv->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    s.read_until("", 2s);
    EXPECT_TRUE(s.eof());
    EXPECT_TRUE(closed_seen);
    EXPECT_FALSE(stream->send("late", "x"));
}

TEST(HttpServer, EventStreamNoticesAClientThatLeft) {
    HttpServerOptions o;
    o.sse_heartbeat_seconds = 1;
    auto srv = started(new HttpServer(o));
    std::shared_ptr<SseStream> stream;
    std::atomic<bool> gone = false;
    srv->route("GET", "/events", [&](const HttpRequest&) {
        HttpResponse r;
        r.events = SseStream::make();
        r.events->on_close([&] { gone = true; });
        stream = r.events;
        return r;
    });
    {
        RawSocket s(srv->port());
        ASSERT_TRUE(s.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        s.read_until("\r\n\r\n", 3s);
    }
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!gone && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(stream->open());
}

// A page holds an idle keep-alive connection and an event stream, and a client has sent
// half a request: stop() ends all three at once, long before any of their time limits.
TEST(HttpServer, StopEndsIdleConnectionsStreamsAndHalfRequestsAtOnce) {
    HttpServerOptions o;
    o.keep_alive_seconds = 60;
    o.body_timeout_seconds = 60;
    o.sse_heartbeat_seconds = 60;
    auto srv = started(new HttpServer(o));
    srv->route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
    srv->route("GET", "/events", [](const HttpRequest&) {
        HttpResponse r;
        r.events = SseStream::make();
        return r;
    });
    RawSocket idle(srv->port()), events(srv->port()), half(srv->port());
    ASSERT_TRUE(idle.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(idle.read_until("pong", 5s).find("pong"), std::string::npos);
    ASSERT_TRUE(events.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(events.read_until("\r\n\r\n", 5s).find("text/event-stream"), std::string::npos);
    ASSERT_TRUE(half.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

    auto t0 = std::chrono::steady_clock::now();
    srv->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    for (RawSocket* s : {&idle, &events, &half}) {
        s->read_until("", 5s);
        EXPECT_TRUE(s->eof());
    }
}

// Connections that arrive together while earlier ones sit idle each get a thread: open
// event streams never leave a request waiting (up to the thread limit).
TEST(HttpServer, EveryConnectionIsServedWhileEventStreamsStayOpen) {
    HttpServerOptions o;
    o.threads = 16;
    auto srv = started(new HttpServer(o));
    srv->route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
    srv->route("GET", "/events", [](const HttpRequest&) {
        HttpResponse r;
        r.events = SseStream::make();
        return r;
    });
    const std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (int round = 0; round < 5; ++round) {
        // Idle threads from the earlier rounds, then two streams and a request at once.
        RawSocket a(srv->port()), b(srv->port()), request(srv->port());
        ASSERT_TRUE(a.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(b.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_TRUE(request.send(ping));
        EXPECT_NE(request.read_until("pong", 10s).find("pong"), std::string::npos) << round;
        EXPECT_NE(a.read_until("\r\n\r\n", 10s).find("text/event-stream"), std::string::npos);
        EXPECT_NE(b.read_until("\r\n\r\n", 10s).find("text/event-stream"), std::string::npos);
    }
}

TEST(HttpServer, LoopbackHostCheck) {
    struct Case {
        std::string host;
        std::optional<std::uint16_t> port;
        bool ok;
    };
    std::vector<Case> cases = {
        {"127.0.0.1:8080", 8080, true},  {"localhost:8080", 8080, true},
        {"[::1]:8080", 8080, true},      {"127.0.0.1", std::nullopt, true},
        {"127.0.0.1:8081", 8080, false}, {"127.0.0.1", 8080, false},
        {"evil.test:8080", 8080, false}, {"127.0.0.1.evil.test:8080", 8080, false},
        {"[::1", std::nullopt, false},   {"", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host, c.port), c.ok) << c.host;
    EXPECT_EQ(loopback_origin(8080), "http://127.0.0.1:8080");
}

TEST(HttpServer, GivenPortIsBoundOnLoopbackOnly) {
    HttpServer first;
    auto p = first.start();
    ASSERT_TRUE(p);
    HttpServerOptions o;
    o.port = *p;
    HttpServer second(o);
    EXPECT_FALSE(second.start());  // taken
    first.stop();
    HttpServer third(o);
    auto again = third.start();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *p);
}

// A refused request's body is never read as the next request: the connection ends after the
// refusal, whatever the body hides.
TEST(HttpServer, RefusalEndsTheConnectionBeforeItsBodyIsRead) {
    HttpServerOptions o;
    o.max_body_bytes = 64;
    auto srv = started(new HttpServer(o));
    srv->route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
    srv->route("POST", "/in", [](const HttpRequest&) { return HttpResponse::text(200, "in"); });
    srv->pre_routing([](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.header("Cookie") == "ok") return std::nullopt;
        return HttpResponse::text(403, "Forbidden");
    });
    const std::string hidden = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ok\r\n\r\n";
    const std::string padded = hidden + std::string(80 - hidden.size(), '\n');
    struct Case {
        std::string request;
        std::string status;
    } cases[] = {
        {"POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         "HTTP/1.1 403"},
        {"POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
             std::to_string(hidden.size()) + "\r\n" + hidden + "\r\n0\r\n\r\n",
         "HTTP/1.1 403"},
        // Over the body limit, after the check passed.
        {"POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ok\r\nContent-Length: 80\r\n\r\n" +
             padded,
         "HTTP/1.1 413"},
        // Framing that two readers could split differently.
        {"POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ok\r\nContent-Length: 3\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             hidden,
         "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        RawSocket s(srv->port());
        ASSERT_TRUE(s.send(c.request));
        auto got = s.read_until("", 5s);
        EXPECT_TRUE(got.starts_with(c.status)) << got;
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
        EXPECT_EQ(got.find("pong"), std::string::npos) << got;
        EXPECT_TRUE(s.eof()) << c.request.substr(0, 60);
    }
    // A body the handler takes leaves the connection for the next request.
    RawSocket s(srv->port());
    ASSERT_TRUE(
        s.send("POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ok\r\nContent-Length: 4\r\n\r\n"
               "abcd" +
               hidden));
    auto got = s.read_until("pong", 5s);
    EXPECT_NE(got.find("\r\n\r\nin"), std::string::npos) << got;
    EXPECT_NE(got.find("pong"), std::string::npos) << got;
}

// Heads over the limits are answered before anything else is done with them, and the rest
// of the flood is read past, not kept.
TEST(HttpServer, HeadsOverTheLimitsAreRefusedAtOnce) {
    auto srv = started(new HttpServer());
    bool hook_ran = false;
    srv->pre_routing([&](const HttpRequest&) -> std::optional<HttpResponse> {
        hook_ran = true;
        return std::nullopt;
    });
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 300; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    struct Case {
        std::string request;
        std::string status;
    } cases[] = {
        {many + "\r\n", "HTTP/1.1 431"},
        {"GET / HTTP/1.1\r\nCookie: " + std::string(40 * 1024, 'c') + "\r\n\r\n", "HTTP/1.1 431"},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414"},
        {"GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        RawSocket s(srv->port());
        s.send(c.request);  // may fail part way once the server has answered
        auto got = s.read_until("", 5s);
        EXPECT_TRUE(got.starts_with(c.status)) << got.substr(0, 100);
        EXPECT_TRUE(s.eof());
    }
    EXPECT_FALSE(hook_ran);
}

// Connections that wait hold no handler thread: with one thread, event streams, clients that
// send their heads a byte at a time and idle keep-alive connections, a request is answered.
TEST(HttpServer, WaitingConnectionsHoldNoHandlerThread) {
    HttpServerOptions o;
    o.threads = 1;
    o.head_timeout_seconds = 60;
    o.keep_alive_seconds = 60;
    auto srv = started(new HttpServer(o));
    srv->route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
    srv->route("GET", "/events", [](const HttpRequest&) {
        HttpResponse r;
        r.events = SseStream::make();
        return r;
    });
    std::vector<std::unique_ptr<RawSocket>> streams, slow, idle;
    for (int i = 0; i < 8; ++i) {
        auto& s = streams.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_NE(s->read_until("\r\n\r\n", 10s).find("text/event-stream"), std::string::npos);
    }
    for (int i = 0; i < 4; ++i) {
        auto& s = idle.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_NE(s->read_until("pong", 10s).find("pong"), std::string::npos);
    }
    for (int i = 0; i < 50; ++i) slow.emplace_back(std::make_unique<RawSocket>(srv->port()));
    const std::string head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (std::size_t at = 0; at < head.size(); ++at) {
        for (auto& s : slow) ASSERT_TRUE(s->send(head.substr(at, 1)));
        RawSocket request(srv->port());
        ASSERT_TRUE(request.send(head + "\r\n"));
        ASSERT_NE(request.read_until("pong", 10s).find("pong"), std::string::npos) << at;
    }
    // The slow heads end as soon as they are whole.
    for (auto& s : slow) ASSERT_TRUE(s->send("\r\n"));
    for (auto& s : slow) EXPECT_NE(s->read_until("pong", 10s).find("pong"), std::string::npos);
}

// A head or a body that does not come whole in time ends its connection, however it
// trickles in; so does an idle connection.
TEST(HttpServer, HeadsBodiesAndIdleConnectionsHaveDeadlines) {
    HttpServerOptions o;
    o.head_timeout_seconds = 1;
    o.body_timeout_seconds = 1;
    o.keep_alive_seconds = 1;
    auto srv = started(new HttpServer(o));
    srv->route("POST", "/echo",
               [](const HttpRequest& r) { return HttpResponse::text(200, r.body); });
    RawSocket slow_head(srv->port()), slow_body(srv->port()), idle(srv->port());
    ASSERT_TRUE(slow_head.send("GET / HTTP/1.1\r\nHost"));
    ASSERT_TRUE(slow_body.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"));
    for (int i = 0; i < 50 && !(slow_head.eof() && slow_body.eof()); ++i) {
        // A byte now and then does not keep either alive.
        for (RawSocket* s : {&slow_head, &slow_body}) {
            if (s->eof()) continue;
            s->send("x");
            s->read_until("", 100ms);
        }
    }
    EXPECT_TRUE(slow_head.eof());
    EXPECT_TRUE(slow_body.eof());
    EXPECT_EQ(slow_body.read_until("", 0ms), "");  // never answered
    idle.read_until("", 5s);
    EXPECT_TRUE(idle.eof());
}

// A deferred handler gives its thread back at once: with one thread and requests that wait
// for their answers, another request is answered; each answer, given from any thread in any
// order, reaches its own client, and one never given is answered 500.
TEST(HttpServer, DeferredAnswersHoldNoThread) {
    HttpServerOptions o;
    o.threads = 1;
    auto srv = started(new HttpServer(o));
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, HttpResponder>> waiting;
    srv->route_deferred("POST", "/later", [&](const HttpRequest& r, HttpResponder respond) {
        {
            std::lock_guard lk(mu);
            waiting.emplace_back(r.body, std::move(respond));
        }
        cv.notify_all();
    });
    srv->route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (int i = 0; i < 8; ++i) {
        auto& c = clients.emplace_back(std::make_unique<RawSocket>(srv->port()));
        std::string body = "n" + std::to_string(i);
        ASSERT_TRUE(c->send("POST /later HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    RawSocket ping(srv->port());
    ASSERT_TRUE(ping.send("GET /ping HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_NE(ping.read_until("pong", 10s).find("pong"), std::string::npos);
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return waiting.size() == 8; }));
    }
    std::vector<std::thread> answering;
    for (auto& [body, respond] : waiting) {
        if (body == "n3") continue;  // never answered
        answering.emplace_back([body, respond] {
            respond.send(HttpResponse::text(200, "for " + body));
            respond.send(HttpResponse::text(200, "again"));  // ignored
        });
    }
    for (auto& t : answering) t.join();
    std::erase_if(waiting, [](const auto& w) { return w.first == "n3"; });
    for (int i = 0; i < 8; ++i) {
        std::string got = clients[i]->read_until(i == 3 ? "\r\n\r\n" : "for n", 10s);
        if (i == 3) {
            EXPECT_TRUE(got.starts_with("HTTP/1.1 500")) << got;
        } else {
            EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
            EXPECT_NE(clients[i]
                          ->read_until("for n" + std::to_string(i), 5s)
                          .find("for n" + std::to_string(i)),
                      std::string::npos);
        }
    }
    EXPECT_EQ(clients[0]->read_until("again", 200ms).find("again"), std::string::npos);

    // A request still waiting at a stop does not hold it up; its late answer goes nowhere.
    RawSocket last(srv->port());
    ASSERT_TRUE(last.send("POST /later HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nx"));
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return waiting.size() == 8; }));
    }
    auto t0 = std::chrono::steady_clock::now();
    srv->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    last.read_until("", 5s);
    EXPECT_TRUE(last.eof());
    std::lock_guard lk(mu);
    for (auto& w : waiting) w.second.send(HttpResponse::text(200, "late"));
}

TEST(HttpServer, ConnectionCapStaysUnderTheOpenFilesLimit) {
    struct Case {
        std::size_t configured;
        std::uint64_t limit;
        std::size_t cap;
    } cases[] = {
        {1024, 1024, 128},  // a desktop's usual soft limit: most descriptors stay free
        {1024, 4096, 512},
        {1024, 524288, 1024},      // a raised limit: the configured number
        {1024, UINT64_MAX, 1024},  // no limit at all
        {4, 524288, 4},
        {1024, 64, 16},  // a tiny limit still serves a few
        {0, 1024, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connection_cap(c.configured, c.limit), c.cap) << c.configured << " " << c.limit;
}

TEST(HttpServer, PipelinedRequestsChunkedBodiesAndContinue) {
    auto srv = started(new HttpServer());
    srv->route("POST", "/echo",
               [](const HttpRequest& r) { return HttpResponse::text(200, "<" + r.body + ">"); });
    RawSocket s(srv->port());
    ASSERT_TRUE(
        s.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab"
               "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
               "3\r\ncde\r\n1\r\nf\r\n0\r\n\r\n"));
    auto got = s.read_until("<cdef>", 5s);
    auto first = got.find("<ab>");
    EXPECT_NE(first, std::string::npos) << got;
    EXPECT_GT(got.find("<cdef>"), first) << got;

    ASSERT_TRUE(s.send(
        "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_NE(s.read_until("100 Continue\r\n\r\n", 5s).find("HTTP/1.1 100 Continue"),
              std::string::npos);
    ASSERT_TRUE(s.send("xyz"));
    EXPECT_NE(s.read_until("<xyz>", 5s).find("<xyz>"), std::string::npos);
}

// At the connection limit, a connection whose head is still coming makes room, and one that
// never had a request goes before one that was answered.
TEST(HttpServer, AtTheConnectionLimitAWaitingOneGoes) {
    HttpServerOptions o;
    o.max_connections = 4;
    o.head_timeout_seconds = 60;
    o.keep_alive_seconds = 60;
    auto srv = started(new HttpServer(o));
    srv->route("GET", "/ping", [](const HttpRequest&) { return HttpResponse::text(200, "pong"); });
    srv->route("GET", "/again",
               [](const HttpRequest&) { return HttpResponse::text(200, "again"); });
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 4; ++i) {
        auto& s = slow.emplace_back(std::make_unique<RawSocket>(srv->port()));
        ASSERT_TRUE(s->send("GET /ping HTTP/1.1\r\n"));
    }
    RawSocket request(srv->port());
    ASSERT_TRUE(request.send("GET /ping HTTP/1.1\r\n\r\n"));
    EXPECT_NE(request.read_until("pong", 5s).find("pong"), std::string::npos);
    // The one closed was closed before the request was taken: its end has arrived.
    int ended = 0;
    for (auto& s : slow) {
        s->read_until("", 200ms);
        ended += s->eof();
    }
    EXPECT_EQ(ended, 1);

    // A client that was answered keeps its connection while a flood of new ones comes.
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (int i = 0; i < 12; ++i) flood.emplace_back(std::make_unique<RawSocket>(srv->port()));
    for (auto& f : flood) f->read_until("", 50ms);
    ASSERT_TRUE(request.send("GET /again HTTP/1.1\r\n\r\n"));
    EXPECT_NE(request.read_until("again", 5s).find("again"), std::string::npos);
}

// A server whose bodies in hand are bounded, answering "/size" with the length of the body it
// got and "/keep" by keeping the body's share until released.
struct BodiesServer {
    std::unique_ptr<HttpServer> srv;
    std::mutex mu;
    std::vector<std::shared_ptr<const void>> kept;  // guarded by mu

    explicit BodiesServer(int body_timeout_seconds = 30) {
        HttpServerOptions o;
        o.bodies_in_hand_bytes = 1 << 20;  // small bodies: 64 KiB at most, their lane 128 KiB
        o.body_timeout_seconds = body_timeout_seconds;
        srv = started(new HttpServer(o));
        srv->route("POST", "/keep", [this](const HttpRequest& r) {
            std::lock_guard lk(mu);
            kept.push_back(r.body_share);
            return HttpResponse::text(200, "kept");
        });
        srv->route("POST", "/size", [](const HttpRequest& r) {
            return HttpResponse::text(200, "<" + std::to_string(r.body.size()) + ">");
        });
    }
    void release() {
        std::lock_guard lk(mu);
        kept.clear();
    }
    static std::string post(const std::string& path, std::size_t n) {
        return "POST " + path + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(n) +
               "\r\n\r\n";
    }
    static std::string sized(std::size_t n) { return "<" + std::to_string(n) + ">"; }
};

// Sends on a thread of its own (a large body blocks until the server reads it). A send still
// blocked when it goes out of scope (the server never read it) is ended by shutting the socket.
class SendInBackground {
  public:
    SendInBackground(RawSocket& s, std::string bytes)
        : s_(s), thread_([&s, bytes = std::move(bytes)] { s.send(bytes); }) {}
    ~SendInBackground() {
        if (!thread_.joinable()) return;
        s_.shutdown();
        thread_.join();
    }
    // Waits until all was handed to the system.
    void wait() { thread_.join(); }

  private:
    RawSocket& s_;
    std::thread thread_;
};

// Bodies in hand are charged by what has come of them: two that declared most of the bound and
// stalled cost nothing, so a body sent whole beside them is answered. While a handler keeps a
// share that fills the bound, a large body waits unread and a small one is answered in a lane
// of its own; once the share goes, the waiting one is read and answered.
TEST(HttpServer, BodiesInHandAreChargedByWhatHasCome) {
    BodiesServer s;
    constexpr std::size_t kLarge = 900 << 10;
    RawSocket stalled_a(s.srv->port()), stalled_b(s.srv->port());
    ASSERT_TRUE(stalled_a.send(s.post("/size", kLarge) + "{\"a\":1,"));
    ASSERT_TRUE(stalled_b.send(s.post("/size", kLarge) + "{\"b\":2,"));
    RawSocket whole(s.srv->port());
    SendInBackground sending(whole, s.post("/size", kLarge) + std::string(kLarge, 'w'));
    EXPECT_NE(whole.read_until(s.sized(kLarge), 10s).find(s.sized(kLarge)), std::string::npos)
        << "a body waited for two that stalled";

    RawSocket keeper(s.srv->port());
    SendInBackground keeping(keeper, s.post("/keep", 1 << 20) + std::string(1 << 20, 'k'));
    ASSERT_NE(keeper.read_until("kept", 10s).find("kept"), std::string::npos);
    RawSocket waiting(s.srv->port());
    SendInBackground waiting_sent(waiting, s.post("/size", kLarge) + std::string(kLarge, 'x'));
    RawSocket small(s.srv->port());
    ASSERT_TRUE(small.send(s.post("/size", 16 << 10) + std::string(16 << 10, 's')));
    EXPECT_NE(small.read_until(s.sized(16 << 10), 10s).find(s.sized(16 << 10)), std::string::npos)
        << "a small body waited behind a large one";
    EXPECT_EQ(waiting.read_until(s.sized(kLarge), 200ms).find("HTTP/1.1"), std::string::npos)
        << "a body was read past the bound";
    s.release();
    EXPECT_NE(waiting.read_until(s.sized(kLarge), 10s).find(s.sized(kLarge)), std::string::npos);
    for (RawSocket* st : {&stalled_a, &stalled_b}) EXPECT_EQ(st->read_until("", 0ms), "");
}

// A body that waits for room keeps its deadline running: with the bound held by a handler's
// share, it ends unanswered once its time is out, as a body that stalls does.
TEST(HttpServer, ABodyThatWaitsForRoomRunsOutItsDeadline) {
    BodiesServer s(1);
    RawSocket keeper(s.srv->port());
    SendInBackground keeping(keeper, s.post("/keep", 1 << 20) + std::string(1 << 20, 'k'));
    ASSERT_NE(keeper.read_until("kept", 10s).find("kept"), std::string::npos);
    RawSocket waiting(s.srv->port());
    SendInBackground waiting_sent(waiting,
                                  s.post("/size", 900 << 10) + std::string(900 << 10, 'x'));
    EXPECT_EQ(waiting.read_until("", 10s), "");
    EXPECT_TRUE(waiting.eof()) << "a waiting body outlived its deadline";
}

// Eight bodies sent at once, together eight times the bound, are all read and answered: past
// the bound one goes on alone to its end, then the next.
TEST(HttpServer, BodiesPastTheBoundAreReadOneAfterAnother) {
    BodiesServer s;
    constexpr std::size_t kBody = 900 << 10;
    std::vector<std::unique_ptr<RawSocket>> clients;
    std::vector<std::unique_ptr<SendInBackground>> sending;
    for (int i = 0; i < 8; ++i) {
        auto& c = clients.emplace_back(std::make_unique<RawSocket>(s.srv->port()));
        sending.push_back(std::make_unique<SendInBackground>(
            *c, s.post("/size", kBody) + std::string(kBody, 'b')));
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(clients[i]->read_until(s.sized(kBody), 20s).find(s.sized(kBody)),
                  std::string::npos)
            << "body " << i;
    sending.clear();
}

// The body that goes on alone past the bound and then stops sending gives its turn to another
// after a while: the other is answered long before the first's deadline.
TEST(HttpServer, ABodyThatGoesOnAloneAndStopsGivesItsTurn) {
    BodiesServer s;
    // Closest to its end once read past the bound, then 50 KiB short for good.
    constexpr std::size_t kFirst = 1536 << 10, kFirstSent = kFirst - (50 << 10);
    RawSocket first(s.srv->port());
    SendInBackground(first, s.post("/size", kFirst) + std::string(kFirstSent, 'f')).wait();
    RawSocket second(s.srv->port());
    SendInBackground sending(second, s.post("/size", 1 << 20) + std::string(1 << 20, 's'));
    EXPECT_NE(second.read_until(s.sized(1 << 20), 20s).find(s.sized(1 << 20)), std::string::npos)
        << "a body waited behind one that stopped sending";
    EXPECT_EQ(first.read_until("", 0ms), "");
}

// An answer counts as waiting for its client from the send that hands it over (the sender sees
// it when send returns) until it is written whole or dropped: the client took it, left, took
// nothing for the write timeout, or the server stopped. A wait for the count to fall ends when
// it falls, at its deadline, or at once when cancelled.
TEST(HttpServer, AnswersWaitingForTheirClientsCountUntilTheyGo) {
    constexpr std::size_t kAnswer = 16u << 20;  // more than the sockets between take
    enum class End { taken, client_left, client_took_nothing, server_stopped };
    const struct {
        End end;
        const char* name;
    } cases[] = {{End::taken, "taken"},
                 {End::client_left, "client left"},
                 {End::client_took_nothing, "client took nothing"},
                 {End::server_stopped, "server stopped"}};
    const vantrel::rt::CancelToken never_cancelled;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServerOptions o;
        o.write_timeout_seconds = 1;
        auto srv = started(new HttpServer(o));
        std::promise<HttpResponder> asked;
        srv->route_deferred("GET", "/big", [&](const HttpRequest&, HttpResponder respond) {
            asked.set_value(std::move(respond));
        });
        const std::size_t before = answers_waiting_bytes();
        RawSocket client(srv->port());
        ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
        auto responder = asked.get_future();
        ASSERT_EQ(responder.wait_for(10s), std::future_status::ready);
        responder.get().send(HttpResponse::text(200, std::string(kAnswer, 'x')));
        EXPECT_GE(answers_waiting_bytes(), before + kAnswer);
        EXPECT_FALSE(
            wait_answers_waiting_below(before + 1, vantrel::rt::after(50ms), never_cancelled));
        switch (c.end) {
            case End::taken:
                EXPECT_GT(client.read_until("", 20s).size(), kAnswer);
                EXPECT_TRUE(client.eof());
                break;
            case End::client_left:
                client.close();
                break;
            case End::client_took_nothing:
                break;
            case End::server_stopped:
                srv->stop();
                break;
        }
        EXPECT_TRUE(
            wait_answers_waiting_below(before + 1, vantrel::rt::after(20s), never_cancelled));
        EXPECT_EQ(answers_waiting_bytes(), before);
    }
    const vantrel::rt::CancelToken quit;
    quit.cancel();
    auto srv = started(new HttpServer());
    srv->route("GET", "/big", [&](const HttpRequest&) {
        return HttpResponse::text(200, std::string(kAnswer, 'x'));
    });
    RawSocket idle(srv->port());
    ASSERT_TRUE(idle.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_NE(idle.read_until("\r\n\r\n", 10s).find("200 OK"), std::string::npos);
    EXPECT_FALSE(wait_answers_waiting_below(1, vantrel::rt::never(), quit));
}
