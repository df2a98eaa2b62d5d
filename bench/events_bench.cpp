// Publishing streamed text ("textDelta") of a live run through the fake window shell.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/core.hpp"
#include "core/events.hpp"
#include "shell/fake.hpp"

using namespace vantrel;

namespace {

// Times core::publish_agent_event with one small text delta per call, on a core over an in-memory
// database with one running task registered for the session. The core and the run context are set
// up once and shared by all iterations. A new FakeApp takes the old one's place while the clock is
// stopped, so what one batch left in the fake does not weigh on the next.
constexpr int kBatch = 1000;  // events per iteration; the fake's record is renewed between

void BM_PublishTextDelta(benchmark::State& state) {
    core::CoreParts parts;
    parts.db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
    parts.data_dir = "/nonexistent";
    auto core = core::make_core(std::move(parts));
    core::AgentTask task;
    task.id = "task-1";
    task.session_id = "0b3f9c2e-5a1d-4c8e-9f7a-2d6b8e1c4a90";
    task.status = "running";
    (**core->live_tasks.lock())[task.session_id] = core::LiveTaskEntry{task, false};

    core::RunContext ctx;
    ctx.session_id = task.session_id;
    std::size_t observed = 0;
    ctx.observer = std::make_shared<const core::EventObserver>(
        [&](const std::string&, const core::AgentEvent&) { ++observed; });
    const std::string piece = "Here is a streamed piece of the \"answer\", ";

    for (auto _ : state) {
        state.PauseTiming();
        core->app = std::make_shared<shell::FakeApp>();
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i)
            core::publish_agent_event(*core, ctx, core::ev::TextDelta{piece});
    }
    benchmark::DoNotOptimize(observed);
    // An item is one event, so the reported rate is per publish: 3 iterations count as 3000 items.
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PublishTextDelta)->Unit(benchmark::kMicrosecond);

}  // namespace
