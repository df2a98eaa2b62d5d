// The headless channel under load, against the real `vantrel --headless`: clients that send
// commands one after another on kept-alive connections, open event streams, and connections
// that send a request head a byte at a time and never end it. Figures: the median, 90th and
// 99th percentile of a command's round trip (`sessions_list`), commands per second, and the
// program's resident memory at rest, at its peak during the run and at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel::e2e::Json;
using vantrel::e2e::RawHttp;

// Starts one server process, opens the idle streams and slow connections, then lets the client
// threads send the same prepared request while the main thread feeds the slow heads and samples
// memory. Each client records its round trips in a vector of its own, and these are merged once
// the threads are joined. The count of running clients, guarded by a mutex, tells the main thread
// when to stop. Memory at rest is read before any stream or slow connection is opened.
constexpr int kCommandsPerClient = 200;

// Reads the kB figure after "VmRSS:", whose six characters are skipped; atol passes over the
// blanks and stops at the unit. The result is 0 when the process is gone or has no such line.
long rss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void BM_HeadlessLoad(benchmark::State& state) {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
    const int clients = static_cast<int>(state.range(0));
    const int streams = static_cast<int>(state.range(1));
    const int slow_heads = static_cast<int>(state.range(2));

    vantrel::e2e::PrivateHome home;
    vantrel::e2e::HeadlessApp app(home, {});
    if (auto st = app.start(); !st) {
        state.SkipWithError(("start: " + st.error().message).c_str());
        return;
    }
    const int pid = app.pid();
    const std::string host = "127.0.0.1:" + std::to_string(app.port());
    const std::string body =
        Json{{"cmd", "sessions_list"}, {"args", Json::object()}, {"key", app.key()}}.dump();
    // Built once and then only read by the client threads, so the timed part holds no JSON or
    // header building.
    const std::string command =
        "POST /__shell/invoke HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + app.cookie() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    const long rss_rest = rss_kib(pid);

    // Holding the connections here keeps the streams open for the whole run. Waiting for the blank
    // line that ends the response head lets the server take up each stream before the load starts.
    std::vector<std::unique_ptr<RawHttp>> open_streams;
    for (int i = 0; i < streams; ++i) {
        auto& s = open_streams.emplace_back(std::make_unique<RawHttp>(app.port()));
        s->send("GET /__shell/events HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + app.cookie() +
                "\r\n\r\n");
        s->read_until("\r\n\r\n", 10s);
    }
    // There is no blank line at the end, so even when sent whole this is an unfinished request. At
    // one byte per 200 ms, the 4096 filler bytes alone last over 13 minutes.
    const std::string slow_head =
        "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: " + std::string(4096, 's');
    struct Slow {
        std::unique_ptr<RawHttp> c;
        // Index in slow_head of the next byte to send on this connection.
        std::size_t at = 0;
    };
    std::vector<Slow> slow(static_cast<std::size_t>(slow_heads));
    for (auto& s : slow) s.c = std::make_unique<RawHttp>(app.port());

    std::vector<double> ms;
    long rss_peak = rss_rest;
    double seconds = 0;
    for (auto _ : state) {
        std::mutex mu;
        std::condition_variable cv;
        int running = clients;
        // One vector per client, so the threads can add their times without a lock.
        std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
        std::vector<std::thread> threads;
        auto t0 = Clock::now();
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                auto conn = std::make_unique<RawHttp>(app.port());
                for (int n = 0; n < kCommandsPerClient; ++n) {
                    auto start = Clock::now();
                    // A connection that no longer takes the request is replaced and the request
                    // sent once more. The clock is not restarted, so the reconnection counts in
                    // that round trip.
                    if (!conn->send(command)) {
                        conn = std::make_unique<RawHttp>(app.port());
                        conn->send(command);
                    }
                    auto a = conn->answer(30s);
                    // A command without an answer leaves no sample: it is missing from the
                    // percentiles and from the commands per second, and the client goes on with
                    // its next one.
                    if (!a) {
                        conn = std::make_unique<RawHttp>(app.port());
                        continue;
                    }
                    times[static_cast<std::size_t>(i)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
                std::lock_guard lk(mu);
                --running;
                cv.notify_all();
            });
        }
        // Meanwhile: a byte to every slow head every 200 ms (one the server ended is opened
        // again), and the program's memory.
        std::unique_lock lk(mu);
        // False after 200 ms with clients still running, which gives one round of the body; true
        // as soon as the last client is done. The lock is given up during the body, so a finishing
        // client need not wait for the slow connections to be served.
        while (!cv.wait_for(lk, 200ms, [&] { return running == 0; })) {
            lk.unlock();
            for (auto& s : slow) {
                if (s.c->eof() || s.at >= slow_head.size()) {
                    s.c = std::make_unique<RawHttp>(app.port());
                    s.at = 0;
                }
                if (!s.c->send(slow_head.substr(s.at++, 1))) s.c->close();
                s.c->read_available();
            }
            rss_peak = std::max(rss_peak, rss_kib(pid));
            lk.lock();
        }
        lk.unlock();
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        for (auto& t : times) ms.insert(ms.end(), t.begin(), t.end());
    }
    // A run that ends within the first 200 ms never enters the sampling loop, so one more sample
    // is taken here.
    rss_peak = std::max(rss_peak, rss_kib(pid));
    const long rss_end = rss_kib(pid);
    (void)app.stop();

    state.counters["clients"] = clients;
    state.counters["streams"] = streams;
    state.counters["slow_heads"] = slow_heads;
    state.counters["commands"] = static_cast<double>(ms.size());
    // Answered commands over wall time, connection set-up included: 50 clients with 200 answers
    // each in 4 s make 2500 per second.
    state.counters["cmd_per_s"] = seconds > 0 ? static_cast<double>(ms.size()) / seconds : 0;
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p90_ms"] = percentile(ms, 0.90);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["rss_rest_MB"] = static_cast<double>(rss_rest) / 1024;
    state.counters["rss_peak_MB"] = static_cast<double>(rss_peak) / 1024;
    state.counters["rss_end_MB"] = static_cast<double>(rss_end) / 1024;
}

// One client alone, 50 clients, then 50 clients beside 32 open streams and 200 slow heads.
BENCHMARK(BM_HeadlessLoad)
    ->ArgNames({"clients", "streams", "slow"})
    ->Args({1, 0, 0})
    ->Args({50, 0, 0})
    ->Args({50, 32, 0})
    ->Args({50, 32, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
