/*
 * Each tick copies the running tasks out of Core's map under its lock, then writes and samples the
 * copies and emits the page event without holding that lock. Pruning runs after the writes, gated
 * by a timestamp the loop carries from tick to tick. The loop holds Core weakly, so its task ends
 * once Core is gone.
 */
#include "schedule/monitor.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "core/agent_tasks.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "rt/task.hpp"
#include "util/random.hpp"

namespace vantrel::schedule {

std::vector<core::LiveTaskEntry> take_live_tasks(core::Core& core) {
    std::vector<core::LiveTaskEntry> out;
    auto tasks = core.live_tasks.lock();
    if (!tasks) return out;
    for (auto& [session, entry] : **tasks) {
        out.push_back(entry);
        // Cleared only after the copy is taken: the copy must carry the flag, or write_live_tasks
        // would skip saving the change.
        entry.changed = false;
    }
    return out;
}

void write_live_tasks(core::Core& core, const std::vector<core::LiveTaskEntry>& copies,
                      std::int64_t now) {
    if (copies.empty()) return;
    if (core.db) {
        for (const auto& entry : copies) {
            // An unchanged task skips this save but still gets its sample below.
            if (entry.changed) (void)core::save_live_agent_task(*core.db, entry.task);
            (void)core::insert_live_task_sample(*core.db, entry.task, now);
        }
    }
    if (core.app) {
        try {
            core.app->emit(kMonitorEvent, "null");
        } catch (...) {
        }
    }
}

void prune_monitor(core::Core& core, std::int64_t now) {
    auto db = core.lock_db();
    if (!db) return;
    auto samples = core::sql_call([&] {
        SQLite::Statement st(***db, "DELETE FROM agent_task_samples WHERE at < ?1");
        st.bind(1, now - kKeepSamplesMs);
        st.exec();
    });
    // When this delete fails the tasks stay too; last_prune has already moved, so the next try
    // comes over an hour later.
    if (!samples) return;
    (void)core::sql_call([&] {
        SQLite::Statement st(
            ***db, "DELETE FROM agent_tasks WHERE ended_at IS NOT NULL AND ended_at < ?1");
        st.bind(1, now - kKeepTasksMs);
        st.exec();
    });
}

void monitor_tick(core::Core& core, std::int64_t& last_prune,
                  const std::function<std::int64_t()>& now) {
    const std::int64_t at = now();
    write_live_tasks(core, take_live_tasks(core), at);
    // Read again because the writes above take time.
    const std::int64_t later = now();
    if (later - last_prune > kPruneEveryMs) {
        last_prune = later;
        prune_monitor(core, later);
    }
}

void monitor_loop(const std::weak_ptr<core::Core>& weak, const rt::CancelToken& stop,
                  rt::Clock::duration period) {
    std::int64_t last_prune = 0;
    auto deadline = rt::Clock::now();
    const std::function<std::int64_t()> clock = [] { return util::now_ms(); };
    while (!stop.cancelled()) {
        {
            // The strong pointer lives only in this inner scope, so the wait below does not keep
            // Core alive.
            auto core = weak.lock();
            if (!core) return;
            monitor_tick(*core, last_prune, clock);
        }
        deadline += period;
        // A late tick is not made up: the next one comes a period after now.
        deadline = std::max(deadline, rt::Clock::now());
        if (stop.wait_until(deadline)) return;
    }
}

void start_monitor_loop(const std::shared_ptr<core::Core>& core, rt::CancelToken stop) {
    std::weak_ptr<core::Core> weak = core;
    rt::spawn("monitor", [weak, stop = std::move(stop)] { monitor_loop(weak, stop); });
}

std::int64_t timeline_window_min(std::int64_t asked) {
    if (asked < 6) return 5;
    return std::min<std::int64_t>(asked, 10080);
}

}  // namespace vantrel::schedule
