// One-shot and broadcast channels; every wait takes a deadline and a token.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "rt/cancel.hpp"

namespace vantrel::rt {

enum class WaitError { cancelled, timeout, closed };

// Sent at most once; the first send wins. Shared by sender and receiver through shared_ptr.
template <typename T>
class Oneshot {
public:
    static std::shared_ptr<Oneshot> make() { return std::make_shared<Oneshot>(); }

    // Answers false when a value was already sent or the channel was closed.
    bool send(T value) {
        {
            std::lock_guard lock(mu_);
            if (value_ || closed_) return false;
            value_.emplace(std::move(value));
        }
        cv_.notify_all();
        return true;
    }
    // The sender is gone without sending: waiters get `closed`.
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    bool ready() const {
        std::lock_guard lock(mu_);
        return value_.has_value();
    }
    // Takes the value; a second wait after a successful one answers `closed`.
    std::expected<T, WaitError> wait(const CancelToken& token, Deadline deadline = never()) {
        std::unique_lock lock(mu_);
        auto st = token.stop_token();
        auto ready = [&] { return value_.has_value() || closed_; };
        bool ok = deadline == Deadline::max() ? cv_.wait(lock, st, ready)
                                              : cv_.wait_until(lock, st, deadline, ready);
        if (value_) {
            T v = std::move(*value_);
            value_.reset();
            closed_ = true;
            return v;
        }
        if (closed_) return std::unexpected(WaitError::closed);
        if (!ok && st.stop_requested()) return std::unexpected(WaitError::cancelled);
        return std::unexpected(WaitError::timeout);
    }

private:
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<T> value_;  // guarded by mu_
    bool closed_ = false;     // guarded by mu_
};

// Many receivers, bounded history: a receiver that falls more than `capacity` behind skips
// the oldest values and learns how many it missed.
template <typename T>
class Broadcast {
public:
    explicit Broadcast(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

    class Receiver {
    public:
        // The next value, or an error; `lagged` is set to the number of values skipped.
        std::expected<T, WaitError> recv(const CancelToken& token, Deadline deadline = never(),
                                         std::uint64_t* lagged = nullptr) {
            auto& b = *owner_;
            std::unique_lock lock(b.mu_);
            auto st = token.stop_token();
            auto ready = [&] { return next_ < b.head_ || b.closed_; };
            bool ok = deadline == Deadline::max() ? b.cv_.wait(lock, st, ready)
                                                  : b.cv_.wait_until(lock, st, deadline, ready);
            if (next_ < b.head_) {
                std::uint64_t oldest = b.head_ - b.ring_.size();
                if (lagged) *lagged = next_ < oldest ? oldest - next_ : 0;
                if (next_ < oldest) next_ = oldest;
                T v = b.ring_[static_cast<std::size_t>(next_ - oldest)];
                ++next_;
                return v;
            }
            if (b.closed_) return std::unexpected(WaitError::closed);
            if (!ok && st.stop_requested()) return std::unexpected(WaitError::cancelled);
            return std::unexpected(WaitError::timeout);
        }

    private:
        friend class Broadcast;
        Receiver(std::shared_ptr<Broadcast> owner, std::uint64_t next)
            : owner_(std::move(owner)), next_(next) {}
        std::shared_ptr<Broadcast> owner_;
        std::uint64_t next_;
    };

    // Receivers see values sent after they subscribed.
    static Receiver subscribe(const std::shared_ptr<Broadcast>& self) {
        std::lock_guard lock(self->mu_);
        return Receiver(self, self->head_);
    }
    // A receiver that also sees the values still held: for a reader that subscribes only
    // after the sender may have started.
    static Receiver subscribe_from_oldest(const std::shared_ptr<Broadcast>& self) {
        std::lock_guard lock(self->mu_);
        return Receiver(self, self->head_ - self->ring_.size());
    }
    void send(T value) {
        {
            std::lock_guard lock(mu_);
            if (ring_.size() == capacity_) ring_.pop_front();
            ring_.push_back(std::move(value));
            ++head_;
        }
        cv_.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::size_t capacity_;
    std::deque<T> ring_;     // guarded by mu_
    std::uint64_t head_ = 0; // sequence number of the next value; guarded by mu_
    bool closed_ = false;    // guarded by mu_
};

}  // namespace vantrel::rt
