// Media previews at once, against the real `vantrel --headless`: N clients each read a
// different 25 MiB image with `media_read` at the same moment, while one more client sends
// `app_info` round trips. Each iteration is a new program, so its peak resident memory
// (VmHWM) is that of the reads alone. Rows: one read, and 24 at once; figures: the peak
// resident memory, the most threads seen, the longest `app_info` wait, and the answers that
// were right (the file's own bytes, in order, under "data:image/png;base64,"). The same with
// slow readers: N curl processes each take their answer at a limited rate (24 at 4 MB/s, 48 at
// 10 MB/s), so that answers are made faster than they go out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"
#include "platform/process.hpp"
#include "rt/cancel.hpp"
#include "util/encoding.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Measures memory, threads and responsiveness of a fresh server process while many large previews
// are read, once by in-process clients as fast as they can and once by rate-limited curl
// processes. Both benchmarks write generated images into the workspace, run a prober beside the
// readers, and compare every answer with the exact text expected. The helper threads are joined
// before their results are used, and the peak is read from /proc before the program is stopped, as
// the entry goes with the process.
constexpr std::size_t kImageBytes = 25u << 20;  // the largest preview served

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS", "Threads").
long status_field(int pid, const std::string& field) {
    // The colon is part of the match, so a field is not mistaken for a longer name that begins the
    // same way. stol skips the blanks and stops at the unit: "VmHWM:   51200 kB" gives 51200.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    // No such field, or the process is gone.
    return -1;
}

// The bytes follow from n alone, so the same image can be made again later for comparison. The low
// byte of the shifted sum is kept: image 0 begins 0, 16, 32, 49, and image 1 begins with 221 (7919
// >> 3 is 989, less 768). They form no real PNG; only the file name says so.
std::string image_bytes(int n) {
    std::string bytes(kImageBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(n) * 7919) >> 3);
    return bytes;
}

void BM_MediaReadsAtOnce(benchmark::State& state) {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
    const int readers = static_cast<int>(state.range(0));
    std::vector<double> peaks, thread_peaks, waits;
    int right = 0, asked = 0;
    // Start-up and the writing of the images fall inside the timed iteration, so the counters, not
    // the time per iteration, describe the reads.
    for (auto _ : state) {
        vantrel::e2e::PrivateHome home;
        vantrel::e2e::HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
        if (auto st = app.start(); !st) {
            state.SkipWithError(("start: " + st.error().message).c_str());
            return;
        }
        const fs::path media = home.data_dir() / "workspace" / "media";
        fs::create_directories(media);
        std::vector<std::string> expected;
        for (int i = 0; i < readers; ++i) {
            const std::string bytes = image_bytes(i);
            // The full answer is prepared before the readers start, so encoding does not compete
            // with them. Base64 turns the 26,214,400 bytes into 34,952,536 characters.
            expected.push_back("{\"ok\":\"data:image/png;base64," +
                               vantrel::util::base64_encode(bytes) + "\"}");
            std::ofstream(media / ("image" + std::to_string(i) + ".png"), std::ios::binary)
                << bytes;
        }

        std::atomic<bool> done{false};
        std::atomic<long> most_threads{0};
        // Only this thread writes most_threads, so a separate load and store lose no update. It
        // samples about once a millisecond; a shorter burst of threads can go unseen.
        std::thread watcher([&] {
            while (!done) {
                most_threads = std::max(most_threads.load(), status_field(app.pid(), "Threads"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread prober([&] {
            while (!done) {
                const auto start = Clock::now();
                (void)app.invoke("app_info");
                // Failed calls are timed too. The vector has no lock: the main thread touches it
                // only after the prober is joined.
                waits.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // The readers take their answers as bytes, as a browser does before it parses them,
        // so that the figures are the program's and not a client's JSON reading.
        std::vector<std::thread> clients;
        // One int per reader, so each thread writes an object of its own. A vector<bool> would
        // pack several flags into one word, and the threads would race on it.
        std::vector<int> ok(readers, 0);
        for (int i = 0; i < readers; ++i) {
            clients.emplace_back([&, i] {
                const auto path = media / ("image" + std::to_string(i) + ".png");
                vantrel::e2e::RawHttp http(app.port());
                (void)http.send(app.command_request("media_read", {{"path", path.string()}}));
                auto got = http.answer(std::chrono::seconds(60));
                ok[i] = got && got->status == 200 && got->body == expected[i];
            });
        }
        // The watcher and the prober must outlast the readers, so done is set only after the last
        // reader has joined.
        for (auto& c : clients) c.join();
        done = true;
        prober.join();
        watcher.join();
        peaks.push_back(static_cast<double>(status_field(app.pid(), "VmHWM")) / 1024.0);
        thread_peaks.push_back(static_cast<double>(most_threads.load()));
        for (int v : ok) right += v;
        asked += readers;
        (void)app.stop();
    }
    std::sort(peaks.begin(), peaks.end());
    std::sort(waits.begin(), waits.end());
    // With three iterations this is the middle peak, index 1 of the sorted values.
    state.counters["peak_rss_mb"] = peaks.empty() ? 0 : peaks[peaks.size() / 2];
    state.counters["threads_peak"] =
        thread_peaks.empty() ? 0 : *std::max_element(thread_peaks.begin(), thread_peaks.end());
    state.counters["app_info_max_ms"] = waits.empty() ? 0 : waits.back();
    // A share from 0 to 1 over all iterations: 71 right of 72 asked gives about 0.986.
    state.counters["answers_right"] = asked ? static_cast<double>(right) / asked : 0;
}
// Starts one curl per image as soon as that image is written, so early transfers run while later
// images are still being made. The answers go to files and are checked only after the curls have
// been waited for, which keeps the checking out of the probed period.
void BM_MediaReadsTakenSlowly(benchmark::State& state) {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
    const int readers = static_cast<int>(state.range(0));
    const std::string rate = std::to_string(state.range(1)) + "M";
    std::vector<double> peaks, waits;
    int right = 0, asked = 0;
    for (auto _ : state) {
        vantrel::e2e::PrivateHome home;
        vantrel::e2e::HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
        if (auto st = app.start(); !st) {
            state.SkipWithError(("start: " + st.error().message).c_str());
            return;
        }
        const fs::path media = home.data_dir() / "workspace" / "media";
        const fs::path answers = home.root / "answers";
        fs::create_directories(media);
        fs::create_directories(answers);
        std::vector<vantrel::platform::Process> curls;
        for (int i = 0; i < readers; ++i) {
            const fs::path image = media / ("image" + std::to_string(i) + ".png");
            std::ofstream(image, std::ios::binary) << image_bytes(i);
            const fs::path ask = answers / ("ask" + std::to_string(i));
            // The temporary stream is closed at the end of this statement, so the request body is
            // complete on disk before curl is spawned to send it.
            std::ofstream(ask) << nlohmann::json{
                {"cmd", "media_read"},
                {"args", {{"path", image.string()}}},
                {"key", app.key()}}.dump();
            vantrel::platform::ProcessSpec spec;
            spec.argv = app.curl_command(ask, answers / ("answer" + std::to_string(i)), rate);
            spec.stdout_io = vantrel::platform::Io::null;
            spec.stderr_io = vantrel::platform::Io::inherit;
            auto curl = vantrel::platform::Process::spawn(spec);
            if (!curl) {
                state.SkipWithError(("curl: " + curl.error().message).c_str());
                return;
            }
            curls.push_back(std::move(*curl));
        }
        const vantrel::rt::CancelToken done;
        // Started after the last spawn, so calls during the writing of the images are not among
        // the waits.
        std::thread prober([&] {
            while (!done.cancelled()) {
                const auto start = Clock::now();
                (void)app.invoke("app_info");
                waits.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                (void)done.wait_until(vantrel::rt::after(std::chrono::milliseconds(5)));
            }
        });
        // The limit is counted afresh for each curl. An answer of about 35 MB at 4 MB/s needs
        // around 9 s. The result is ignored here because a failed transfer shows up below as a
        // wrong answer.
        for (auto& c : curls) (void)c.wait(vantrel::rt::after(std::chrono::minutes(10)));
        done.cancel();
        prober.join();
        peaks.push_back(static_cast<double>(status_field(app.pid(), "VmHWM")) / 1024.0);
        for (int i = 0; i < readers; ++i) {
            std::ifstream in(answers / ("answer" + std::to_string(i)), std::ios::binary);
            const std::string got{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
            // The image is generated again rather than kept, so only one expected answer is in
            // memory at a time. A missing answer file reads as empty and counts as wrong.
            right += got == "{\"ok\":\"data:image/png;base64," +
                                vantrel::util::base64_encode(image_bytes(i)) + "\"}";
        }
        asked += readers;
        (void)app.stop();
    }
    std::sort(peaks.begin(), peaks.end());
    std::sort(waits.begin(), waits.end());
    state.counters["peak_rss_mb"] = peaks.empty() ? 0 : peaks[peaks.size() / 2];
    state.counters["app_info_max_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["answers_right"] = asked ? static_cast<double>(right) / asked : 0;
}
// Together the readers take at most about 96 MB/s in the first row and 480 MB/s in the second.
BENCHMARK(BM_MediaReadsTakenSlowly)
    ->ArgNames({"readers", "mb_per_s"})
    ->Args({24, 4})
    ->Args({48, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_MediaReadsAtOnce)
    ->ArgName("readers")
    ->Arg(1)
    ->Arg(24)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
