/*
 * Runs callables on detached threads: spawn gives each one a thread of its own, while BlockingPool
 * feeds a shared queue to at most 16 threads that never leave their loop. Both name their threads
 * through set_thread_name, which stores the name in a thread-local buffer and hands a shorter cut
 * to the OS. What a callable throws ends as a line on stderr, since an exception leaving a
 * thread's function would terminate the process.
 */
#include "rt/task.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::rt {
namespace {
// A plain buffer, not a std::string: a thread still running at exit keeps no heap block
// that only its thread-local storage points to (a leak to LeakSanitizer without use_tls).
constexpr std::size_t kNameMax = 63;
thread_local char t_name[kNameMax + 1];
std::atomic<int> g_running{0};
}  // namespace

void set_thread_name(std::string_view name) {
    std::size_t n = std::min(name.size(), kNameMax);
    name.copy(t_name, n);
    t_name[n] = '\0';
    // pthread_setname_np refuses a name over 15 bytes instead of shortening it, so the cut is made
    // here.
    std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_task_name() {
    // The buffer is empty on a thread that set_thread_name never ran on; the OS name answers then.
    if (t_name[0] != '\0') return t_name;
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

int running_tasks() { return g_running.load(); }

void run_task_body(const std::string& name, const std::function<void()>& fn) {
    set_thread_name(name);
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task %s failed: %s\n", name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "task %s failed\n", name.c_str());
    }
}

void spawn(std::string_view name, std::function<void()> fn) {
    // Counted before the thread exists, so running_tasks() includes the task as soon as spawn
    // returns.
    ++g_running;
    std::thread([name = std::string(name), fn = std::move(fn)] {
        run_task_body(name, fn);
        --g_running;
    }).detach();
}

struct BlockingPool::Impl {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;  // guarded by mu
    int threads = 0;                         // guarded by mu
    int idle = 0;                            // guarded by mu
    static constexpr int kMax = 16;
};

BlockingPool::BlockingPool() : impl_(std::make_shared<Impl>()) {}

BlockingPool& BlockingPool::global() {
    static BlockingPool* pool = new BlockingPool();  // lives for the process
    return *pool;
}

void BlockingPool::post(std::function<void()> job) {
    auto impl = impl_;
    std::unique_lock lock(impl->mu);
    impl->jobs.push_back(std::move(job));
    if (impl->idle == 0 && impl->threads < Impl::kMax) {
        ++impl->threads;
        std::thread([impl] {
            set_thread_name("blocking");
            std::unique_lock lk(impl->mu);
            for (;;) {
                ++impl->idle;
                // The predicate is tested before sleeping, so a new thread finds the job that
                // started it even if the notify came first.
                impl->cv.wait(lk, [&] { return !impl->jobs.empty(); });
                --impl->idle;
                auto j = std::move(impl->jobs.front());
                impl->jobs.pop_front();
                // Jobs run unlocked, so others can post and take work meanwhile, and a job may
                // itself post.
                lk.unlock();
                try {
                    j();
                } catch (...) {
                    std::fputs("blocking job failed\n", stderr);
                }
                lk.lock();
            }
        }).detach();
    }
    lock.unlock();
    impl->cv.notify_one();
}

}  // namespace vantrel::rt
