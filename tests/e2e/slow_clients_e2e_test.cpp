// Clients that would make the real `vantrel --headless` hold more and more for them, with raw
// sockets: an event reader that reads nothing while events pour in, and a flood of
// unauthenticated heads at the connection cap of a small open-files limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long rss_kib_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

std::string invoke_request(const HeadlessApp& app, const std::string& cmd, const Json& args) {
    std::string body = Json{{"cmd", cmd}, {"args", args}, {"key", app.key()}}.dump();
    return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
           "\r\nCookie: " + app.cookie() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string events_request(const HeadlessApp& app) {
    return "GET /__shell/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
           "\r\nCookie: " + app.cookie() + "\r\n\r\n";
}

// Reads an event stream on a thread of its own as fast as it comes, and notes the numbers of
// the "flood" events in the order they came.
class StreamReader {
  public:
    explicit StreamReader(RawHttp& conn) : conn_(conn), thread_([this] { run(); }) {}
    ~StreamReader() {
        stop_ = true;
        thread_.join();
    }
    std::vector<int> numbers() const {
        std::lock_guard lock(mu_);
        return numbers_;
    }
    bool wait_for(std::size_t n, std::chrono::milliseconds limit) const {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            {
                std::lock_guard lock(mu_);
                if (numbers_.size() >= n) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

  private:
    void run() {
        std::string pending;
        while (!stop_ && !conn_.eof()) {
            pollfd p{conn_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            auto n = ::recv(conn_.fd(), buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t at = 0;
            for (;;) {
                // "event: flood\ndata: {"i":N,..." (chunk framing lines fall between events)
                auto start = pending.find("event: flood\ndata: {\"i\":", at);
                if (start == std::string::npos) {
                    // What could still begin a marker stays.
                    at = std::max(at, pending.size() > 32 ? pending.size() - 32 : 0);
                    break;
                }
                auto end = pending.find("\n\n", start);
                if (end == std::string::npos) {
                    at = start;
                    break;
                }
                int number = std::atoi(pending.c_str() + start + 24);
                {
                    std::lock_guard lock(mu_);
                    numbers_.push_back(number);
                }
                at = end + 2;
            }
            pending.erase(0, at);
        }
    }

    RawHttp& conn_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<int> numbers_;  // guarded by mu_
    std::thread thread_;
};

// A reader that takes a little now and then while a page emits 96 MiB of events: its stream ends once too
// much waits for it, and the program's memory stays within 64 MB of where it was; a reader
// beside it gets every event in order, and every command is answered meanwhile.
TEST(SlowClients, AnEventReaderThatFallsBehindLosesItsStreamAndNobodyElseWaits) {
    PrivateHome home;
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
    ASSERT_TRUE(app.start());

    RawHttp slow(app.port()), reader(app.port());
    ASSERT_TRUE(slow.send(events_request(app)));
    ASSERT_TRUE(slow.read_until("\r\n\r\n", 10s));
    ASSERT_TRUE(reader.send(events_request(app)));
    ASSERT_TRUE(reader.read_until("\r\n\r\n", 10s));
    StreamReader fast(reader);
    // 4 KiB every 50 ms (a client that takes nothing at all is dropped as gone), and all
    // there is once `drain` is set, until the stream ends.
    std::atomic<bool> drain = false;
    std::size_t taken = 0;
    std::string tail;
    std::thread slow_thread([&] {
        auto end = Clock::now() + 120s;
        while (Clock::now() < end && !tail.ends_with("\r\n0\r\n\r\n")) {
            pollfd p{slow.fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            auto n = ::recv(slow.fd(), buf, drain ? sizeof buf : 4096, 0);
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
            tail = (tail + std::string(buf, static_cast<std::size_t>(n)));
            if (tail.size() > 16) tail.erase(0, tail.size() - 16);
            if (!drain) std::this_thread::sleep_for(50ms);
        }
    });
    struct Drained {
        std::atomic<bool>& drain;
        std::thread& thread;
        ~Drained() {
            drain = true;
            if (thread.joinable()) thread.join();
        }
    } drained{drain, slow_thread};
    const long rest = rss_kib_of(app.pid());

    const std::string pad(64 * 1024, 'x');
    constexpr int kEvents = 1500;
    long peak = rest;
    RawHttp emitter(app.port());
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_TRUE(emitter.send(
            invoke_request(app, "plugin:event|emit",
                           {{"event", "flood"}, {"payload", {{"i", i}, {"pad", pad}}}})));
        auto a = emitter.answer(10s);
        ASSERT_TRUE(a) << "emit " << i << " was not answered";
        ASSERT_EQ(a->body, "{\"ok\":null}");
        if (i % 50 == 0) {
            RawHttp other(app.port());
            ASSERT_TRUE(other.send(invoke_request(app, "sessions_list", Json::object())));
            auto listed = other.answer(10s);
            ASSERT_TRUE(listed) << "a command beside the flood was not answered";
            EXPECT_TRUE(listed->body.starts_with("{\"ok\":[")) << listed->body;
            peak = std::max(peak, rss_kib_of(app.pid()));
        }
    }
    peak = std::max(peak, rss_kib_of(app.pid()));
    std::cout << "1500 events of 64 KiB beside a reader that takes 4 KiB at a time: RSS at rest "
              << rest / 1024 << " MB, peak " << peak / 1024 << " MB\n";
    EXPECT_LT(peak - rest, 64 * 1024);

    ASSERT_TRUE(fast.wait_for(kEvents, 30s));
    auto got = fast.numbers();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);

    // The slow reader reads at full speed at last: what was on its way, then the stream's end.
    drain = true;
    slow_thread.join();
    EXPECT_TRUE(tail.ends_with("\r\n0\r\n\r\n")) << "the slow reader's stream never ended";
    EXPECT_LT(taken, pad.size() * kEvents / 2);
}

}  // namespace
}  // namespace vantrel::e2e
