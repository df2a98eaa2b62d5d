// The task monitor: every 15 seconds the running tasks are written and sampled and the page is
// told with "monitor-updated"; once an hour old samples and old finished tasks are pruned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/agent_task.hpp"
#include "rt/cancel.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::schedule {

inline constexpr std::chrono::seconds kMonitorPeriod{15};
inline constexpr std::int64_t kMonitorTickSec = 15;
inline constexpr std::int64_t kPruneEveryMs = 3'600'000;
inline constexpr std::int64_t kKeepSamplesMs = 2'592'000'000;  // 30 days
inline constexpr std::int64_t kKeepTasksMs = 7'776'000'000;    // 90 days
inline constexpr const char* kMonitorEvent = "monitor-updated";

// Copies of the running tasks with their changed flags, the flags cleared in the map.
std::vector<core::LiveTaskEntry> take_live_tasks(core::Core& core);
// Writes the changed copies, samples every copy at `now` and sends "monitor-updated" when
// there was at least one. A copy whose run has ended since is left alone.
void write_live_tasks(core::Core& core, const std::vector<core::LiveTaskEntry>& copies,
                      std::int64_t now);
// Drops samples older than 30 days, then finished tasks older than 90 days.
void prune_monitor(core::Core& core, std::int64_t now);

// One tick; `last_prune` is the time of the last prune, updated when this tick prunes.
void monitor_tick(core::Core& core, std::int64_t& last_prune,
                  const std::function<std::int64_t()>& now);
// Ticks at once and then every period until cancelled or Core is gone. Blocks.
void monitor_loop(const std::weak_ptr<core::Core>& core, const rt::CancelToken& stop,
                  rt::Clock::duration period = kMonitorPeriod);
void start_monitor_loop(const std::shared_ptr<core::Core>& core, rt::CancelToken stop);

// The window of monitor_timeline in minutes: below 6 gives 5, above 10080 gives 10080.
std::int64_t timeline_window_min(std::int64_t asked);

}  // namespace vantrel::schedule
