/*
 * Guards one flag with a mutex: notify_one sets it and wait clears it, so two notifies before a
 * wait give one Notified.
 */
#include "rt/notify.hpp"

namespace vantrel::rt {

void Notify::notify_one() {
    {
        std::lock_guard lock(mu_);
        permit_ = true;
    }
    // Signalled after unlocking, so the woken thread does not block on the mutex.
    cv_.notify_one();
}

Notify::Woke Notify::wait(const CancelToken& token, Deadline deadline) {
    std::unique_lock lock(mu_);
    auto st = token.stop_token();
    auto ready = [&] { return permit_; };
    bool got = deadline == Deadline::max() ? cv_.wait(lock, st, ready)
                                           : cv_.wait_until(lock, st, deadline, ready);
    if (got || permit_) {
        permit_ = false;
        return Woke::Notified;
    }
    return st.stop_requested() ? Woke::Cancelled : Woke::Deadline;
}

}  // namespace vantrel::rt
