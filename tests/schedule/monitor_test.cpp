// The task monitor: the sampler against the live tasks of Core, a run that ends between the
// copy and the write, the hourly prune and the start-up repair of tasks left running.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <thread>

#include "core/agent_tasks.hpp"
#include "run/run_registry.hpp"
#include "schedule/monitor.hpp"
#include "schedule/schedule_fixture.hpp"
#include "util/random.hpp"

namespace vantrel::schedule {
namespace {

// Drives the task monitor against a Core whose tasks sit both in the database and in the live map,
// then reads back rows, samples and events. A tick copies the live tasks, stores the changed ones,
// adds a sample for each and prunes when an hour has passed since the last prune. Most tests pass
// in a clock they set by hand, so sample times and prune ages are exact. One test calls the copy
// and the write separately to end a run between them, and the last runs the real loop on a thread.
class Monitor : public ::testing::Test {
  protected:
    testing::ScheduleCore c;

    // The session id is derived from the task id, so task "a" is found in the live map under
    // "s-a". There is no end time, as fits a running task.
    core::AgentTask task(std::string id, std::int64_t started) {
        core::AgentTask t;
        t.id = std::move(id);
        t.agent_id = "agent-1";
        t.session_id = "s-" + t.id;
        t.title = "Task " + t.id;
        t.origin = "desktop";
        t.status = "running";
        t.started_at = t.updated_at = started;
        return t;
    }
    // Saves the row before the map entry, so the monitor meets a task that is already stored. With
    // changed false, a tick has nothing new to write to the row but still samples it.
    void go_live(const core::AgentTask& t, bool changed) {
        EXPECT_TRUE(core::save_agent_task(*c.fx.core->db, t));
        auto tasks = c.fx.core->live_tasks.lock();
        (**tasks)[t.session_id] = core::LiveTaskEntry{t, changed};
    }
    std::int64_t count(const std::string& sql) {
        return c.db([&](core::Db& db) {
            SQLite::Statement q(*db, sql);
            q.executeStep();
            return q.getColumn(0).getInt64();
        });
    }
    // An empty result means there is no such row; a failed load throws from value() instead of
    // passing for a missing task.
    std::optional<core::AgentTask> stored(const std::string& id) {
        return c.db([&](core::Db& db) { return core::load_agent_task(db, id); }).value();
    }
    std::size_t monitor_events() {
        std::size_t n = 0;
        for (auto& [name, payload] : c.fx.app->events())
            if (name == "monitor-updated" && payload == "null") ++n;
        return n;
    }
};

TEST_F(Monitor, WritesChangedTasksAndSamplesEveryTick) {
    std::int64_t last_prune = 0;
    std::int64_t clock = 10'000'000'000;
    auto now = [&] { return clock; };

    // With last_prune at 0 the prune is due at once, so last_prune moves to the clock even though
    // no task is live.
    monitor_tick(*c.fx.core, last_prune, now);  // nothing runs: no sample, no event
    EXPECT_EQ(monitor_events(), 0u);
    EXPECT_EQ(last_prune, 10'000'000'000);

    auto t = task("a", 900'000);
    go_live(t, false);
    {
        // The inner scope drops the lock before the tick, which has to read the same map.
        auto tasks = c.fx.core->live_tasks.lock();
        auto& entry = (**tasks)["s-a"];
        entry.task.tool_count = 3;
        entry.task.steps = {"shell · ls"};
        entry.changed = true;
    }
    clock = 10'000'015'000;
    monitor_tick(*c.fx.core, last_prune, now);
    EXPECT_EQ(stored("a")->tool_count, 3);
    EXPECT_FALSE((**c.fx.core->live_tasks.lock())["s-a"].changed);
    clock = 10'000'030'000;
    monitor_tick(*c.fx.core, last_prune, now);
    // The second tick finds nothing changed, yet it still adds a sample and sends an event.
    EXPECT_EQ(monitor_events(), 2u);
    auto samples = c.db([](core::Db& db) { return core::load_task_samples(db, "a"); }).value();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].at, 10'000'015'000);
    EXPECT_EQ(samples[1].at, 10'000'030'000);
    EXPECT_EQ(samples[1].step, "shell · ls");
    EXPECT_EQ(last_prune, 10'000'000'000);  // the next prune is an hour on
}

// The run finishes and writes its final record after the sampler copied the task: the stale
// copy must not turn the task back to running.
TEST_F(Monitor, ARunEndingBetweenCopyAndWriteKeepsItsEnd) {
    auto t = task("a", util::now_ms() - 5000);
    go_live(t, true);
    const auto copies = take_live_tasks(*c.fx.core);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(run::release_session(*c.fx.core, "s-a", "done"));
    // The write time lies after the run's end, so the copy looks newer than the final record; the
    // end must win all the same.
    write_live_tasks(*c.fx.core, copies, util::now_ms() + 1);

    auto after = stored("a").value();
    EXPECT_EQ(after.status, "done");
    EXPECT_TRUE(after.ended_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_task_samples WHERE task_id = 'a' AND status = "
                    "'running'"),
              0);
    // A copy of a task that has no row yet is written as it is.
    write_live_tasks(*c.fx.core, {core::LiveTaskEntry{task("b", 5), true}}, 10);
    EXPECT_EQ(stored("b")->status, "running");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_task_samples WHERE task_id = 'b'"), 1);
}

TEST_F(Monitor, PrunesOldSamplesAndFinishedTasks) {
    const std::int64_t now = 200 * 86'400'000LL;
    // Stores a finished task with two samples, one at its end and one a second before now, so each
    // test row has an old and a recent sample.
    auto ended = [&](std::string id, std::int64_t end) {
        auto t = task(std::move(id), end - 1000);
        t.status = "done";
        t.ended_at = end;
        EXPECT_TRUE(core::save_agent_task(*c.fx.core->db, t));
        EXPECT_TRUE(core::insert_task_sample(*c.fx.core->db, t, end));
        EXPECT_TRUE(core::insert_task_sample(*c.fx.core->db, t, now - 1000));
    };
    // One minute past the keep limit. Its recent sample is too young to go by age, so a count of 0
    // below shows that samples go with their task.
    ended("old", now - kKeepTasksMs - 60'000);
    ended("kept", now - 89 * 86'400'000LL);
    // Started at 1 ms, far older than the limit, but still running: it stays, and only its sample
    // is pruned.
    auto open = task("open", 1);
    EXPECT_TRUE(core::save_agent_task(*c.fx.core->db, open));
    EXPECT_TRUE(core::insert_task_sample(*c.fx.core->db, open, now - 31 * 86'400'000LL));

    std::int64_t last_prune = 0;
    monitor_tick(*c.fx.core, last_prune, [&] { return now; });
    EXPECT_FALSE(stored("old"));
    EXPECT_TRUE(stored("kept"));
    EXPECT_TRUE(stored("open"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_task_samples WHERE task_id = 'old'"), 0);
    // The 89-day task keeps only its recent sample; the 31-day sample went.
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_task_samples WHERE task_id = 'kept'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_task_samples WHERE task_id = 'open'"), 0);
}

TEST_F(Monitor, LoopTicksAtOnceAndStops) {
    go_live(task("a", util::now_ms()), false);
    rt::CancelToken stop;
    // With an hour between ticks, only the immediate first tick can send an event within the
    // 30-second limit, hence exactly one.
    std::thread loop([&] { monitor_loop(c.fx.core, stop, std::chrono::hours(1)); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (monitor_events() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(monitor_events(), 1u);
    // Cancel has to come before join, or join would wait on a loop that is sleeping out its hour.
    stop.cancel();
    loop.join();
    // The window is held between 5 and 10080 minutes: 0 and -30 rise to 5, 6 passes unchanged and
    // 20000 drops to 10080.
    EXPECT_EQ(timeline_window_min(0), 5);
    EXPECT_EQ(timeline_window_min(-30), 5);
    EXPECT_EQ(timeline_window_min(6), 6);
    EXPECT_EQ(timeline_window_min(20000), 10080);
}

}  // namespace
}  // namespace vantrel::schedule
