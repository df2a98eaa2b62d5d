#include "rt/ordered_pool.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rt/task.hpp"

namespace vantrel::rt {

struct OrderedPool::Impl {
    struct Job {
        std::string key;
        std::function<void()> fn;
    };

    const int max_workers;
    const std::string name;

    std::mutex mu;
    std::condition_variable work;   // a job is ready, or the pool ends
    std::condition_variable quiet;  // a job has ended
    std::deque<Job> ready;          // guarded by mu: jobs whose turn has come, in order
    // guarded by mu: a key that is taken (its job queued in `ready` or running), with the
    // jobs posted behind it
    std::unordered_map<std::string, std::deque<Job>> held;
    int workers = 0;      // guarded by mu
    int idle = 0;         // guarded by mu
    int running = 0;      // guarded by mu: jobs at work, on workers or on their callers
    bool closed = false;  // guarded by mu
    bool ending = false;  // guarded by mu: the pool object is gone, workers leave

    Impl(int n, std::string nm) : max_workers(n < 1 ? 1 : n), name(std::move(nm)) {}

    // With mu held: the job's turn has come; a worker is started for it when none is idle.
    void make_ready(Job job, const std::shared_ptr<Impl>& self) {
        ready.push_back(std::move(job));
        work.notify_one();
        if (idle > 0 || workers >= max_workers) return;
        ++workers;
        try {
            std::thread([self] { serve(self); }).detach();
        } catch (const std::system_error&) {
            // No thread to spare now: a worker that runs already takes the job.
            --workers;
            if (workers == 0) std::fprintf(stderr, "%s: no thread to run a job\n", name.c_str());
        }
    }

    // With mu held: the key's next job gets its turn, or the key is free again.
    void release(const std::string& key, const std::shared_ptr<Impl>& self) {
        if (key.empty()) return;
        auto it = held.find(key);
        if (it == held.end()) return;
        if (it->second.empty() || closed) {
            held.erase(it);
            return;
        }
        Job next = std::move(it->second.front());
        it->second.pop_front();
        make_ready(std::move(next), self);
    }

    // With mu held: a job has ended.
    void finished(const std::string& key, const std::shared_ptr<Impl>& self) {
        --running;
        release(key, self);
        quiet.notify_all();
    }

    static void serve(const std::shared_ptr<Impl>& self) {
        set_thread_name(self->name);
        std::unique_lock lock(self->mu);
        for (;;) {
            ++self->idle;
            self->work.wait(lock, [&] { return !self->ready.empty() || self->ending; });
            --self->idle;
            if (self->ready.empty()) break;
            Job job = std::move(self->ready.front());
            self->ready.pop_front();
            ++self->running;
            lock.unlock();
            try {
                job.fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s job failed: %s\n", self->name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "%s job failed\n", self->name.c_str());
            }
            // What the job held (a command's reply, its arguments) goes before the next one.
            job.fn = nullptr;
            lock.lock();
            self->finished(job.key, self);
        }
        --self->workers;
    }
};

OrderedPool::OrderedPool(int workers, std::string name)
    : impl_(std::make_shared<Impl>(workers, std::move(name))) {}

OrderedPool::~OrderedPool() {
    std::vector<Impl::Job> dropped;
    {
        std::lock_guard lock(impl_->mu);
        impl_->ending = true;
        impl_->closed = true;
        for (auto& j : impl_->ready) dropped.push_back(std::move(j));
        impl_->ready.clear();
    }
    impl_->work.notify_all();
}

bool OrderedPool::post(std::string key, std::function<void()> job) {
    auto& p = *impl_;
    std::lock_guard lock(p.mu);
    if (p.closed) return false;
    Impl::Job j{std::move(key), std::move(job)};
    if (!j.key.empty()) {
        auto [it, fresh] = p.held.try_emplace(j.key);
        if (!fresh) {
            it->second.push_back(std::move(j));
            return true;
        }
    }
    p.make_ready(std::move(j), impl_);
    return true;
}

bool OrderedPool::run_here_if_free(const std::string& key, const std::function<void()>& job) {
    auto& p = *impl_;
    {
        std::lock_guard lock(p.mu);
        if (!key.empty() && !p.held.try_emplace(key).second) return false;
        ++p.running;
    }
    struct Done {
        const std::shared_ptr<Impl>& impl;
        const std::string& key;
        ~Done() {
            std::lock_guard lock(impl->mu);
            impl->finished(key, impl);
        }
    } done{impl_, key};
    job();
    return true;
}

bool OrderedPool::close(std::chrono::steady_clock::time_point deadline) {
    auto& p = *impl_;
    std::vector<Impl::Job> dropped;
    std::unique_lock lock(p.mu);
    p.closed = true;
    for (auto& j : p.ready) dropped.push_back(std::move(j));
    p.ready.clear();
    for (auto& [key, behind] : p.held)
        for (auto& j : behind) dropped.push_back(std::move(j));
    for (auto& [key, behind] : p.held) behind.clear();
    // A dropped job's reply is let go outside the lock.
    lock.unlock();
    dropped.clear();
    lock.lock();
    return p.quiet.wait_until(lock, deadline, [&] { return p.running == 0; });
}

}  // namespace vantrel::rt
