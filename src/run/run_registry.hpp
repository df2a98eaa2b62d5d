// Which sessions are running: one run per session at a time, each stoppable from outside,
// and everything a run leaves per session cleared when it ends, however it ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_task.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::run {

inline constexpr const char* kSessionBusy = "This session is already running";

// The session's cancellation token, or BUSY 409 when it already runs (INTERNAL 500 on a
// poisoned map). Check and insertion happen under one holding of the lock.
Result<rt::CancelToken> claim_session(core::Core& core, std::string_view session_id);

// Removes the session from the running map and the permission overrides, then runs the
// per-session clean-up hooks. A poisoned lock skips its own step only.
void release_running_session(core::Core& core, std::string_view session_id);

// Removes only the session's entry of the running map: for work that holds a session's
// claim without being a run of it (a rewind putting files back), whose end must not clear
// what a run leaves per session.
void release_claim(core::Core& core, std::string_view session_id);

// Ids of the running sessions, in no order; empty on a poisoned lock.
std::vector<std::string> running_session_ids(core::Core& core);

// Takes the session's live task out of the map and writes it finished with `status`.
// Nothing when the session had no task (or the map's lock is poisoned). Write errors are
// ignored; the record is still returned.
std::optional<core::AgentTask> release_session(core::Core& core, std::string_view session_id,
                                               std::string_view status);

// Words joined by one blank; over 60 characters: the first 60 and "…"; "New session" when
// nothing is left.
std::string title_from_prompt(std::string_view text);

// Per-session state that other layers keep for a run (the browser mode of the browser
// tools, computer use) registers a hook here; release_running_session calls every hook with
// the session id, in registration order, after its own locks are released.
using SessionCleanup = std::function<void(const std::string& session_id)>;
void register_session_cleanup(SessionCleanup hook);

// A claimed session; releasing it (once) runs release_running_session, also when the run
// unwinds.
class RunGuard {
  public:
    RunGuard(std::shared_ptr<core::Core> core, std::string session_id);
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard();
    void release();
    // Hands the claim on (to the run that takes it over): nothing is released here.
    void keep() { released_ = true; }

  private:
    std::shared_ptr<core::Core> core_;
    std::string session_id_;
    bool released_ = false;
};

}  // namespace vantrel::run
