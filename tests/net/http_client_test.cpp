/*
 * Drives HttpClient against servers on the loopback address and checks what send() returns: a
 * response, or an error with a code. Where exact framing, stalls or broken endings matter, a
 * ScriptedServer writes raw bytes to the socket; ordinary requests go to an HttpServer, and TLS to
 * an httplib server with certificates from the fixtures. A body reaches the test either whole in
 * the response or piece by piece through on_body, whose return value says whether to go on. Ports
 * are picked at run time, so a URL can be built only once its server is up.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/http_server.hpp"
#include "net/scripted_server.hpp"

using namespace vantrel;
using namespace vantrel::net;
using test::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// VANTREL_FIXTURES has to be a string literal, since it is joined to "/net/" by the compiler. The
// closing slash matters because file names are appended directly.
const std::string kFixtures = VANTREL_FIXTURES "/net/";

// Uses the numeric address, so that no name lookup takes part in tests that are not about
// resolving.
std::string url(std::uint16_t port, std::string_view path = "/") {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// Bytes the test wants the client to have seen before the server goes on.
struct Progress {
    std::mutex mu;
    std::condition_variable cv;
    std::string got;
    void add(std::string_view s) {
        std::lock_guard lk(mu);
        got.append(s);
        // Wakes the server's thread, which may be waiting in wait_for_size for this piece.
        cv.notify_all();
    }
    // Returns false when the limit passes first. The test is "at least n" because pieces may
    // arrive in any size, and the predicate also covers bytes that came before the wait began.
    bool wait_for_size(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, limit, [&] { return got.size() >= n; });
    }
    std::string text() {
        std::lock_guard lk(mu);
        return got;
    }
};

// Holds a two-byte é and blank lines between events, so some split falls inside a character and
// some inside a line break pair. The client has to pass bytes on without waiting for a whole
// character, line or event.
const std::string kEvents =
    "event: message_start\ndata: {\"a\":1}\n\nevent: delta\ndata: h\xc3\xa9llo\n\n";

}  // namespace

TEST(HttpClient, StreamsEveryByteAsSentAtEverySplit) {
    // For each split position the server sends the first part, waits until the client's
    // callback has it (so nothing is held back), then sends the rest.
    for (bool chunked : {false, true}) {
        // Starts at 1 and stops before the full size so that neither part is empty. In chunked
        // form an empty part would be framed with size 0, which marks the end of the body.
        for (std::size_t split = 1; split < kEvents.size(); ++split) {
            Progress progress;
            bool streamed_early = false;
            ScriptedServer srv([&](int fd, const std::string&) {
                auto a = kEvents.substr(0, split), b = kEvents.substr(split);
                // A chunk is its length in hex, a line break, the bytes and another line break: 26
                // bytes are sent as "1a", then the data. Without chunking the part goes out as it
                // is.
                auto frame = [&](std::string_view part) {
                    if (!chunked) return std::string(part);
                    char len[16];
                    std::snprintf(len, sizeof len, "%zx\r\n", part.size());
                    return std::string(len) + std::string(part) + "\r\n";
                };
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
                head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                : "Content-Length: " + std::to_string(kEvents.size()) + "\r\n\r\n";
                ScriptedServer::write_all(fd, head + frame(a));
                // Goes on after two seconds even if nothing arrived, so a client that holds bytes
                // back fails the check on streamed_early instead of hanging. The flag is set
                // before the rest is sent, and so before send() can return a complete body.
                streamed_early = progress.wait_for_size(split, 2s);
                // The chunk of size 0 ends a chunked body; with Content-Length the count alone
                // does.
                ScriptedServer::write_all(fd, frame(b) + (chunked ? "0\r\n\r\n" : ""));
            });
            HttpClient client;
            HttpClientRequest req;
            req.url = url(srv.port(), "/v1/messages");
            req.on_body = [&](std::string_view c) {
                progress.add(c);
                return true;
            };
            auto res = client.send(std::move(req));
            ASSERT_TRUE(res) << res.error().message;
            EXPECT_EQ(res->status(), 200);
            EXPECT_EQ(res->head.header("content-type"), "text/event-stream");
            // Bytes handed to on_body are not collected in the response as well.
            EXPECT_TRUE(res->body.empty());
            EXPECT_EQ(progress.text(), kEvents) << "split " << split << " chunked " << chunked;
            EXPECT_TRUE(streamed_early) << "split " << split << " chunked " << chunked;
        }
    }
}

// Both answers carry the same 10 bytes and then end too soon: one promised 100, the other sends a
// full chunk (hex a is 10) but no closing chunk of size 0. Neither may pass for a complete body.
TEST(HttpClient, BodyEndingEarlyIsANetworkError) {
    struct Case {
        const char* name;
        std::string answer;
    };
    std::vector<Case> cases = {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nonly ten b\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedServer srv(
            [&](int fd, const std::string&) { ScriptedServer::write_all(fd, c.answer); });
        HttpClient client;
        std::string seen;
        HttpClientRequest req;
        req.url = url(srv.port());
        req.on_body = [&](std::string_view s) {
            seen.append(s);
            return true;
        };
        auto res = client.send(std::move(req));
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().code, "NETWORK_ERROR") << c.name;
        // The server did answer 200, but the error carries no status, because it describes the
        // connection and not the answer.
        EXPECT_FALSE(res.error().status.has_value());
        // What arrived before the break was already delivered, so a caller that streams must be
        // ready for an error after partial data.
        EXPECT_EQ(seen, "only ten b") << c.name;
    }
}

// The head and "part" arrive at once, so a limit on connecting or on the first byte would not end
// this request; the time has to run on while the body stalls.
TEST(HttpClient, TotalTimeOutCoversAStalledBody) {
    ScriptedServer srv([](int fd, const std::string&) {
        ScriptedServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npart");
        // Keeps the socket open. Closing it would turn the stall into a body that ends early,
        // which is NETWORK_ERROR and not TIMEOUT.
        ScriptedServer::wait_peer_close(fd, 5s);
    });
    HttpClient client;
    HttpClientRequest req;
    req.url = url(srv.port());
    req.timeout = 300ms;
    auto t0 = std::chrono::steady_clock::now();
    auto res = client.send(std::move(req));
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().code, "TIMEOUT") << res.error().message;
    // The lower bound leaves 10 ms for timer rounding; the upper one is well below the five
    // seconds the server would wait.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2s);
}

TEST(HttpClient, CancelEndsAStalledTransferQuickly) {
    // Stalled before the head and stalled inside the body.
    for (std::string answer :
         {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nx")}) {
        ScriptedServer srv([&](int fd, const std::string&) {
            // In the first round answer is empty and nothing is sent, so the client is still
            // waiting for a status line when the cancel comes.
            ScriptedServer::write_all(fd, answer);
            ScriptedServer::wait_peer_close(fd, 5s);
        });
        HttpClient client;
        rt::CancelToken token;
        HttpClientRequest req;
        req.url = url(srv.port());
        // The request takes a copy of the token, and cancelling the local one still reaches it.
        req.cancel = token;
        std::chrono::steady_clock::time_point cancelled_at;
        std::thread canceller([&] {
            // Gives the transfer time to get as far as its stall, so that the cancel hits a
            // waiting request and not one that has yet to start.
            std::this_thread::sleep_for(150ms);
            cancelled_at = std::chrono::steady_clock::now();
            token.cancel();
        });
        auto res = client.send(std::move(req));
        // Taken before the join, so the time to end the thread is not counted.
        auto done = std::chrono::steady_clock::now();
        // Must come before the first ASSERT: a failed one returns, and destroying a thread that
        // was not joined ends the process. The join also makes cancelled_at readable here without
        // a lock.
        canceller.join();
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().code, "CANCELLED");
        // Measured from the cancel itself; loose enough for a loaded machine, far below the stall.
        EXPECT_LT(done - cancelled_at, 250ms);
    }
}

TEST(HttpClient, RequestBodiesHeadersAndUserAgent) {
    HttpServer srv;
    ASSERT_TRUE(srv.start());
    // Echoes method, content type, user agent, x-extra and body, joined by "|", with "-" for a
    // header that was not sent. The expected strings below read in that order.
    srv.route_prefix("POST", "/", [](const HttpRequest& r) {
        std::string out = r.method + "|" + std::string(r.header("content-type").value_or("-")) +
                          "|" + std::string(r.header("user-agent").value_or("-")) + "|" +
                          std::string(r.header("x-extra").value_or("-")) + "|" + r.body;
        auto res = HttpResponse::text(201, out);
        res.headers.emplace_back("X-Answer", "yes");
        return res;
    });
    // Without the option no User-Agent is sent at all, which shows as "-" in the echo.
    HttpClient plain;
    HttpClientOptions named;
    named.user_agent = "QuorvaneAgent/1.0.15";
    HttpClient agent(named);

    struct Case {
        const HttpClient* client;
        HttpClientRequest req;
        std::string want;
    };
    std::vector<Case> cases;
    // json() sets the content type along with the body, and form() below does the same.
    cases.push_back(
        {&plain, HttpClientRequest{}.json(R"({"k":1})"), "POST|application/json|-|-|{\"k\":1}"});
    // In a form a space becomes +, while & and = inside a value are escaped (%26, %3D) so they
    // cannot be taken for separators. é is escaped byte by byte as %C3%A9.
    cases.push_back({&plain, HttpClientRequest{}.form({{"a b", "x&y=z"}, {"n", "é"}}),
                     "POST|application/x-www-form-urlencoded|-|-|a+b=x%26y%3Dz&n=%C3%A9"});
    // The length 3 is given because the data starts with a zero byte, where a plain C string would
    // end. An empty content type means the header is left out.
    cases.push_back({&agent,
                     HttpClientRequest{}.bytes(std::string("\0\1\2", 3), "").header("X-Extra", "1"),
                     "POST|-|QuorvaneAgent/1.0.15|1|" + std::string("\0\1\2", 3)});
    // Not const, because each request is completed with its URL and then moved into send().
    for (auto& c : cases) {
        c.req.url = url(srv.port(), "/echo");
        auto res = c.client->send(std::move(c.req));
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status(), 201);
        EXPECT_EQ(res->body, c.want);
        EXPECT_EQ(res->head.header("x-answer"), "yes");
    }
}

TEST(HttpClient, BodyCapAndEarlyStop) {
    HttpServer srv;
    ASSERT_TRUE(srv.start());
    srv.route("GET", "/big",
              [](const HttpRequest&) { return HttpResponse::text(200, std::string(100000, 'x')); });
    HttpClient client;

    HttpClientRequest capped;
    capped.url = url(srv.port(), "/big");
    // The body is 100000 bytes. Going over the cap is an error and not a shortened body, so a
    // caller cannot mistake a part for the whole.
    capped.max_body_bytes = 1000;
    auto over = client.send(std::move(capped));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, "NETWORK_ERROR");

    std::size_t got = 0;
    HttpClientRequest stop;
    stop.url = url(srv.port(), "/big");
    stop.on_body = [&](std::string_view c) {
        got += c.size();
        // Returning false ends the transfer after the first piece. That is the caller's choice, so
        // send() reports success and marks it with stopped.
        return false;
    };
    auto stopped = client.send(std::move(stop));
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_TRUE(stopped->stopped);
    EXPECT_GT(got, 0u);
    // Less than the full size proves that the pieces stopped coming once the callback had
    // declined.
    EXPECT_LT(got, 100000u);

    // The head decides: an error status is buffered even when a stream was asked for.
    HttpClientRequest decide;
    // No route matches this path, so the server answers 404 and on_head picks buffering.
    decide.url = url(srv.port(), "/missing");
    bool streamed = false;
    decide.on_head = [](const HttpHead& h) {
        return h.status == 200 ? BodyMode::stream : BodyMode::buffer;
    };
    // The assignment both records the call and returns true to go on.
    decide.on_body = [&](std::string_view) { return streamed = true; };
    auto missing = client.send(std::move(decide));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
    EXPECT_FALSE(streamed);
}

TEST(HttpClient, Redirects) {
    HttpServer srv;
    ASSERT_TRUE(srv.start());
    auto port = srv.port();
    srv.route("GET", "/final", [](const HttpRequest&) { return HttpResponse::text(200, "final"); });
    srv.route_prefix("GET", "/hop/", [port](const HttpRequest& r) {
        // Drops the five characters of "/hop/" and keeps the number. /hop/n needs n + 1 redirects
        // to reach /final: /hop/2 goes to /hop/1, /hop/0 and then /final.
        int n = std::stoi(r.path.substr(5));
        auto res = HttpResponse::empty(302);
        res.headers.emplace_back("Location", n == 0 ? "/final" : "/hop/" + std::to_string(n - 1));
        return res;
    });
    srv.route("GET", "/to-http", [port](const HttpRequest&) {
        auto res = HttpResponse::empty(302);
        // An absolute http address, unlike the relative ones above, for the check on the scheme.
        res.headers.emplace_back("Location", url(port, "/final"));
        return res;
    });

    HttpClient off;
    // By default a redirect is handed back as an ordinary answer, and the caller reads Location
    // itself.
    auto r = off.send({.url = url(port, "/hop/0")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), 302);
    EXPECT_EQ(r->head.header("location"), "/final");

    HttpClientOptions follow;
    follow.follow_redirects = true;
    follow.max_redirects = 3;
    HttpClient on(follow);
    // Three redirects, exactly the limit of max_redirects, so this is the longest chain that still
    // succeeds.
    auto ok = on.send({.url = url(port, "/hop/2")});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "final");
    // After redirects the head names the address that finally answered, not the one asked for.
    EXPECT_EQ(ok->head.url, url(port, "/final"));
    // Six redirects would be needed. Passing the limit is an error; the last 302 is not returned
    // as an answer.
    auto too_many = on.send({.url = url(port, "/hop/5")});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().code, "NETWORK_ERROR");

    // The first request is plain http and is still sent, since the rule applies to the targets of
    // redirects.
    follow.https_only_redirects = true;
    HttpClient https_only(follow);
    auto refused = https_only.send({.url = url(port, "/to-http")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "NETWORK_ERROR");
}

TEST(HttpClient, TlsWithTheTestCaAndTheWrongName) {
    for (const char* name : {"localhost", "other"}) {
        httplib::SSLServer srv((kFixtures + name + ".pem").c_str(),
                               (kFixtures + name + ".key").c_str());
        ASSERT_TRUE(srv.is_valid());
        // Shortens the wait on idle kept connections, so the server can shut down soon after
        // stop().
        srv.set_keep_alive_timeout(1);
        srv.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        // Bound before the thread starts, so the port is known here and the thread only has to
        // accept.
        int port = srv.bind_to_any_port("127.0.0.1");
        std::thread t([&] { srv.listen_after_bind(); });
        while (!srv.is_running()) std::this_thread::sleep_for(1ms);

        HttpClientOptions o;
        o.ca_bundle = kFixtures + "ca.pem";
        HttpClient client(o);
        auto res = client.send({.url = "https://localhost:" + std::to_string(port) + "/"});
        if (std::string(name) == "localhost") {
            ASSERT_TRUE(res) << res.error().message;
            EXPECT_EQ(res->body, "secure");
            // The system roots alone do not trust the test CA.
            HttpClient system;
            auto untrusted =
                system.send({.url = "https://localhost:" + std::to_string(port) + "/"});
            ASSERT_FALSE(untrusted);
            EXPECT_EQ(untrusted.error().code, "NETWORK_ERROR");
        } else {
            ASSERT_FALSE(res);
            EXPECT_EQ(res.error().code, "NETWORK_ERROR");
            // The text has to mention the host and the certificate's subject, which shows that the
            // name check failed and not some other part of the connection.
            EXPECT_NE(res.error().message.find("localhost"), std::string::npos)
                << res.error().message;
            EXPECT_NE(res.error().message.find("subject"), std::string::npos)
                << res.error().message;
        }
        // stop() makes listen_after_bind return; without it the join would wait forever.
        srv.stop();
        t.join();
    }
}

TEST(HttpClient, PinnedAddressesSurviveARebindingResolver) {
    HttpServer srv;  // listens on 127.0.0.1 only; 127.0.0.2 refuses
    ASSERT_TRUE(srv.start());
    srv.route("GET", "/", [](const HttpRequest& r) {
        return HttpResponse::text(200, std::string(r.header("host").value_or("")));
    });
    int lookups = 0;
    HttpClientOptions o;
    o.resolver = [&](const std::string& host, std::uint16_t) -> Result<std::vector<std::string>> {
        EXPECT_EQ(host, "public.example");
        // The first lookup gives the address the server listens on and later ones give an address
        // that refuses, so the outcome of a request shows which answer was used.
        return std::vector<std::string>{++lookups == 1 ? "127.0.0.1" : "127.0.0.2"};
    };
    HttpClient client(o);
    const std::string target = "http://public.example:" + std::to_string(srv.port()) + "/";

    // Goes through the same resolver that send() would use, and counts as the first lookup.
    auto vetted = client.resolve("public.example", srv.port());
    ASSERT_TRUE(vetted);
    HttpClientRequest pinned;
    pinned.url = target;
    pinned.pinned_addresses = *vetted;
    auto res = client.send(std::move(pinned));
    ASSERT_TRUE(res) << res.error().message;
    // Pinning changes only where the connection goes; the Host header still carries the name and
    // port from the URL.
    EXPECT_EQ(res->body, "public.example:" + std::to_string(srv.port()));
    EXPECT_EQ(lookups, 1);  // no second lookup behind the caller's back

    // Without pinning the seam is asked again and its new answer is used.
    auto rebound = client.send({.url = target});
    ASSERT_FALSE(rebound);
    EXPECT_EQ(rebound.error().code, "NETWORK_ERROR");
    EXPECT_EQ(lookups, 2);
}

TEST(HttpClient, ReusesConnectionsAndClosesIdleOnes) {
    HttpServerOptions so;
    // Much longer than the test lasts, so the server does not end the idle connection and the
    // close has to come from the client.
    so.keep_alive_seconds = 30;
    HttpServer srv(so);
    ASSERT_TRUE(srv.start());
    srv.route("GET", "/", [](const HttpRequest& r) {
        // Answers with the client's own port, which stays the same for as long as one connection
        // is reused.
        return HttpResponse::text(200, std::to_string(r.remote_port));
    });
    HttpClientOptions o;
    o.idle_close = 1s;
    HttpClient client(o);
    auto a = client.send({.url = url(srv.port())});
    auto b = client.send({.url = url(srv.port())});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->body, b->body);  // same client port: one connection
    // More than twice the idle limit of one second, which leaves room for a close that comes
    // somewhat late.
    std::this_thread::sleep_for(2200ms);
    auto c = client.send({.url = url(srv.port())});
    ASSERT_TRUE(c);
    // A different client port shows that a new connection was opened.
    EXPECT_NE(c->body, a->body);
}

TEST(HttpClient, ProxyFromTheEnvironment) {
    HttpServer proxy;
    ASSERT_TRUE(proxy.start());
    // The proxy is given the address whole; the server takes it as a target in absolute form.
    proxy.fallback([](const HttpRequest& r) {
        // Joins Host and target: "upstream.test" and "/path" give the text expected below, so the
        // absolute address has been split into its parts by then.
        return HttpResponse::text(200, "via proxy " + std::string(r.header("Host").value_or("")) +
                                           r.target);
    });
    // The environment belongs to the whole process. The no_proxy variables are cleared too,
    // because a setting on the machine could exempt a host and bypass the proxy.
    setenv("http_proxy", url(proxy.port()).c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    HttpClient client;
    // The .test names are reserved and do not resolve in public DNS, so an answer has to come from
    // the proxy.
    auto res = client.send({.url = "http://upstream.test/path"});
    HttpClientOptions o;
    // With this off, the request goes straight to port 1, where nothing is expected to listen. Had
    // the proxy been used, its fallback would have answered 200 and the check for a failure would
    // not hold.
    o.proxy_from_environment = false;
    o.connect_timeout = 2s;
    HttpClient direct(o);
    auto ignored = direct.send({.url = "http://127.0.0.1:1/"});
    // Cleared before the first ASSERT, because a failed one returns early and would leave the
    // proxy set for the tests that follow.
    unsetenv("http_proxy");
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, "via proxy upstream.test/path");
    ASSERT_FALSE(ignored);
    EXPECT_EQ(ignored.error().code, "NETWORK_ERROR");
}

// An empty list gives an empty string with no stray separator. A literal + has to become %2B,
// since a bare one stands for a space, while the underscore in the name stays as it is.
TEST(HttpClient, FormEncoding) {
    EXPECT_EQ(form_urlencode({}), "");
    EXPECT_EQ(form_urlencode({{"grant_type", "refresh_token"}, {"t", "a/b+c~"}}),
              "grant_type=refresh_token&t=a%2Fb%2Bc%7E");
}
