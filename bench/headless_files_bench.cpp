// Commands beside file work, against the real `vantrel --headless`: the round trips of
// `app_info` from one client while another reads a 25 MiB image with `media_read` back to
// back, beside the same round trips with nothing else running. Figures: the median and the
// longest `app_info` wait in each case, and the reads finished meanwhile.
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

}  // namespace
