/*
 * Lends one Turn at a time: take waits for held_ to clear, and the Turn's destructor clears it.
 */
#include "rt/turns.hpp"

namespace vantrel::rt {

Turns::Turn::~Turn() {
    // A moved-from Turn has no owner and releases nothing.
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->mu_);
        owner_->held_ = false;
    }
    owner_->cv_.notify_one();
}

std::optional<Turns::Turn> Turns::take(const CancelToken& token) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, token.stop_token(), [&] { return !held_; })) return std::nullopt;
    held_ = true;
    return Turn(this);
}

}  // namespace vantrel::rt
