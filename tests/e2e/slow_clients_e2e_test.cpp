// Clients that would make the real `vantrel --headless` hold more and more for them, or hold
// others up, with raw sockets and curl: an event reader that reads nothing while events pour
// in, a flood of unauthenticated heads at the connection cap of a small open-files limit, a cap
// held by authenticated connections and event streams with heads that come in pieces, whole-
// file uploads all at once beside a tab's own commands, bodies that stall, large media
// previews taken slowly, and previews that nobody takes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"
#include "tools/shell/proc_check.hpp"
#include "util/encoding.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// Keeps `count` connections to a port busy with heads that carry no cookie, from threads of
// their own: each sends its head a moment after it connects (so it waits idle first, as any
// new connection does), half of them a whole head (refused at once), half a head that never
// ends. Each that the server ends is opened again at once.
class UnauthenticatedHeads {
  public:
    UnauthenticatedHeads(std::uint16_t port, std::size_t count) : port_(port) {
        constexpr std::size_t kThreads = 4;
        for (std::size_t t = 0; t < kThreads; ++t)
            threads_.emplace_back([this, n = count / kThreads, t] { run(n, t); });
    }
    ~UnauthenticatedHeads() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    std::size_t made() const { return made_; }

  private:
    struct Conn {
        int fd;
        bool sent;
        bool whole;
    };
    int connect_one() {
        int fd = connect_loopback(port_);
        if (fd >= 0) ++made_;
        return fd;
    }
    void run(std::size_t count, std::size_t seed) {
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                 "\r\nUser-Agent: flood\r\n";
        std::vector<Conn> conns;
        std::size_t nth = seed;
        while (!stop_) {
            for (auto& c : conns) {
                if (c.sent) continue;
                std::string h = c.whole ? head + "\r\n" : head;
                (void)!::send(c.fd, h.data(), h.size(), MSG_NOSIGNAL);
                c.sent = true;
            }
            while (conns.size() < count && !stop_) {
                int fd = connect_one();
                if (fd < 0) break;
                conns.push_back({fd, false, nth++ % 2 == 0});
            }
            std::vector<pollfd> p;
            for (const auto& c : conns) p.push_back({c.fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 20) <= 0) continue;
            std::vector<Conn> open;
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ::close(p[i].fd);  // answered or ended: a new one takes its place
                    continue;
                }
                open.push_back(conns[i]);
            }
            conns.swap(open);
        }
        for (const auto& c : conns) ::close(c.fd);
    }

    const std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> made_{0};
    std::vector<std::thread> threads_;
};

// `count` authenticated clients that each send a command on a kept-alive connection of their
// own every half second or so, from threads of their own, and connect again when the server
// has closed theirs: more than the cap holds, so they keep taking each other's places.
class KeptAliveClients {
  public:
    KeptAliveClients(const HeadlessApp& app, std::size_t count) : conns_(count) {
        const std::string info = app.command_request("app_info", Json::object());
        constexpr std::size_t kThreads = 4;
        for (std::size_t t = 0; t < kThreads; ++t)
            threads_.emplace_back([this, &app, info, t] {
                while (!done_.cancelled()) {
                    for (std::size_t i = t; i < conns_.size() && !done_.cancelled();
                         i += kThreads) {
                        auto& c = conns_[i];
                        if (!c) c = std::make_unique<RawHttp>(app.port());
                        auto a = c->send(info) ? c->answer(10s) : std::nullopt;
                        if (a && a->status == 200)
                            ++answered_;
                        else
                            c.reset();
                    }
                    (void)done_.wait_until(rt::after(500ms));
                }
            });
    }
    ~KeptAliveClients() {
        done_.cancel();
        for (auto& t : threads_) t.join();
    }
    std::size_t answered() const { return answered_; }

  private:
    std::vector<std::unique_ptr<RawHttp>> conns_;  // each slot its thread's own
    const rt::CancelToken done_;
    std::atomic<std::size_t> answered_{0};
    std::vector<std::thread> threads_;
};

namespace fs = std::filesystem;

// The test's own open-files limit raised to its hard limit, which it answers: the clients of a
// test against the program at 1,024 need descriptors of their own.
rlim_t raise_own_files() {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
    return own.rlim_max;
}

// A HeadlessApp started through this runs at an open-files limit of 1,024: a cap of 128
// connections.
const std::vector<std::string> kAt1024Files = {"prlimit", "--nofile=1024:1024", "--"};

constexpr std::size_t kPictureBytes = 25u << 20;  // the largest preview served

// A 25 MiB picture of its own for each n.
std::string picture_bytes(int n) {
    std::string bytes(kPictureBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(n) * 7919) >> 3);
    return bytes;
}

// media/picture<n>.png of the data folder, for n below `count`.
std::vector<fs::path> write_pictures(const PrivateHome& home, int count) {
    const fs::path media = home.data_dir() / "workspace" / "media";
    fs::create_directories(media);
    std::vector<fs::path> paths;
    for (int n = 0; n < count; ++n) {
        paths.push_back(media / ("picture" + std::to_string(n) + ".png"));
        std::ofstream(paths.back(), std::ios::binary) << picture_bytes(n);
    }
    return paths;
}

// A curl per picture, each asking its `media_read` and taking the answer at `rate` into
// answers/answer<n>; the curls are started, not waited for.
std::vector<platform::Process> start_preview_readers(const HeadlessApp& app,
                                                     const std::vector<fs::path>& pictures,
                                                     const fs::path& answers,
                                                     const std::string& rate, platform::Io errors) {
    std::vector<platform::Process> curls;
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        const fs::path ask = answers / ("ask" + std::to_string(n) + ".json");
        std::ofstream(ask) << Json{
            {"cmd", "media_read"},
            {"args", {{"path", pictures[n].string()}}},
            {"key", app.key()}}.dump();
        platform::ProcessSpec spec;
        spec.argv = app.curl_command(ask, answers / ("answer" + std::to_string(n)), rate);
        spec.stdout_io = platform::Io::null;
        spec.stderr_io = errors;
        auto curl = platform::Process::spawn(spec);
        EXPECT_TRUE(curl) << curl.error().message;
        if (curl) curls.push_back(std::move(*curl));
    }
    return curls;
}

std::string preview_answer(int n) {
    return "{\"ok\":\"data:image/png;base64," + util::base64_encode(picture_bytes(n)) + "\"}";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The most resident memory the process has had ("VmHWM"), in KiB.
long peak_resident_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

long ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Commands on a kept-alive connection of their own, one every 50 ms until stopped, each timed:
// what a tab's own calls meet while other clients send.
class Prober {
  public:
    Prober(const HeadlessApp& app, std::vector<std::string> requests)
        : app_(app), requests_(std::move(requests)), thread_([this] { run(); }) {}
    ~Prober() { stop(); }
    void stop() {
        done_.cancel();
        if (thread_.joinable()) thread_.join();
    }
    // After stop(): the times, slowest last, and the commands left unanswered.
    std::vector<long> sorted_ms() const {
        auto t = times_;
        std::sort(t.begin(), t.end());
        return t;
    }
    int unanswered() const { return unanswered_; }
    std::string figures() const {
        auto t = sorted_ms();
        if (t.empty()) return "no commands";
        return std::to_string(t.size()) + " commands, p50 " + std::to_string(t[t.size() / 2]) +
               " ms, p99 " + std::to_string(t[t.size() * 99 / 100]) + " ms, slowest " +
               std::to_string(t.back()) + " ms";
    }

  private:
    void run() {
        auto conn = std::make_unique<RawHttp>(app_.port());
        for (std::size_t i = 0; !done_.cancelled(); ++i) {
            const auto asked = Clock::now();
            auto a = conn->send(requests_[i % requests_.size()]) ? conn->answer(30s) : std::nullopt;
            if (!a || a->status != 200 || !a->body.starts_with("{\"ok\":")) {
                ++unanswered_;
                conn = std::make_unique<RawHttp>(app_.port());
            } else {
                times_.push_back(ms(Clock::now() - asked));
            }
            (void)done_.wait_until(rt::after(50ms));
        }
    }

    const HeadlessApp& app_;
    const std::vector<std::string> requests_;
    const rt::CancelToken done_;
    std::vector<long> times_;  // the prober's own until stop()
    int unanswered_ = 0;       // the prober's own until stop()
    std::thread thread_;
};

// A whole file handed over by a tab at once (plugin:dialog|open with {name, data}).
std::string whole_upload(const HeadlessApp& app, const std::string& name,
                         const std::string& bytes) {
    return app.command_request(
        "plugin:dialog|open",
        {{"options", {{"file", {{"name", name}, {"data", util::base64_encode(bytes)}}}}}});
}

// What came of a command whose head was sent in two pieces.
enum class TwoPieces { answered, server_full, closed_unanswered, other };

// Commands whose heads come in two pieces (20 bytes, the rest after each of `gaps`), all at
// once: what each was answered.
std::vector<TwoPieces> two_piece_commands(const HeadlessApp& app,
                                          const std::vector<std::chrono::milliseconds>& gaps) {
    const std::string info = app.command_request("app_info", Json::object());
    std::vector<TwoPieces> got(gaps.size(), TwoPieces::other);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < gaps.size(); ++i)
        clients.emplace_back([&, i] {
            RawHttp c(app.port());
            std::optional<RawAnswer> a;
            if (c.send(info.substr(0, 20))) {
                c.read_until("\r\n\r\n", gaps[i]);  // an answer may come before the rest
                if (c.bytes().empty() && c.send(info.substr(20))) a = c.answer(10s);
                if (!a) a = c.answer(1s);
            }
            if (!a)
                got[i] = TwoPieces::closed_unanswered;
            else if (a->status == 200 && a->body.starts_with("{\"ok\":{"))
                got[i] = TwoPieces::answered;
            else if (a->status == 503 && a->body.find("The server is full") != std::string::npos)
                got[i] = TwoPieces::server_full;
        });
    for (auto& t : clients) t.join();
    return got;
}

// 100 ms to 2 s, ten gaps between the pieces of a head.
const std::vector<std::chrono::milliseconds> kGaps = {100ms,  300ms,  500ms,  700ms,  900ms,
                                                      1100ms, 1300ms, 1500ms, 1800ms, 2000ms};

void expect_each_answered(const std::vector<TwoPieces>& got, const char* beside) {
    int answered = 0, full = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == TwoPieces::answered || got[i] == TwoPieces::server_full)
            << "a command whose head came in two pieces " << ms(kGaps[i]) << " ms apart " << beside
            << " was "
            << (got[i] == TwoPieces::closed_unanswered ? "closed unanswered" : "answered wrong");
        answered += got[i] == TwoPieces::answered;
        full += got[i] == TwoPieces::server_full;
    }
    std::cout << got.size() << " commands in two pieces 0.1-2 s apart " << beside << ": "
              << answered << " answered, " << full << " told the server is full\n";
}

// A reader that takes a little now and then while a page emits 96 MiB of events: its stream ends
// once too much waits for it, and the program's memory stays within 64 MB of where it was; a reader
// beside it gets every event in order, and every command is answered meanwhile.
TEST(SlowClients, AnEventReaderThatFallsBehindLosesItsStreamAndNobodyElseWaits) {
    PrivateHome home;
    // Under AddressSanitizer freed memory waits in its quarantine and counts in the resident
    // size: a small one keeps the figure about the program (other builds ignore it).
    HeadlessApp app(home,
                    {{"VANTREL_SECRET_STORE", "memory"}, {"ASAN_OPTIONS", "quarantine_size_mb=4"}});
    ASSERT_TRUE(app.start());

    RawHttp slow(app.port()), reader(app.port());
    ASSERT_TRUE(slow.send(app.events_request()));
    ASSERT_TRUE(slow.read_until("\r\n\r\n", 10s));
    ASSERT_TRUE(reader.send(app.events_request()));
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
    const long rest = resident_kib(app.pid());

    const std::string pad(64 * 1024, 'x');
    constexpr int kEvents = 1500;
    long peak = rest;
    RawHttp emitter(app.port());
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_TRUE(emitter.send(app.command_request(
            "plugin:event|emit", {{"event", "flood"}, {"payload", {{"i", i}, {"pad", pad}}}})));
        auto a = emitter.answer(10s);
        ASSERT_TRUE(a) << "emit " << i << " was not answered";
        ASSERT_EQ(a->body, "{\"ok\":null}");
        if (i % 50 == 0) {
            RawHttp other(app.port());
            ASSERT_TRUE(other.send(app.command_request("sessions_list", Json::object())));
            auto listed = other.answer(10s);
            ASSERT_TRUE(listed) << "a command beside the flood was not answered";
            EXPECT_TRUE(listed->body.starts_with("{\"ok\":[")) << listed->body;
            peak = std::max(peak, resident_kib(app.pid()));
        }
    }
    peak = std::max(peak, resident_kib(app.pid()));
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

// With the open-files limit at 1,024 (the cap is then 128 connections), 1,100 connections that
// keep sending heads without the cookie take no authenticated command's place: 200 commands,
// half on connections of their own and half on kept-alive ones, are all answered, and ten whose
// heads come in two pieces 0.1-2 s apart are each answered or told that the server is full.
TEST(SlowClients, AFloodOfUnauthenticatedHeadsCostsNoAuthenticatedCommand) {
    if (const rlim_t most = raise_own_files(); most < 4096)
        GTEST_SKIP() << "the flood needs 4,096 open files of its own; the hard limit is " << most;
    PrivateHome home;
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
    app.launch_through(kAt1024Files);
    ASSERT_TRUE(app.start());

    UnauthenticatedHeads flood(app.port(), 1100);
    auto busy_until = Clock::now() + 10s;
    while (flood.made() < 3000 && Clock::now() < busy_until) std::this_thread::sleep_for(10ms);
    ASSERT_GE(flood.made(), 1100u);

    std::atomic<int> unanswered = 0, answered = 0;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            const std::string list = app.command_request("sessions_list", Json::object());
            std::unique_ptr<RawHttp> kept, fresh;
            for (int i = 0; i < 50; ++i) {
                const bool keep = (i + t) % 2 == 0;
                auto& conn = keep ? kept : fresh;
                if (!conn) conn = std::make_unique<RawHttp>(app.port());
                auto a = conn->send(list) ? conn->answer(10s) : std::nullopt;
                if (a && a->status == 200 && a->body.starts_with("{\"ok\":[")) {
                    ++answered;
                } else {
                    ++unanswered;
                    ADD_FAILURE() << "a command on " << (keep ? "a kept-alive" : "a new")
                                  << " connection was " << (conn->eof() ? "closed" : "left")
                                  << " without its answer";
                }
                if (!a || !keep) conn.reset();
            }
        });
    }
    for (auto& c : clients) c.join();
    std::cout << "beside " << flood.made() << " unauthenticated heads: " << answered
              << " commands answered, " << unanswered << " not\n";
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(answered, 200);
    expect_each_answered(two_piece_commands(app, kGaps), "beside the flood");
}

// At an open-files limit of 1,024 (a cap of 128) every authenticated request is answered:
// beside 200 authenticated clients on kept-alive connections, ten new commands whose heads come
// in two pieces (20 bytes, the rest 0.1-2 s later) are each answered, or told that the server
// is full, never closed unanswered; with the cap full of 160 event streams' worth, a stream or
// a command with no place is told the server is full (503).
TEST(SlowClients, AFullCapAnswersEveryAuthenticatedRequest) {
    if (const rlim_t most = raise_own_files(); most < 2048)
        GTEST_SKIP() << "the clients need 2,048 open files of their own; the hard limit is "
                     << most;
    PrivateHome home;
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
    app.launch_through(kAt1024Files);
    ASSERT_TRUE(app.start());
    const std::string info = app.command_request("app_info", Json::object());

    {
        KeptAliveClients kept(app, 200);
        auto busy_until = Clock::now() + 30s;
        while (kept.answered() < 400 && Clock::now() < busy_until)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(kept.answered(), 400u) << "the kept-alive clients were not answered";
        expect_each_answered(two_piece_commands(app, kGaps), "beside 200 kept-alive clients");
    }

    std::vector<std::unique_ptr<RawHttp>> streams;
    int open = 0, full = 0;
    for (int i = 0; i < 160; ++i) {
        auto& s = streams.emplace_back(std::make_unique<RawHttp>(app.port()));
        ASSERT_TRUE(s->send(app.events_request()));
        ASSERT_TRUE(s->read_until("\r\n\r\n", 10s)) << "stream " << i << " got no answer";
        open += s->bytes().starts_with("HTTP/1.1 200");
        full += s->bytes().starts_with("HTTP/1.1 503");
    }
    EXPECT_EQ(open + full, 160);
    EXPECT_GT(full, 0);
    RawHttp c(app.port());
    auto a = c.send(info) ? c.answer(10s) : std::nullopt;
    ASSERT_TRUE(a) << "a command beside " << open << " streams was closed without an answer";
    EXPECT_EQ(a->status, 503);
    EXPECT_NE(a->body.find("The server is full"), std::string::npos) << a->body;
    std::cout << "at a cap of 128: " << open << " streams open, " << full
              << " told the server is full, and a command beside them: " << a->status << "\n";
}

// Eight whole files of 50 MB handed over at once by a tab (plugin:dialog|open with {name,
// data}) are each written whole, while the program's peak resident memory stays under 600 MB and
// its threads under 30 (at once, they took 1.7 GB and 18); a tab's own commands beside them
// (`app_info` and `session_messages`, every 50 ms) are all answered, 99 in 100 within half a
// second (read on the command loop, each upload held them up to some 0.9 s).
TEST(SlowClients, WholeFileUploadsAtOnceAreHeldWithinABoundBesideAnsweredCommands) {
    constexpr int kUploads = 8;
    constexpr std::size_t kFile = 50'000'000;
    PrivateHome home;
    HeadlessApp app(home,
                    {{"VANTREL_SECRET_STORE", "memory"}, {"ASAN_OPTIONS", "quarantine_size_mb=4"}});
    ASSERT_TRUE(app.start());
    std::vector<std::string> files, asks;
    for (int n = 0; n < kUploads; ++n) {
        std::string& bytes = files.emplace_back(kFile, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(n) * 7919) >> 3);
        asks.push_back(whole_upload(app, "file" + std::to_string(n) + ".bin", bytes));
    }
    std::atomic<bool> done = false;
    std::atomic<long> threads = 0;
    std::thread watch([&] {
        while (!done) {
            std::ifstream in("/proc/" + std::to_string(app.pid()) + "/status");
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("Threads:"))
                    threads = std::max(threads.load(), std::atol(line.c_str() + 8));
            std::this_thread::sleep_for(5ms);
        }
    });
    Prober tab(app, {app.command_request("app_info", Json::object()),
                     app.command_request("session_messages", {{"id", "none"}})});
    std::vector<std::optional<RawAnswer>> answers(kUploads);
    std::vector<std::thread> senders;
    for (int n = 0; n < kUploads; ++n)
        senders.emplace_back([&, n] {
            RawHttp c(app.port());
            if (c.send(asks[n])) answers[n] = c.answer(120s);
        });
    for (auto& t : senders) t.join();
    tab.stop();
    done = true;
    watch.join();
    const long peak = peak_resident_kib(app.pid());
    std::cout << kUploads << " whole uploads of 50 MB at once: peak RSS " << peak / 1024
              << " MiB, threads at most " << threads << "; beside them " << tab.figures() << "\n";
    for (int n = 0; n < kUploads; ++n) {
        ASSERT_TRUE(answers[n]) << "upload " << n << " was not answered";
        auto body = Json::parse(answers[n]->body);
        ASSERT_TRUE(body.contains("ok")) << answers[n]->body;
        EXPECT_TRUE(read_file(body["ok"].get<std::string>()) == files[n]) << "upload " << n;
    }
    EXPECT_LT(peak * 1024, 600'000'000L);
    EXPECT_LT(threads, 30);
    EXPECT_EQ(tab.unanswered(), 0);
    const auto times = tab.sorted_ms();
    ASSERT_FALSE(times.empty());
    // Half a second is a pause a user sees; the figure itself is the bench's.
    EXPECT_LT(times[times.size() * 99 / 100], 500) << tab.figures();
}

// Two commands that declared the largest body the channel takes and 60,000,000 bytes and then
// stalled after 7 bytes hold nobody up: `app_info` on another connection is answered at once
// (it waited out their body deadlines, 60 s each), and a 10 MB whole upload beside them is
// written. A tab's 1 MiB piece of a file sent behind two whole uploads of the largest size is
// answered before the second of them (it waited behind both).
TEST(SlowClients, StalledAndLargeBodiesHoldNoOtherCommand) {
    PrivateHome home;
    HeadlessApp app(home,
                    {{"VANTREL_SECRET_STORE", "memory"}, {"ASAN_OPTIONS", "quarantine_size_mb=4"}});
    ASSERT_TRUE(app.start());
    const auto head = [&](std::size_t length) {
        return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
               "\r\nCookie: " + app.cookie() +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    std::vector<std::unique_ptr<RawHttp>> stalled;
    for (std::size_t length : {std::size_t{69'970'604}, std::size_t{60'000'000}}) {
        auto& c = stalled.emplace_back(std::make_unique<RawHttp>(app.port()));
        ASSERT_TRUE(c->send(head(length) + "{\"cmd\":"));
    }
    RawHttp info(app.port());
    ASSERT_TRUE(info.send(app.command_request("app_info", Json::object())));
    auto a = info.answer(10s);
    ASSERT_TRUE(a) << "app_info waited for two stalled bodies";
    EXPECT_TRUE(a->body.starts_with("{\"ok\":{")) << a->body;

    const std::string ten(10'000'000, 't');
    RawHttp upload(app.port());
    ASSERT_TRUE(upload.send(whole_upload(app, "ten.bin", ten)));
    auto written = upload.answer(20s);
    ASSERT_TRUE(written) << "a 10 MB upload waited for two stalled bodies";
    auto path = Json::parse(written->body).value("ok", "");
    EXPECT_TRUE(read_file(path) == ten) << written->body;

    // Two whole uploads of the largest file a tab hands over, their heads in before the piece's.
    std::vector<std::string> largest;
    for (int n = 0; n < 2; ++n)
        largest.push_back(whole_upload(app, "largest" + std::to_string(n) + ".bin",
                                       std::string(52'428'800, static_cast<char>('a' + n))));
    std::vector<std::unique_ptr<RawHttp>> uploads;
    for (const auto& ask : largest) {
        auto& c = uploads.emplace_back(std::make_unique<RawHttp>(app.port()));
        ASSERT_TRUE(c->send(std::string_view(ask).substr(0, 4096)));
    }
    std::atomic<int> uploads_answered = 0;
    std::vector<std::thread> senders;
    for (std::size_t n = 0; n < uploads.size(); ++n)
        senders.emplace_back([&, n] {
            auto& c = *uploads[n];
            if (c.send(std::string_view(largest[n]).substr(4096)) && c.answer(120s))
                ++uploads_answered;
        });
    RawHttp piece(app.port());
    const std::string bytes(1 << 20, 'p');
    ASSERT_TRUE(piece.send(
        app.command_request("plugin:dialog|open", {{"options",
                                                    {{"file",
                                                      {{"name", "piece.bin"},
                                                       {"size", 2 << 20},
                                                       {"offset", 0},
                                                       {"data", util::base64_encode(bytes)}}}}}})));
    auto step = piece.answer(120s);
    const int answered_before = uploads_answered;
    for (auto& t : senders) t.join();
    ASSERT_TRUE(step) << "the piece was not answered";
    EXPECT_NE(step->body.find("\"upload\""), std::string::npos) << step->body;
    EXPECT_LT(answered_before, 2) << "a tab's piece waited behind two whole uploads";
    EXPECT_EQ(uploads_answered, 2);
    for (auto& c : stalled) EXPECT_EQ(c->bytes(), "");
}

// 24 previews of 25 MiB asked at once, each taken at 4 MB/s by a curl of its own (two tabs, a
// slow machine, another client): the program makes the answers no faster than they go out, so
// its peak resident memory stays under 300 MB (holding all 24 took some 800); every curl gets
// its picture's bytes, and another client's app_info is answered all along.
TEST(SlowClients, LargePreviewsTakenSlowlyHoldAFewAnswersAtATime) {
    constexpr int kReaders = 24;
    PrivateHome home;
    HeadlessApp app(home,
                    {{"VANTREL_SECRET_STORE", "memory"}, {"ASAN_OPTIONS", "quarantine_size_mb=4"}});
    ASSERT_TRUE(app.start());
    const auto pictures = write_pictures(home, kReaders);
    const fs::path answers = home.root / "answers";
    fs::create_directories(answers);

    std::vector<platform::Process> curls =
        start_preview_readers(app, pictures, answers, "4M", platform::Io::inherit);
    ASSERT_EQ(curls.size(), pictures.size());

    const rt::CancelToken done;
    std::atomic<long> longest_ms = 0, probes = 0, unanswered = 0;
    std::thread prober([&] {
        auto conn = std::make_unique<RawHttp>(app.port());
        const std::string info = app.command_request("app_info", Json::object());
        while (!done.cancelled()) {
            const auto asked = Clock::now();
            auto a = conn->send(info) ? conn->answer(10s) : std::nullopt;
            if (!a || a->status != 200 || !a->body.starts_with("{\"ok\":{")) {
                ++unanswered;
                conn = std::make_unique<RawHttp>(app.port());
            }
            ++probes;
            longest_ms = std::max(longest_ms.load(), ms(Clock::now() - asked));
            (void)done.wait_until(rt::after(20ms));
        }
    });
    struct Done {
        const rt::CancelToken& done;
        std::thread& thread;
        ~Done() {
            done.cancel();
            if (thread.joinable()) thread.join();
        }
    } probed{done, prober};

    const auto start = Clock::now();
    for (int n = 0; n < kReaders; ++n) {
        auto status = curls[n].wait(rt::after(300s));
        ASSERT_TRUE(status) << "curl " << n << ": " << status.error().message;
        EXPECT_TRUE(status->success()) << "curl " << n << ": " << platform::exit_text(*status);
    }
    const auto took = Clock::now() - start;
    done.cancel();
    prober.join();
    const long peak = peak_resident_kib(app.pid());
    std::cout << kReaders << " previews of 25 MiB taken at 4 MB/s each: peak RSS " << peak / 1024
              << " MiB, all taken in " << ms(took) << " ms; " << probes
              << " app_info beside them, the longest " << longest_ms << " ms\n";
    EXPECT_LT(peak * 1024, 300'000'000L);
    EXPECT_EQ(unanswered, 0);
    // A user would call this a hang; the figure itself is the bench's.
    EXPECT_LT(longest_ms, 5000);
    for (int n = 0; n < kReaders; ++n)
        EXPECT_TRUE(read_file(answers / ("answer" + std::to_string(n))) == preview_answer(n))
            << "answer " << n << " is not its picture";
    EXPECT_EQ(app.stop().value_or(-1), 0);
}

// One client takes three previews of 25 MiB at 0.5 MB/s on connections of its own (an answer
// counts as held until it is out whole, a minute each at that rate); another client's preview
// of 120 KB, asked again and again meanwhile, is answered within 3 s every time (it waited the
// lane's 30 s behind them), and the program's peak resident memory stays under 300 MB.
TEST(SlowClients, ASlowReaderOfLargePreviewsHoldsUpNoSmallOne) {
    PrivateHome home;
    HeadlessApp app(home,
                    {{"VANTREL_SECRET_STORE", "memory"}, {"ASAN_OPTIONS", "quarantine_size_mb=4"}});
    ASSERT_TRUE(app.start());
    const auto pictures = write_pictures(home, 3);
    const fs::path small = home.data_dir() / "workspace" / "media" / "small.png";
    std::string small_bytes(120'000, '\0');
    for (std::size_t i = 0; i < small_bytes.size(); ++i)
        small_bytes[i] = static_cast<char>(i * 37 >> 2);
    std::ofstream(small, std::ios::binary) << small_bytes;
    const fs::path answers = home.root / "answers";
    fs::create_directories(answers);

    std::vector<platform::Process> slow =
        start_preview_readers(app, pictures, answers, "500K", platform::Io::null);
    struct Ended {
        std::vector<platform::Process>& curls;
        ~Ended() {
            for (auto& c : curls) c.kill_tree();
        }
    } ended{slow};
    ASSERT_EQ(slow.size(), pictures.size());
    // The three are made and on their way before the first small one is asked.
    const auto taking = [&] {
        std::error_code ec;
        for (int n = 0; n < 3; ++n)
            if (fs::file_size(answers / ("answer" + std::to_string(n)), ec) == 0 || ec)
                return false;
        return true;
    };
    ASSERT_TRUE(vantrel::testing::eventually(taking, 30s)) << "the three were not answered";

    const std::string want =
        "{\"ok\":\"data:image/png;base64," + util::base64_encode(small_bytes) + "\"}";
    long longest = 0;
    int answered = 0;
    auto reader = std::make_unique<RawHttp>(app.port());
    for (int i = 0; i < 20; ++i) {
        const auto asked = Clock::now();
        auto a = reader->send(app.command_request("media_read", {{"path", small.string()}}))
                     ? reader->answer(10s)
                     : std::nullopt;
        longest = std::max(longest, ms(Clock::now() - asked));
        if (!a) {
            ADD_FAILURE() << "small preview " << i << " was not answered within 10 s";
            reader = std::make_unique<RawHttp>(app.port());
            continue;
        }
        answered += a->body == want;
        (void)rt::CancelToken().wait_until(rt::after(200ms));
    }
    const long peak = peak_resident_kib(app.pid());
    std::cout << "beside three previews of 25 MiB taken at 0.5 MB/s: 20 small previews, the "
                 "longest "
              << longest << " ms; peak RSS " << peak / 1024 << " MiB\n";
    EXPECT_EQ(answered, 20);
    EXPECT_LT(longest, 3000);
    EXPECT_LT(peak * 1024, 300'000'000L);
    for (auto& c : slow) EXPECT_FALSE(c.try_wait()) << "a slow reader ended early";
}

// Clients that ask for previews and take none of their bytes hold the media lane only until the
// server gives up on them (its write timeout): a preview asked behind three of them is
// answered; asked behind three more, it does not hold up a SIGTERM either.
TEST(SlowClients, PreviewsNobodyTakesHoldTheMediaLaneOnlyForAWhile) {
    PrivateHome home;
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
    ASSERT_TRUE(app.start());
    const auto pictures = write_pictures(home, 4);
    const auto read = [&](int n) {
        return app.command_request("media_read", {{"path", pictures[n].string()}});
    };
    // Three answers taken no further than their heads: more than the lane lets wait.
    const auto stall = [&](std::vector<std::unique_ptr<RawHttp>>& stalled) {
        for (int n = 0; n < 3; ++n) {
            auto& conn = stalled.emplace_back(std::make_unique<RawHttp>(app.port()));
            ASSERT_TRUE(conn->send(read(n)));
            ASSERT_TRUE(conn->read_until("\r\n\r\n", 30s)) << "stalled read " << n;
        }
    };

    std::vector<std::unique_ptr<RawHttp>> stalled;
    stall(stalled);
    RawHttp reader(app.port());
    const auto asked = Clock::now();
    ASSERT_TRUE(reader.send(read(3)));
    auto a = reader.answer(30s);
    ASSERT_TRUE(a) << "a preview behind three that nobody takes was not answered";
    EXPECT_TRUE(a->body == preview_answer(3));
    std::cout << "a preview behind three nobody takes: answered in " << ms(Clock::now() - asked)
              << " ms\n";

    std::vector<std::unique_ptr<RawHttp>> stalled_again;
    stall(stalled_again);
    ASSERT_TRUE(reader.send(read(3)));
    const auto quit = Clock::now();
    EXPECT_EQ(app.stop(SIGTERM).value_or(-1), 0);
    const auto took = Clock::now() - quit;
    std::cout << "SIGTERM with a preview waiting behind three: " << ms(took) << " ms\n";
    EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace vantrel::e2e
