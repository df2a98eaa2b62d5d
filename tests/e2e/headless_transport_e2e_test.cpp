// The headless channel's connections against the real `vantrel --headless`, with raw sockets:
// open event streams, clients that send their heads a byte at a time and commands that wait
// leave commands answered, an event too large for any stream is refused and cuts nobody, header
// floods are refused with 431 without the memory growing, a refused request's body is never read as
// a request, and the local MCP server reads no body of a client without a token.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"
#include "tools/shell/proc_check.hpp"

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

// The account service on 127.0.0.1, answering every request as a refused sign-in (401): at
// once, or, while held, only when released, as a slow service does.
class AccountService {
  public:
    AccountService() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 128);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~AccountService() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
        release();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void hold() {
        std::lock_guard lock(mu_);
        holding_ = true;
    }
    // Answers the held requests and every later one at once.
    void release() {
        std::vector<int> held;
        {
            std::lock_guard lock(mu_);
            holding_ = false;
            held.swap(held_);
        }
        for (int fd : held) answer(fd);
    }
    // Waits until `n` requests have come in all.
    bool wait_requests(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return requests_ >= n; });
    }

  private:
    static void answer(int fd) {
        const std::string body = R"({"message":"Invalid email or password"})";
        std::string out =
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    void serve() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The request whole (head and body) before it counts.
            std::string got;
            char buf[4096];
            for (;;) {
                auto head_end = got.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    auto at = got.find("ontent-Length: ");
                    std::size_t length =
                        at == std::string::npos ? 0 : std::atol(got.c_str() + at + 15);
                    if (got.size() >= head_end + 4 + length) break;
                }
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 5000) <= 0) break;
                auto n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            bool hold_it;
            {
                std::lock_guard lock(mu_);
                ++requests_;
                hold_it = holding_;
                if (hold_it) held_.push_back(fd);
            }
            cv_.notify_all();
            if (!hold_it) answer(fd);
        }
    }

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool holding_ = false;      // guarded by mu_
    std::vector<int> held_;     // guarded by mu_
    std::size_t requests_ = 0;  // guarded by mu_
    std::thread thread_;
};

// The loopback ports a process listens on, from /proc.
std::vector<std::uint16_t> listening_ports(int pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::uint16_t> out;
    std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retrans, uid, timeout, inode;
        in >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >>
            inode;
        if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode))
            out.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return out;
}

class HeadlessTransport : public ::testing::Test {
  protected:
    PrivateHome home;
    AccountService account;
    // In a build with AddressSanitizer, freed memory waits in its quarantine and counts in
    // the resident size: a small one keeps the memory figures of these tests about the
    // program, not the sanitizer (other builds ignore the setting).
    HeadlessApp app{home,
                    {{"QUORVANE_API_URL", account.base_url()},
                     {"VANTREL_SECRET_STORE", "memory"},
                     {"ASAN_OPTIONS", "quarantine_size_mb=4"}}};

    void SetUp() override {
        auto started = app.start();
        ASSERT_TRUE(started) << started.error().message;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(app.port()); }

    std::string command(const std::string& cmd, const std::string& cookie,
                        const Json& args = Json::object()) const {
        std::string body = Json{{"cmd", cmd}, {"args", args}, {"key", app.key()}}.dump();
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

// A page's event that no tab's stream could carry (past the 4 MiB a stream may hold) is refused
// with a text that says so, and the two tabs' streams stay: the next event reaches both, as
// does one of 3 MiB.
TEST_F(HeadlessTransport, AnEventNoStreamCanCarryIsRefusedAndCutsNobody) {
    std::vector<std::unique_ptr<RawHttp>> tabs;
    for (int i = 0; i < 2; ++i) {
        auto& s = tabs.emplace_back(std::make_unique<RawHttp>(app.port()));
        ASSERT_TRUE(s->send(app.events_request()));
        ASSERT_TRUE(s->read_until("\r\n\r\n", 10s)) << "tab " << i;
    }
    struct Case {
        std::string event;
        std::size_t bytes;
        bool delivered;
    } cases[] = {
        {"too-large", 5u << 20, false},
        {"small", 1, true},
        {"large", 3u << 20, true},
    };
    for (const auto& c : cases) {
        auto a = app.invoke("plugin:event|emit",
                            {{"event", c.event}, {"payload", std::string(c.bytes, 'x')}});
        EXPECT_EQ(a.ok, c.delivered) << c.event << ": " << a.value.dump().substr(0, 200);
        if (!c.delivered)
            EXPECT_NE(a.value.get<std::string>().find("more than the 4194304 bytes a tab's event "
                                                      "stream can carry"),
                      std::string::npos)
                << a.value;
    }
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        EXPECT_TRUE(tabs[i]->read_until("event: large\n", 30s)) << "tab " << i;
        const std::string& got = tabs[i]->bytes();
        EXPECT_EQ(got.find("event: too-large"), std::string::npos) << "tab " << i;
        EXPECT_NE(got.find("event: small"), std::string::npos) << "tab " << i;
        EXPECT_FALSE(tabs[i]->eof()) << "tab " << i << " lost its stream";
    }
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

// Commands that wait, more of them than the server has threads: a sign-in each, on an account
// service that does not answer yet. Other commands are answered meanwhile, each sign-in gets
// its own answer once the service gives it, and quitting with sign-ins waiting ends at once.
TEST_F(HeadlessTransport, WaitingCommandsLeaveOthersAnswered) {
    const Json login = {{"email", "someone@example.com"}, {"password", "secret"}};
    auto start_logins = [&](std::vector<std::unique_ptr<RawHttp>>& logins, std::size_t expect) {
        for (int i = 0; i < 16; ++i) {
            auto& c = logins.emplace_back(std::make_unique<RawHttp>(app.port()));
            ASSERT_TRUE(c->send(command("auth_login", app.cookie(), login)));
        }
        ASSERT_TRUE(account.wait_requests(expect, 30s)) << "the sign-ins did not reach the service";
    };
    account.hold();
    std::vector<std::unique_ptr<RawHttp>> logins;
    start_logins(logins, 16);
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) ms.push_back(timed_command());
    report("with 16 sign-ins waiting on the account service", ms);
    for (auto& c : logins) EXPECT_EQ(c->bytes(), "");

    account.release();
    for (auto& c : logins) {
        auto a = c->answer(30s);
        ASSERT_TRUE(a) << "a sign-in was never answered";
        EXPECT_NE(a->body.find("INVALID_CREDENTIALS"), std::string::npos) << a->body;
    }

    // Quitting while 16 more wait: the program ends, and none of them is left hanging.
    account.hold();
    std::vector<std::unique_ptr<RawHttp>> waiting;
    start_logins(waiting, 32);
    auto t0 = Clock::now();
    auto code = app.stop();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_LT(Clock::now() - t0, 10s);
    int told = 0;
    for (auto& c : waiting) {
        EXPECT_TRUE(c->read_until("", 10s));
        told += c->bytes().starts_with("HTTP/1.1 ");
    }
    std::cout << "quit with 16 sign-ins waiting: " << told << " of 16 answered before the end\n";
}

// Clients without a token that start a request of 2 MiB at the local MCP server and send the
// rest a byte now and then: each is refused on its head, and nothing of theirs is kept.
TEST_F(HeadlessTransport, UnauthenticatedBodiesAtTheLocalMcpServerAreNeverRead) {
    const int pid = app.pid();
    std::uint16_t mcp = 0;
    ASSERT_TRUE(vantrel::testing::eventually(
        [&] {
            for (auto p : listening_ports(pid))
                if (p != app.port()) mcp = p;
            return mcp != 0;
        },
        30s))
        << "the local MCP server never listened";
    const long rss_before = status_kib(pid, "VmRSS");
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(mcp) +
                             "\r\nContent-Type: application/json\r\nContent-Length: 2097152"
                             "\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"";
    std::vector<std::unique_ptr<RawHttp>> slow;
    for (int i = 0; i < 300; ++i) {
        auto& c = slow.emplace_back(std::make_unique<RawHttp>(mcp));
        ASSERT_TRUE(c->ok());
        c->send(head + std::string(64 * 1024, 'x'));
    }
    long rss_peak = rss_before;
    auto until = Clock::now() + 20s;
    std::size_t answered = 0;
    while (Clock::now() < until) {
        answered = 0;
        for (auto& c : slow) {
            c->read_available();
            if (c->bytes().find("\r\n\r\n") != std::string::npos) {
                ++answered;
            } else if (!c->eof()) {
                (void)!::send(c->fd(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        rss_peak = std::max(rss_peak, status_kib(pid, "VmRSS"));
        if (answered == slow.size()) break;
        std::vector<pollfd> fds;
        for (auto& c : slow) fds.push_back({c->fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 200);
    }
    std::cout << "300 slow bodies without a token: " << answered << " answered; RSS before "
              << rss_before / 1024 << " MB, peak " << rss_peak / 1024 << " MB\n";
    EXPECT_EQ(answered, slow.size());
    for (auto& c : slow) EXPECT_TRUE(c->bytes().starts_with("HTTP/1.1 401")) << c->bytes();
    EXPECT_LT(rss_peak - rss_before, 16 * 1024);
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
         "POST /__shell/invoke HTTP/1.1\r\nHost: " + host() + "\r\nCookie: vantrel_session_" +
             std::to_string(app.port()) + "=stale\r\nContent-Length: " + length + "\r\n\r\n" +
             hidden,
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
