// Browser tasks in the companion browser: one per session and connection, started on
// demand, finished when idle for ten minutes, when the session is deleted and at exit.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "browser/bridge_connection.hpp"
#include "browser/bridge_state.hpp"

namespace vantrel::browser {

inline constexpr std::chrono::seconds kTaskIdleLimit{600};
inline constexpr std::chrono::seconds kReaperTick{30};

// The session's task id when it was started on the connection with this serial.
std::optional<std::string> lookup_bridge_task(BridgeState& state, const std::string& session_id,
                                              std::uint64_t serial);
void insert_bridge_task(BridgeState& state, const std::string& session_id, TaskEntry entry);
std::optional<TaskEntry> remove_bridge_task(BridgeState& state, const std::string& session_id);
// Remembers a task this application ended itself (the set is emptied past 1000 ids).
void note_finished_task(BridgeState& state, const std::string& task_id);
bool finished_here(BridgeState& state, const std::string& task_id);

// +1 / -1 active use of the session's task when it is still `task_id`; stamps its last use.
void mark_bridge_task_use(BridgeState& state, const std::string& session_id,
                          const std::string& task_id, int delta);
// Drops the session's entry when it still holds `task_id`.
void forget_bridge_task(BridgeState& state, const std::string& session_id,
                        const std::string& task_id);

// The task name made from a session title: words joined by single spaces, "Agent task"
// when there are none, at most 80 characters.
std::string bridge_task_name(const std::string& title);

// The session's task on this connection, started when there is none (one start at a time
// in the process). The error text of a failed start.
std::expected<std::string, std::string> bridge_task_start(BridgeState& state,
                                                          BridgeConnection& connection,
                                                          const std::string& session_id,
                                                          const std::string& title,
                                                          const rt::CancelToken* cancel);
// task_finish on the task's own connection, when that is still open; the outcome is ignored.
void bridge_task_finish(BridgeState& state, const TaskEntry& entry);

// Takes out the entries idle for 600 s or more with no active use.
std::vector<TaskEntry> take_idle_bridge_tasks(BridgeState& state, rt::Clock::time_point now);
// One tick of the reaper: the idle tasks noted and finished, one after the other.
void reap_idle_bridge_tasks(BridgeState& state);
// Starts the reaper of the process's state once (a tick now, then every 30 s).
void start_bridge_reaper();

// Session deletion: its task is finished in the background.
void finish_session_bridge_task(BridgeState& state, const std::string& session_id);
// Exit: every task is finished, waiting at most `limit` for the browser.
void finish_all_bridge_tasks(BridgeState& state,
                             std::chrono::milliseconds limit = std::chrono::seconds(3));

// Counts one active use of a task for a scope.
class BridgeTaskUse {
  public:
    BridgeTaskUse(BridgeState& state, std::string session_id, std::string task_id);
    BridgeTaskUse(const BridgeTaskUse&) = delete;
    BridgeTaskUse& operator=(const BridgeTaskUse&) = delete;
    ~BridgeTaskUse();

  private:
    BridgeState& state_;
    std::string session_id_;
    std::string task_id_;
};

}  // namespace vantrel::browser
