// The headless channel's connections against the real `vantrel --headless`, with raw sockets:
// open event streams and clients that send their heads a byte at a time leave commands
// answered, header floods are refused with 431 without the memory growing, and a refused
// request's body is never read as a request.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long status_kib(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

class HeadlessTransport : public ::testing::Test {
  protected:
    PrivateHome home;
    HeadlessApp app{home, {}};

    void SetUp() override {
        auto started = app.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(app.port()); }

    std::string command(const std::string& cmd, const std::string& cookie) const {
        std::string body = Json{{"cmd", cmd}, {"args", Json::object()}, {"key", app.key()}}.dump();
        return "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + cookie +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // A command on a fresh connection: its time, or a failure when it is not answered ok
    // within the bound (a starved channel answers nothing at all).
    double timed_command(const std::string& cmd = "sessions_list") const {
        auto t0 = Clock::now();
        RawHttp c(app.port());
        EXPECT_TRUE(c.ok());
        EXPECT_TRUE(c.send(command(cmd, app.cookie())));
        auto a = c.answer(10s);
        EXPECT_TRUE(a) << cmd << " was not answered";
        if (!a) return 1e9;
        EXPECT_EQ(a->status, 200);
        EXPECT_TRUE(a->body.starts_with("{\"ok\":")) << a->body.substr(0, 200);
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }

    static void report(const std::string& what, std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        std::cout << what << ": " << ms.size() << " commands, median " << ms[ms.size() / 2]
                  << " ms, slowest " << ms.back() << " ms\n";
    }
};

TEST_F(HeadlessTransport, OpenEventStreamsLeaveCommandsAnswered) {
    std::vector<std::unique_ptr<RawHttp>> streams;
    for (int i = 0; i < 32; ++i) {
        auto& s = streams.emplace_back(std::make_unique<RawHttp>(app.port()));
        ASSERT_TRUE(s->send("GET /__shell/events HTTP/1.1\r\nHost: " + host() +
                            "\r\nCookie: " + app.cookie() + "\r\n\r\n"));
        ASSERT_TRUE(s->read_until("\r\n\r\n", 10s)) << "stream " << i;
        ASSERT_NE(s->bytes().find("text/event-stream"), std::string::npos) << s->bytes();
    }
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) ms.push_back(timed_command());
    report("with 32 open event streams", ms);

    // Every stream still carries what is emitted.
    ASSERT_TRUE(app.invoke("plugin:event|emit", {{"event", "load-check"}, {"payload", 1}}).ok);
    for (auto& s : streams) EXPECT_TRUE(s->read_until("event: load-check", 10s));

    // Quitting with the streams open ends the program at once, cleanly.
    auto code = app.stop();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    for (auto& s : streams) EXPECT_TRUE(s->read_until("", 10s));
}

TEST_F(HeadlessTransport, SlowHeadsLeaveCommandsAnswered) {
    // 200 connections that send a request head a byte at a time and never end it.
    const std::string head =
        "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: " + std::string(200, 's');
    std::vector<std::unique_ptr<RawHttp>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.emplace_back(std::make_unique<RawHttp>(app.port()));
        ASSERT_TRUE(slow.back()->ok());
    }
    std::vector<double> ms;
    for (std::size_t at = 0; at < 20; ++at) {
        for (auto& s : slow) s->send(head.substr(at, 1));
        ms.push_back(timed_command());
    }
    report("with 200 slow heads", ms);
    // Nothing of theirs was answered: they are still waiting, or were ended.
    for (auto& s : slow) EXPECT_EQ(s->bytes(), "");

    // Quitting in the middle of them, and of a body half sent, ends the program.
    RawHttp half(app.port());
    std::string cmd = command("app_info", app.cookie());
    ASSERT_TRUE(half.send(cmd.substr(0, cmd.size() - 5)));
    auto code = app.stop();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}

TEST_F(HeadlessTransport, HeaderFloodsAreRefusedWithoutTheMemoryGrowing) {
    const int pid = app.pid();
    const long rss_before = status_kib(pid, "VmRSS");
    const long hwm_before = status_kib(pid, "VmHWM");
    // Eight clients at once, none with a Host or a cookie, each sending 1,000,000 header
    // lines as fast as the server reads them; the answer is read as soon as it comes.
    constexpr int kClients = 8;
    constexpr int kHeaders = 1'000'000;
    std::string block;
    for (int i = 0; i < 4096; ++i) block += "X-Flood-" + std::to_string(i % 10) + ": v\r\n";
    struct Flood {
        std::unique_ptr<RawHttp> c;
        int sent = 0;  // header lines
        bool stopped = false;
        std::size_t off = 0;
    };
    std::vector<Flood> floods(kClients);
    std::string start = "GET / HTTP/1.1\r\n";
    for (auto& f : floods) {
        f.c = std::make_unique<RawHttp>(app.port());
        ASSERT_TRUE(f.c->send(start));
    }
    long rss_peak = rss_before;
    auto until = Clock::now() + 60s;
    for (;;) {
        bool sending = false;
        std::vector<pollfd> fds;
        for (auto& f : floods) {
            short ev = f.c->eof() ? 0 : POLLIN;
            if (!f.stopped && f.sent < kHeaders) {
                ev |= POLLOUT;
                sending = true;
            }
            fds.push_back({ev ? f.c->fd() : -1, ev, 0});
        }
        bool answered_all = std::all_of(floods.begin(), floods.end(), [](const Flood& f) {
            return f.c->bytes().find("\r\n\r\n") != std::string::npos || f.c->eof();
        });
        if ((!sending && answered_all) || Clock::now() > until) break;
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (std::size_t i = 0; i < floods.size(); ++i) {
            auto& f = floods[i];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) f.c->read_available();
            if ((fds[i].revents & POLLOUT) && !f.stopped) {
                auto n = ::send(f.c->fd(), block.data() + f.off, block.size() - f.off,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0) {
                    // The server has ended the connection (or is not reading for a moment).
                    if (errno != EAGAIN && errno != EWOULDBLOCK) f.stopped = true;
                    continue;
                }
                f.off += static_cast<std::size_t>(n);
                if (f.off == block.size()) {
                    f.off = 0;
                    f.sent += 4096;
                }
            }
        }
        rss_peak = std::max(rss_peak, status_kib(pid, "VmRSS"));
    }
    int sent_all = 0;
    for (auto& f : floods) {
        EXPECT_TRUE(f.c->bytes().starts_with("HTTP/1.1 431 Request Header Fields Too Large"))
            << f.c->bytes().substr(0, 100);
        sent_all += f.sent >= kHeaders;
    }
    const long rss_after = status_kib(pid, "VmRSS");
    const long hwm = status_kib(pid, "VmHWM");
    std::cout << "header floods: " << sent_all << " of " << kClients
              << " sent all 1,000,000 lines; RSS before " << rss_before / 1024 << " MB, peak "
              << rss_peak / 1024 << " MB, after " << rss_after / 1024 << " MB, high-water mark "
              << hwm / 1024 << " MB\n";
    // What the floods add, not the program's own size (a sanitizer build is larger at rest).
    EXPECT_LT(rss_peak - rss_before, 16 * 1024);
    EXPECT_LT(hwm - hwm_before, 16 * 1024);
    timed_command();
}

// Requests refused before routing, each hiding a whole command in its body: the refusal is
// the only answer, and the connection ends.
TEST_F(HeadlessTransport, RefusedRequestsEndTheirConnection) {
    const std::string hidden = command("app_info", app.cookie());
    const std::string length = std::to_string(hidden.size());
    struct Case {
        const char* what;
        std::string request;
        std::string answer;
    } cases[] = {
        {"foreign Origin",
         "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + app.cookie() +
             "\r\nOrigin: http://evil.example\r\nContent-Length: " + length + "\r\n\r\n" + hidden,
         "HTTP/1.1 403"},
        {"stale cookie",
         "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() +
             "\r\nCookie: vantrel_session=stale\r\nContent-Length: " + length + "\r\n\r\n" + hidden,
         "HTTP/1.1 403"},
        {"chunked body",
         "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + app.cookie() +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + hidden,
         "LENGTH_REQUIRED"},
        {"body on a page",
         "GET / HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + app.cookie() +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + hidden,
         "HTTP/1.1 413"},
    };
    for (const auto& c : cases) {
        RawHttp s(app.port());
        ASSERT_TRUE(s.send(c.request));
        EXPECT_TRUE(s.read_until("", 10s)) << c.what;
        const std::string& got = s.bytes();
        EXPECT_NE(got.find(c.answer), std::string::npos) << c.what << ": " << got;
        EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.what << ": " << got;
        EXPECT_EQ(got.find("\"ok\""), std::string::npos) << c.what << ": " << got;
    }
    // The same command sent on its own is answered.
    RawHttp s(app.port());
    ASSERT_TRUE(s.send(hidden));
    auto a = s.answer(10s);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->body.starts_with("{\"ok\":")) << a->body;
}

}  // namespace
}  // namespace vantrel::e2e
