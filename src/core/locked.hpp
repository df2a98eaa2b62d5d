// A value behind its own mutex, with poisoning: a task that throws while holding the guard
// poisons the lock, and every later lock() answers the INTERNAL error. A Locked made with
// OnThrow::carry_on never poisons: the value stays in use after a throw, as it was left.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "util/app_error.hpp"

namespace vantrel::core {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

inline AppError poisoned_lock_error() { return AppError::internal(kPoisonedLock); }

enum class OnThrow { poison, carry_on };

template <typename T, OnThrow Policy = OnThrow::poison>
class Locked {
  public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), exceptions_(o.exceptions_) {}
        Guard(const Guard&) = delete;
        ~Guard() {
            if (!owner_) return;
            if (Policy == OnThrow::poison && std::uncaught_exceptions() > exceptions_)
                owner_->poisoned_ = true;
            owner_->mu_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Locked;
        explicit Guard(Locked* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Locked* owner_;
        int exceptions_;
    };

    Locked() = default;
    template <typename... A>
    explicit Locked(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}

    Result<Guard> lock() {
        mu_.lock();
        if (Policy == OnThrow::poison && poisoned_) {
            mu_.unlock();
            return fail(poisoned_lock_error());
        }
        return Guard(this);
    }
    // The guard of a lock that never poisons: no error to look at.
    Guard lock_always() requires(Policy == OnThrow::carry_on) {
        mu_.lock();
        return Guard(this);
    }
    bool poisoned() const { return poisoned_; }
    void poison() { poisoned_ = true; }

private:
    std::mutex mu_;
    T value_;                         // guarded by mu_
    std::atomic<bool> poisoned_{false};
};

// A cell written at most once; readers see nothing until then.
template <typename T>
class WriteOnce {
public:
    bool set(T value) {
        std::lock_guard lock(mu_);
        if (has_) return false;
        value_ = std::move(value);
        has_ = true;
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        if (!has_) return std::nullopt;
        return value_;
    }

private:
    mutable std::mutex mu_;
    T value_{};         // guarded by mu_
    bool has_ = false;  // guarded by mu_
};

// A cell that a supervisor may rewrite or clear later: set() writes only an empty cell,
// replace() and clear() change it at any time.
template <typename T>
class SharedCell {
public:
    bool set(T value) {
        std::lock_guard lock(mu_);
        if (value_) return false;
        value_ = std::move(value);
        return true;
    }
    void replace(T value) {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }
    void clear() {
        std::lock_guard lock(mu_);
        value_.reset();
    }
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::optional<T> value_;  // guarded by mu_
};

}  // namespace vantrel::core
