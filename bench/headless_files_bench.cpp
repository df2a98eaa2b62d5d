// Commands beside file work, against the real `vantrel --headless`: the round trips of
// `app_info` from one client while another reads a 25 MiB image with `media_read` back to
// back, beside the same round trips with nothing else running. Figures: the median and the
// longest `app_info` wait in each case, and the reads finished meanwhile. And the round trips
// of `app_info` every 50 ms on a kept-alive connection while other clients hand over whole
// files of 50,000,000 bytes at once (none, one, eight), each row a program of its own: the
// median, 99th percentile and longest wait, and the peak resident memory (VmHWM).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"
#include "util/encoding.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kImageBytes = 25u << 20;  // the largest preview served
constexpr int kCallsPerRound = 20;

void BM_AppInfoBesideMediaRead(benchmark::State& state) {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
    const bool reading = state.range(0) != 0;
    vantrel::e2e::PrivateHome home;
    vantrel::e2e::HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
    if (auto st = app.start(); !st) {
        state.SkipWithError(("start: " + st.error().message).c_str());
        return;
    }
    auto info = app.invoke("app_info");
    if (!info.ok) {
        state.SkipWithError("app_info failed");
        return;
    }
    const fs::path image =
        fs::path(info.value["workspace"].get<std::string>()) / "media" / "big.png";
    fs::create_directories(image.parent_path());
    {
        std::string bytes(kImageBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
        std::ofstream(image, std::ios::binary) << bytes;
    }

    std::vector<double> waits;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader;
    if (reading) {
        reader = std::thread([&] {
            while (!stop) {
                auto got = app.invoke("media_read", {{"path", image.string()}});
                if (got.ok) ++reads;
            }
        });
        // The first read is under way before the round trips are timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerRound; ++i) {
            const auto start = Clock::now();
            auto got = app.invoke("app_info");
            waits.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!got.ok) state.SkipWithError("app_info failed");
        }
    }
    stop = true;
    if (reader.joinable()) reader.join();
    (void)app.stop();

    std::sort(waits.begin(), waits.end());
    state.counters["median_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
    state.counters["max_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["reads"] = reads.load();
}
BENCHMARK(BM_AppInfoBesideMediaRead)
    ->ArgName("media_read")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A field of /proc/<pid>/status in kB.
long status_field(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

void BM_AppInfoBesideWholeUploads(benchmark::State& state) {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
    using namespace std::chrono_literals;
    const int uploads = static_cast<int>(state.range(0));
    constexpr std::size_t kFile = 50'000'000;
    std::vector<double> waits, peaks;
    int written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vantrel::e2e::PrivateHome home;
        vantrel::e2e::HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
        if (auto st = app.start(); !st) {
            state.SkipWithError(("start: " + st.error().message).c_str());
            return;
        }
        std::vector<std::string> asks;
        for (int n = 0; n < uploads; ++n) {
            std::string bytes(kFile, static_cast<char>('a' + n));
            asks.push_back(app.command_request(
                "plugin:dialog|open", {{"options",
                                        {{"file",
                                          {{"name", "f" + std::to_string(n) + ".bin"},
                                           {"data", vantrel::util::base64_encode(bytes)}}}}}}));
        }
        state.ResumeTiming();
        std::atomic<bool> stop{false};
        std::thread prober([&] {
            vantrel::e2e::RawHttp conn(app.port());
            const std::string info = app.command_request("app_info", nlohmann::json::object());
            while (!stop) {
                const auto start = Clock::now();
                if (!conn.send(info) || !conn.answer(30s)) break;
                waits.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_for(50ms);
            }
        });
        std::vector<std::thread> senders;
        std::atomic<int> ok{0};
        for (int n = 0; n < uploads; ++n)
            senders.emplace_back([&, n] {
                vantrel::e2e::RawHttp c(app.port());
                auto a = c.send(asks[n]) ? c.answer(300s) : std::nullopt;
                if (a && a->body.starts_with("{\"ok\":\"")) ++ok;
            });
        for (auto& t : senders) t.join();
        if (uploads == 0) std::this_thread::sleep_for(2s);
        stop = true;
        prober.join();
        written += ok;
        peaks.push_back(static_cast<double>(status_field(app.pid(), "VmHWM")) / 1024);
        (void)app.stop();
    }
    std::sort(waits.begin(), waits.end());
    const auto at = [&](double q) {
        return waits.empty() ? 0 : waits[std::min(waits.size() - 1, std::size_t(q * waits.size()))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["peak_rss_mb"] =
        peaks.empty() ? 0 : *std::max_element(peaks.begin(), peaks.end());
    state.counters["written"] = written;
}
BENCHMARK(BM_AppInfoBesideWholeUploads)
    ->ArgName("uploads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
