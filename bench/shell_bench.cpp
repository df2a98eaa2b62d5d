// The foreground shell tool reading 256 MiB from a producer, against the same producer
// writing to /dev/null, measured side by side in each iteration: the counter "ratio" is
// tool time over /dev/null time (the target is at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/run_context.hpp"
#include "platform/process.hpp"
#include "tools/shell/shell_command.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs the producer twice per iteration, one after the other, so that a change in machine load
// tends to touch both sums.
void run_producer(benchmark::State& state, const std::string& producer) {
    vantrel::core::ToolContext ctx;
    const nlohmann::json args = {{"command", producer}, {"timeout_ms", 600000}};
    double null_s = 0, tool_s = 0;
    for (auto _ : state) {
        // The redirect binds to the last command of a pipeline: in "yes | head" it is head that
        // writes to /dev/null. The spec is built before the clock starts.
        auto spec = vantrel::tools::shell::bash_command(producer + " > /dev/null", std::nullopt);
        auto t0 = Clock::now();
        auto p = vantrel::platform::Process::spawn(*spec);
        if (!p || !p->wait()) state.SkipWithError("producer did not run");
        null_s += seconds_since(t0);

        auto t1 = Clock::now();
        auto out = vantrel::tools::shell::run_shell_command(args, ctx);
        tool_s += seconds_since(t1);
        // The omission notice must be in the text: output short enough to be returned whole would
        // mean that the producer stopped early.
        if (out.is_error || out.text.find("bytes omitted") == std::string::npos)
            state.SkipWithError("the tool did not read the whole output");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["devnull_ms"] = null_s / n * 1000;
    state.counters["tool_ms"] = tool_s / n * 1000;
    // A ratio of sums, so longer iterations weigh more than in a mean of ratios.
    state.counters["ratio"] = tool_s / null_s;
    // 256 * 1024 * 1024, which must match the byte count in both producer commands.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 268435456);
}

void BM_ShellReads256MiB_Yes(benchmark::State& state) {
    run_producer(state, "yes | head -c 268435456");
}
// The work is done in child processes, so wall time is used instead of this thread's CPU time.
BENCHMARK(BM_ShellReads256MiB_Yes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ShellReads256MiB_Zero(benchmark::State& state) {
    run_producer(state, "head -c 268435456 /dev/zero");
}
BENCHMARK(BM_ShellReads256MiB_Zero)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
