// The password-field check with the focus already known, against one bare GetState on the
// same private accessibility connection (the check is meant to stay within three times
// it). Needs a display with the accessibility bus (tests/e2e/with_display.sh) and the GTK
// test app: COMPUTER_TEST_APP=<path> with_display.sh computer_password_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/atspi/atspi.hpp"
#include "platform/process.hpp"

namespace {

using vantrel::platform::atspi::A11yBus;

struct Peer {
    std::optional<vantrel::platform::Process> app;
    std::optional<A11yBus> bus;
    std::uint32_t pid = 0;
    std::string error;

    Peer() {
        const char* path = std::getenv("COMPUTER_TEST_APP");
        if (!path) {
            error = "set COMPUTER_TEST_APP to the test app";
            return;
        }
        const std::string log = "/tmp/vantrel-password-bench-" + std::to_string(::getpid()) + ".log";
        vantrel::platform::ProcessSpec spec;
        spec.argv = {path, log, "--focus", "plain"};
        auto p = vantrel::platform::Process::spawn(spec);
        if (!p) {
            error = p.error().message;
            return;
        }
        pid = static_cast<std::uint32_t>(p->pid());
        app = std::move(*p);
        auto opened = A11yBus::open(std::chrono::milliseconds(2000));
        if (!opened) {
            error = opened.error();
            return;
        }
        bus = std::move(*opened);
        // The app registers and takes the focus shortly after it shows.
        for (int i = 0; i < 250; ++i) {
            auto r = bus->focused_is_password(pid, std::chrono::steady_clock::now() + std::chrono::seconds(1));
            if (r) {
                error.clear();
                break;
            }
            error = r.error();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        std::remove(log.c_str());
    }
    ~Peer() {
        if (app) app->kill_tree();
    }
};

Peer& peer() {
    static Peer p;
    return p;
}

std::chrono::steady_clock::time_point later() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
}

void check_with_cached_focus(benchmark::State& state) {
    auto& p = peer();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto r = p.bus->focused_is_password(p.pid, later());
        if (!r || *r) state.SkipWithError("the check did not answer no");
    }
}

void bare_get_state(benchmark::State& state) {
    auto& p = peer();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!p.bus->root_state(p.pid, later())) state.SkipWithError("GetState failed");
    }
}

}  // namespace

BENCHMARK(check_with_cached_focus)->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_get_state)->Unit(benchmark::kMicrosecond);
