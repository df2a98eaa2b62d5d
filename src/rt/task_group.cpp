/*
 * Keeps started threads in a list, so that a caller can close the group and then wait a bounded
 * time for the rest. Each thread shares ownership of the State and marks its own entry as ended
 * under the lock; spawn or wait_for later joins it and drops the entry. The list must keep its
 * elements in place, because running threads hold pointers to them while others come and go.
 */
#include "rt/task_group.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "rt/task.hpp"

namespace vantrel::rt {

struct TaskGroup::State {
    std::mutex mu;
    std::condition_variable cv;
    struct Entry {
        std::thread thread;
        bool ended = false;
    };
    std::list<Entry> tasks;  // guarded by mu
    bool closed = false;     // guarded by mu
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
    std::lock_guard lock(state_->mu);
    // Destroying a joinable std::thread would call std::terminate. A detached task can still mark
    // its entry, as its own reference keeps the State alive.
    for (auto& e : state_->tasks)
        if (e.thread.joinable()) e.thread.detach();
}

void TaskGroup::spawn(std::string_view name, std::function<void()> fn) {
    auto state = state_;
    std::lock_guard lock(state->mu);
    if (state->closed) return;
    // Tasks that ended before are joined here, so the list stays short.
    for (auto it = state->tasks.begin(); it != state->tasks.end();) {
        auto next = std::next(it);
        if (it->ended) {
            // This join cannot deadlock on mu: ended was set under it, so that thread has already
            // released the lock.
            it->thread.join();
            state->tasks.erase(it);
        }
        it = next;
    }
    auto& entry = state->tasks.emplace_back();
    auto* self = &entry;
    // The thread cannot look at its entry before this lock is released.
    try {
        entry.thread =
            std::thread([state, self, name = std::string(name), fn = std::move(fn)]() mutable {
                run_task_body(name, fn);
                fn = nullptr;  // what it holds (Core among it) goes on this thread, before the end
                {
                    std::lock_guard lk(state->mu);
                    self->ended = true;
                }
                state->cv.notify_all();
            });
    } catch (...) {
        // An entry without a thread would never end, and wait_for would count it for good.
        state->tasks.pop_back();
        throw;
    }
}

void TaskGroup::close() {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
}

int TaskGroup::wait_for(std::chrono::milliseconds bound) {
    std::list<State::Entry> ended;
    int left = 0;
    {
        std::unique_lock lock(state_->mu);
        auto all_ended = [&] {
            for (auto& e : state_->tasks)
                if (!e.ended) return false;
            return true;
        };
        state_->cv.wait_for(lock, bound, all_ended);
        for (auto it = state_->tasks.begin(); it != state_->tasks.end();) {
            auto next = std::next(it);
            if (it->ended) {
                // Moved out under the lock and joined after it is released, so running(), spawn()
                // and finishing tasks are not held up by the joins.
                ended.splice(ended.end(), state_->tasks, it);
            } else {
                ++left;
            }
            it = next;
        }
    }
    for (auto& e : ended)
        if (e.thread.joinable()) e.thread.join();
    return left;
}

int TaskGroup::running() const {
    std::lock_guard lock(state_->mu);
    int n = 0;
    for (auto& e : state_->tasks)
        if (!e.ended) ++n;
    return n;
}

}  // namespace vantrel::rt
