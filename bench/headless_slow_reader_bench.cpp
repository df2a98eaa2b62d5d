// A slow event reader beside a fast emitter, against the real `vantrel --headless`, for a
// number of seconds: one client emits 16 KiB events through `plugin:event|emit` back to back,
// a slow page takes 4 KiB of its event stream every 50 ms (and opens the stream again each
// time the program ends it), and a normal page reads its stream at once and sends
// `sessions_list` every 20 ms. Figures: the normal page's command round trip (median, 99th
// percentile), the events emitted and those the normal page got, how often the slow page's
// stream was ended, and the program's resident memory at rest and at its peak.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel::e2e::HeadlessApp;
using vantrel::e2e::Json;
using vantrel::e2e::RawHttp;
using vantrel::e2e::resident_kib;

double at_percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::unique_ptr<RawHttp> open_stream(const HeadlessApp& app) {
    auto s = std::make_unique<RawHttp>(app.port());
    s->send(app.events_request());
    s->read_until("\r\n\r\n", 10s);
    return s;
}

// Counts the "flood" events a stream delivers; `pace` reads a little at a time.
std::size_t read_stream(RawHttp& s, const std::atomic<bool>& stop, bool pace, bool& ended) {
    std::size_t events = 0;
    std::string tail;
    while (!stop) {
        pollfd p{s.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        auto n = ::recv(s.fd(), buf, pace ? 4096 : sizeof buf, 0);
        if (n <= 0) {
            ended = true;
            break;
        }
        std::string text = tail + std::string(buf, static_cast<std::size_t>(n));
        for (std::size_t at = 0; (at = text.find("event: flood\n", at)) != std::string::npos; ++at)
            ++events;
        tail = text.substr(text.size() > 16 ? text.size() - 16 : 0);
        if (tail.find("event: flood\n") != std::string::npos) tail.clear();
        if (text.ends_with("\r\n0\r\n\r\n")) {
            ended = true;
            break;
        }
        if (pace) std::this_thread::sleep_for(50ms);
    }
    return events;
}

void BM_SlowReaderBesideFastEmitter(benchmark::State& state) {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
    const auto seconds = std::chrono::seconds(state.range(0));
    vantrel::e2e::PrivateHome home;
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
    if (auto st = app.start(); !st) {
        state.SkipWithError(("start: " + st.error().message).c_str());
        return;
    }
    const int pid = app.pid();
    const long rss_rest = resident_kib(pid);
    long rss_peak = rss_rest;
    std::atomic<bool> stop = false;          // the emitter and the timed commands
    std::atomic<bool> stop_readers = false;  // the two pages, once what was sent has come
    std::atomic<std::size_t> emitted = 0, normal_events = 0, slow_cuts = 0;
    std::vector<double> ms;

    for (auto _ : state) {
        std::thread slow([&] {
            while (!stop_readers) {
                auto s = open_stream(app);
                bool ended = false;
                read_stream(*s, stop_readers, true, ended);
                if (ended && !stop_readers) ++slow_cuts;
            }
        });
        auto normal_stream = open_stream(app);
        std::thread normal_reader([&] {
            bool ended = false;
            normal_events = read_stream(*normal_stream, stop_readers, false, ended);
        });
        std::thread emitter([&] {
            const std::string pad(16 * 1024, 'x');
            auto conn = std::make_unique<RawHttp>(app.port());
            for (std::size_t i = 0; !stop; ++i) {
                auto req = app.command_request(
                    "plugin:event|emit",
                    {{"event", "flood"}, {"payload", {{"i", i}, {"pad", pad}}}});
                if (!conn->send(req) || !conn->answer(30s)) {
                    conn = std::make_unique<RawHttp>(app.port());
                    continue;
                }
                ++emitted;
            }
        });
        auto conn = std::make_unique<RawHttp>(app.port());
        const std::string list = app.command_request("sessions_list", Json::object());
        auto end = Clock::now() + seconds;
        while (Clock::now() < end) {
            auto t0 = Clock::now();
            if (!conn->send(list) || !conn->answer(30s)) {
                conn = std::make_unique<RawHttp>(app.port());
                continue;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            rss_peak = std::max(rss_peak, resident_kib(pid));
            std::this_thread::sleep_for(20ms);
        }
        stop = true;
        emitter.join();
        // The normal page takes what is still on its way.
        std::this_thread::sleep_for(500ms);
        stop_readers = true;
        normal_reader.join();
        slow.join();
    }
    const long rss_end = resident_kib(pid);
    (void)app.stop();

    state.counters["commands"] = static_cast<double>(ms.size());
    state.counters["p50_ms"] = at_percentile(ms, 0.50);
    state.counters["p99_ms"] = at_percentile(ms, 0.99);
    state.counters["emitted"] = static_cast<double>(emitted);
    state.counters["normal_got"] = static_cast<double>(normal_events);
    state.counters["slow_cuts"] = static_cast<double>(slow_cuts);
    state.counters["rss_rest_MB"] = static_cast<double>(rss_rest) / 1024;
    state.counters["rss_peak_MB"] = static_cast<double>(rss_peak) / 1024;
    state.counters["rss_end_MB"] = static_cast<double>(rss_end) / 1024;
}

// 60 s, as a tab left open beside a busy run would see it.
BENCHMARK(BM_SlowReaderBesideFastEmitter)
    ->ArgNames({"seconds"})
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
