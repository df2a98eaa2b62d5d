// Cancellation: a shared token with child tokens and stop callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace vantrel::rt {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline Deadline never() { return Deadline::max(); }
inline Deadline after(Clock::duration d) { return Clock::now() + d; }

// Runs a callback once when the token is cancelled (at once if it already is); unregisters
// when destroyed. The callback runs on the cancelling thread.
class CancelRegistration {
public:
    CancelRegistration() = default;
    explicit CancelRegistration(std::unique_ptr<std::stop_callback<std::function<void()>>> cb)
        : cb_(std::move(cb)) {}

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> cb_;
};

class CancelToken {
public:
    CancelToken();  // a fresh root token
    // A token cancelled together with this one, that can also be cancelled alone.
    CancelToken child() const;
    void cancel() const;
    bool cancelled() const;
    std::stop_token stop_token() const;
    [[nodiscard]] CancelRegistration on_cancel(std::function<void()> fn) const;
    // Blocks until cancelled (true) or the deadline passes (false).
    bool wait_until(Deadline deadline) const;

    bool operator==(const CancelToken& o) const { return state_ == o.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Sleeps for `d`; answers false when woken early by cancellation.
bool sleep_for(Clock::duration d, const CancelToken& token);

}  // namespace vantrel::rt
