// The remote poll loop: one sync per cycle, the answer applied (commands, cancels,
// approvals, active ids, profile), the status published on change, then a wait that a
// wake-up or the loop's token cuts short.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/remote_sync.hpp"
#include "rt/notify.hpp"

namespace vantrel::cloud {

inline constexpr std::uint64_t kWorkPendingDelayMs = 1'500;
inline constexpr std::uint64_t kDefaultDelayMs = 5'000;
inline constexpr std::uint64_t kRateLimitedDelayMs = 15'000;
inline constexpr std::uint64_t kMaxBackoffMs = 60'000;
inline constexpr const char* kSyncAnswerUnreadable = "SYNC_ANSWER_UNREADABLE";
inline constexpr const char* kUpdateRejected = "UPDATE_REJECTED";
inline constexpr const char* kDeviceRestarted = "DEVICE_RESTARTED";

struct SyncOutcome {
    enum class Kind { Synced, NotReady, Failed, Rejected } kind = Kind::NotReady;
    SyncResponse response;
    bool profile_accepted = false;
    AppError error;
    std::vector<std::string> cancel_sessions;
    bool profile_dropped = false;
};

// One sync; `now_ms` is read once the service has answered.
SyncOutcome sync_once(RemoteLock& state, SyncHost& host,
                      const std::function<std::int64_t()>& now_ms);
void set_remote_error(RemoteLock& state, std::optional<std::string> error);

// The wait after a failed or rejected sync (failures already counted, at least 1).
std::uint64_t failure_delay(std::uint32_t failures, const AppError& error);
// The wait after a successful sync.
std::uint64_t success_delay(RemoteLock& state, std::optional<std::uint64_t> poll_after_ms);

// Time and waiting of the loop; tests give their own.
struct LoopClock {
    std::function<std::int64_t()> now_ms;
    // Waits up to ms for the wake-up or the token.
    std::function<rt::Notify::Woke(const rt::CancelToken&, std::uint64_t ms)> wait;
};
LoopClock default_loop_clock(core::Core& core);
// Replaces the clock of loops started from now on (empty: the real one).
void set_loop_clock_for_tests(std::function<LoopClock(core::Core&)> make);

void remote_poll_loop(core::CoreRef core, rt::CancelToken token,
                      std::shared_ptr<SyncHost> host = nullptr);
// Applies a successful answer: new commands, cancels, approvals, active ids, profile.
void apply_sync_answer(const core::CoreRef& core, const SyncResponse& answer,
                       bool profile_accepted);
void handle_device_revoked(core::Core& core);

}  // namespace vantrel::cloud
