// A lock whose waiters get it in the order they asked, with a waiting that a cancel token
// ends. The browser's slot and the bridge's connect and task-start steps queue on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "rt/cancel.hpp"

namespace vantrel::browser {

class FifoLock {
  public:
    // Waits for the turn; false when the token fired first (the lock is then not held).
    bool lock(const rt::CancelToken& cancel) {
        std::unique_lock guard(mu_);
        const std::uint64_t me = next_++;
        queue_.push_back(me);
        auto st = cancel.stop_token();
        const bool got = cv_.wait(guard, st, [&] { return !held_ && queue_.front() == me; });
        if (!got) {
            std::erase(queue_, me);
            cv_.notify_all();
            return false;
        }
        queue_.pop_front();
        held_ = true;
        return true;
    }
    void lock() { (void)lock(rt::CancelToken()); }
    // Takes the lock only when nobody holds it or waits for it.
    bool try_lock() {
        std::lock_guard guard(mu_);
        if (held_ || !queue_.empty()) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mu_);
            held_ = false;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::uint64_t> queue_;  // waiting tickets in arrival order; guarded by mu_
    std::uint64_t next_ = 0;           // guarded by mu_
    bool held_ = false;                // guarded by mu_
};

// Holds a FifoLock for a scope; can let it go early and take it again.
class FifoGuard {
  public:
    explicit FifoGuard(FifoLock& lock) : lock_(lock) {}
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;
    ~FifoGuard() { release(); }
    bool acquire(const rt::CancelToken& cancel) {
        if (!held_) held_ = lock_.lock(cancel);
        return held_;
    }
    bool try_acquire() {
        if (!held_) held_ = lock_.try_lock();
        return held_;
    }
    void release() {
        if (held_) lock_.unlock();
        held_ = false;
    }
    bool held() const { return held_; }

  private:
    FifoLock& lock_;
    bool held_ = false;
};

}  // namespace vantrel::browser
