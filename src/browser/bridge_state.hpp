// The process-wide record of the companion-browser bridge: its connection, its browser
// tasks per session, and what it last logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "browser/fifo_lock.hpp"
#include "rt/cancel.hpp"

namespace vantrel::browser {

class BridgeConnection;

// A session's browser task in the companion browser.
struct TaskEntry {
    std::string task_id;
    rt::Clock::time_point last_use;  // creation and every change of active_uses
    std::uint64_t serial = 0;        // the connection the task was started on
    unsigned active_uses = 0;        // bridged calls in progress inside the task
};

struct BridgeState {
    std::mutex connection_mu;
    std::shared_ptr<BridgeConnection> connection;  // guarded by connection_mu
    // Held while a connection is opened and greeted; callers queue for it.
    FifoLock connect_lock;
    std::atomic<std::uint64_t> connection_counter{1};

    std::mutex tasks_mu;
    std::map<std::string, TaskEntry> tasks;  // by session id; guarded by tasks_mu
    FifoLock task_start_lock;                // one task start at a time
    std::mutex finished_mu;
    std::set<std::string> finished;  // tasks this application ended itself; guarded by finished_mu

    std::mutex fallback_mu;
    std::optional<std::string> last_fallback;  // guarded by fallback_mu

    std::atomic<bool> reaper_started{false};

    // Where the bridge's diagnostic lines go, "quorvane-browser bridge: " included and the
    // line feed left out; standard error unless a test listens.
    std::function<void(const std::string& line)> log;

    // Writes "quorvane-browser bridge: {text}".
    void write_log(const std::string& text);
};

// The one record of the process, made on first use.
BridgeState& bridge_state();

}  // namespace vantrel::browser
