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
    // A caller of run_in_turn waiting in a key's queue: its turn is given to it, not run on
    // a worker.
    struct Turn {
        bool granted = false;  // guarded by mu: the caller holds the key now
        bool dropped = false;  // guarded by mu: the pool closed before its turn came
    };
    struct Job {
        std::string key;
        std::function<void()> fn;
        std::shared_ptr<Turn> turn;  // set for a waiting caller, whose `fn` is empty
    };

    const int max_workers;
    const std::string name;

    std::mutex mu;
    std::condition_variable work;       // a job is ready, or the pool ends
    std::condition_variable quiet;      // a job has ended
    std::condition_variable_any turns;  // a waiting caller's turn came, or the pool closed
    std::deque<Job> ready;              // guarded by mu: jobs whose turn has come, in order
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
        if (next.turn) {
            // The caller runs it on its own thread; it counts as running from now on.
            next.turn->granted = true;
            ++running;
            turns.notify_all();
            return;
        }
        make_ready(std::move(next), self);
    }

    // With mu held: jobs dropped unrun; a caller waiting its turn among them is told.
    void drop_all(std::vector<Job>& dropped) {
        for (auto& j : ready) dropped.push_back(std::move(j));
        ready.clear();
        for (auto& [key, behind] : held) {
            for (auto& j : behind) {
                if (j.turn) j.turn->dropped = true;
                dropped.push_back(std::move(j));
            }
            behind.clear();
        }
        turns.notify_all();
    }

    // The key a caller's job holds on the caller's thread, given back (to the next of its
    // queue) when the job ends, by a return or a throw.
    struct Held {
        const std::shared_ptr<Impl>& impl;
        const std::string& key;
        ~Held() {
            std::lock_guard lock(impl->mu);
            impl->finished(key, impl);
        }
    };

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
        impl_->drop_all(dropped);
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
    const Impl::Held held{impl_, key};
    job();
    return true;
}

bool OrderedPool::run_in_turn(const std::string& key, const std::function<void()>& job,
                              const CancelToken& cancel) {
    auto& p = *impl_;
    {
        std::unique_lock lock(p.mu);
        if (p.closed) return false;
        auto [it, fresh] = key.empty() ? std::pair{p.held.end(), true} : p.held.try_emplace(key);
        if (fresh) {
            ++p.running;
        } else {
            auto turn = std::make_shared<Impl::Turn>();
            it->second.push_back({key, {}, turn});
            p.turns.wait(lock, cancel.stop_token(), [&] { return turn->granted || turn->dropped; });
            if (!turn->granted) {
                // Cancelled: its place in the queue goes, so the key passes on without it.
                if (auto h = p.held.find(key); h != p.held.end() && !turn->dropped)
                    std::erase_if(h->second, [&](const Impl::Job& j) { return j.turn == turn; });
                return false;
            }
        }
    }
    const Impl::Held held{impl_, key};
    job();
    return true;
}

bool OrderedPool::close(std::chrono::steady_clock::time_point deadline) {
    auto& p = *impl_;
    std::vector<Impl::Job> dropped;
    std::unique_lock lock(p.mu);
    p.closed = true;
    p.drop_all(dropped);
    // A dropped job's reply is let go outside the lock.
    lock.unlock();
    dropped.clear();
    lock.lock();
    return p.quiet.wait_until(lock, deadline, [&] { return p.running == 0; });
}

OrderedPool& file_pool() {
    // A few workers, fixed: file work never starves the rest of the program of threads. It
    // lives for the process: a worker may still be at work when quit has stopped waiting.
    static auto* pool = new OrderedPool(4, "file-work");
    return *pool;
}

std::string object_key(std::string_view kind, std::string_view name) {
    std::string key(kind);
    return key.append("/").append(name);
}

}  // namespace vantrel::rt
