/*
 * Runs queued jobs on at most max_ threads. submit queues a job, then starts a worker or wakes an
 * idle one, and work takes jobs until shutdown or ten quiet seconds. mu_ guards the queue and
 * counters and is released while a job runs. A worker that ends only marks itself; a later submit
 * or shutdown joins it.
 */
#include "net/handler_pool.hpp"

#include <algorithm>
#include <chrono>

#include "rt/task.hpp"

namespace vantrel::net {

namespace {
constexpr auto kQuietEnd = std::chrono::seconds(10);
}  // namespace

HandlerPool::HandlerPool(std::size_t max, std::string name)
    : max_(std::max<std::size_t>(1, max)), name_(std::move(name)) {}

HandlerPool::~HandlerPool() {
    shutdown();
}

void HandlerPool::submit(std::function<void()> fn) {
    std::unique_lock lk(mu_);
    jobs_.push_back(std::move(fn));
    reap_locked();
    // Starting workers count as free: with one starting and none idle, one queued job starts no
    // thread, two start another.
    if (jobs_.size() > idle_ + starting_ && workers_.size() < max_ && !shutdown_) {
        auto& w = workers_.emplace_back();
        ++starting_;
        w.thread = std::thread([this, self = &w] { work(self); });
        return;
    }
    lk.unlock();
    cv_.notify_one();
}

void HandlerPool::shutdown() {
    std::list<Worker> all;
    {
        std::lock_guard lk(mu_);
        shutdown_ = true;
    }
    cv_.notify_all();
    for (;;) {
        {
            std::lock_guard lk(mu_);
            if (workers_.empty()) break;
            // Splicing keeps the Worker objects in place for their self pointers; the joins run
            // unlocked because workers need mu_ to finish.
            all.splice(all.end(), workers_);
        }
        for (auto& w : all)
            if (w.thread.joinable()) w.thread.join();
        all.clear();
    }
}

void HandlerPool::work(Worker* self) {
    rt::set_thread_name(name_);
    std::unique_lock lk(mu_);
    --starting_;
    for (;;) {
        ++idle_;
        bool woken = cv_.wait_for(lk, kQuietEnd, [&] { return !jobs_.empty() || shutdown_; });
        --idle_;
        if (jobs_.empty()) {
            if (shutdown_ || !woken) break;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        job();
        job = nullptr;
        lk.lock();
    }
    self->ended = true;
}

void HandlerPool::reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->ended) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace vantrel::net
