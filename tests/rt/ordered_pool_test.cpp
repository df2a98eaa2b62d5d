#include "rt/ordered_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::rt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the jobs of a test saw, and a wait on it with a deadline.
struct Log {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> lines;     // guarded by mu
    std::map<std::string, int> inside;  // guarded by mu: jobs of a key at work now
    int most_inside_one_key = 0;        // guarded by mu
    int at_work = 0, most_at_work = 0;  // guarded by mu
    std::set<std::thread::id> threads;  // guarded by mu

    void enter(const std::string& key) {
        std::lock_guard lock(mu);
        most_inside_one_key = std::max(most_inside_one_key, ++inside[key]);
        most_at_work = std::max(most_at_work, ++at_work);
        threads.insert(std::this_thread::get_id());
    }
    // Told under the lock: a test that has seen every line may end, and the log with it.
    void leave(const std::string& key, const std::string& line) {
        std::lock_guard lock(mu);
        --inside[key];
        --at_work;
        lines.push_back(line);
        changed.notify_all();
    }
    void add(const std::string& line) {
        std::lock_guard lock(mu);
        lines.push_back(line);
        changed.notify_all();
    }
    bool wait_for_lines(std::size_t n, std::chrono::milliseconds bound) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, bound, [&] { return lines.size() >= n; });
    }
    std::vector<std::string> of(const std::string& key) {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.starts_with(key + ":")) out.push_back(l);
        return out;
    }
};

// A job that holds a key of the pool: once started, it runs until `release` is set, then
// does `then`.
struct HeldJob {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();

    // Posts the job and waits until it has started; false if the pool refused it.
    bool start(OrderedPool& pool, const std::string& key, std::function<void()> then = [] {}) {
        auto started = std::make_shared<std::promise<void>>();
        auto began = started->get_future();
        if (!pool.post(key, [gate = gate, started, then = std::move(then)] {
                started->set_value();
                gate.wait();
                then();
            }))
            return false;
        began.wait();
        return true;
    }
};

// Jobs of one key never overlap and keep their order; jobs of other keys share the fixed
// workers, several at a time, and never more than the workers.
TEST(OrderedPool, JobsOfAKeyRunInTurnOthersSideBySideOnTheFixedWorkers) {
    OrderedPool pool(4, "pool-test");
    Log log;
    const std::vector<std::string> keys = {"a", "b", "c", "d", "e", "f"};
    constexpr int kPerKey = 40;
    for (int i = 0; i < kPerKey; ++i) {
        for (const auto& key : keys) {
            const std::string line = key + ":" + std::to_string(i);
            ASSERT_TRUE(pool.post(key, [&log, key, line] {
                log.enter(key);
                std::this_thread::sleep_for(50us);  // long enough for others to overlap
                log.leave(key, line);
            }));
        }
        // Jobs without a key order nothing.
        ASSERT_TRUE(pool.post("", [&log] { log.add("free"); }));
    }
    ASSERT_TRUE(log.wait_for_lines(kPerKey * (keys.size() + 1), 30s));
    for (const auto& key : keys) {
        std::vector<std::string> want;
        for (int i = 0; i < kPerKey; ++i) want.push_back(key + ":" + std::to_string(i));
        EXPECT_EQ(log.of(key), want);
    }
    std::lock_guard lock(log.mu);
    EXPECT_EQ(log.most_inside_one_key, 1);
    EXPECT_GT(log.most_at_work, 1);
    EXPECT_LE(log.most_at_work, 4);
    EXPECT_LE(log.threads.size(), 4u);
}

// A caller runs a job of a free key itself, holding the key: a job posted meanwhile waits
// for it. While a job of the key is queued or running, the caller is told to post instead.
TEST(OrderedPool, ACallerRunsAJobHereOnlyWhileItsKeyIsFree) {
    OrderedPool pool(4, "pool-test");
    Log log;
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    ASSERT_TRUE(pool.run_here_if_free("s", [&] {
        ran_on = std::this_thread::get_id();
        ASSERT_TRUE(pool.post("s", [&log] { log.add("s:posted"); }));
        // A pool that let the posted job start now would show it within this wait.
        EXPECT_FALSE(log.wait_for_lines(1, 100ms));
        log.add("s:here");
    }));
    EXPECT_EQ(ran_on, caller);
    ASSERT_TRUE(log.wait_for_lines(2, 10s));
    EXPECT_EQ(log.of("s"), (std::vector<std::string>{"s:here", "s:posted"}));

    HeldJob held;
    ASSERT_TRUE(held.start(pool, "s", [&] { log.add("s:held"); }));
    bool ran = false;
    EXPECT_FALSE(pool.run_here_if_free("s", [&] { ran = true; }));
    EXPECT_FALSE(ran);
    // Another key is free all the while.
    EXPECT_TRUE(pool.run_here_if_free("t", [&] { ran = true; }));
    EXPECT_TRUE(ran);
    held.release.set_value();
    ASSERT_TRUE(log.wait_for_lines(3, 10s));
    // The key is free again once its job has ended.
    bool later = false;
    const auto until = Clock::now() + 10s;
    while (!pool.run_here_if_free("s", [&] { later = true; }) && Clock::now() < until)
        std::this_thread::yield();
    EXPECT_TRUE(later);
}

// A caller that waits its turn on a key runs its job on its own thread once the job posted
// before it has ended, and a job posted while it runs waits for it. A cancel before the turn
// gives the place up (the key passes on without it), and a closed pool runs no caller's job.
TEST(OrderedPool, ACallerWaitsItsTurnAmongTheJobsOfAKey) {
    OrderedPool pool(2, "pool-test");
    Log log;
    HeldJob first;
    ASSERT_TRUE(first.start(pool, "s", [&] { log.add("s:first"); }));

    const CancelToken gone;
    gone.cancel();
    EXPECT_FALSE(pool.run_in_turn(
        "s", [&] { log.add("s:gone"); }, gone));
    std::thread::id ran_on;
    std::thread caller([&] {
        EXPECT_TRUE(pool.run_in_turn(
            "s",
            [&] {
                ran_on = std::this_thread::get_id();
                log.add("s:caller");
                ASSERT_TRUE(pool.post("s", [&] { log.add("s:after"); }));
                // A pool that let the posted job start now would show it within this wait.
                EXPECT_FALSE(log.wait_for_lines(3, 100ms));
            },
            CancelToken{}));
    });
    const auto caller_id = caller.get_id();
    // A pool that let the caller run ahead of the held job would show it within this wait.
    EXPECT_FALSE(log.wait_for_lines(1, 100ms));
    first.release.set_value();
    caller.join();
    ASSERT_TRUE(log.wait_for_lines(3, 10s));
    EXPECT_EQ(log.of("s"), (std::vector<std::string>{"s:first", "s:caller", "s:after"}));
    EXPECT_EQ(ran_on, caller_id);

    // A caller still waiting when the pool closes is told at once; none is taken after.
    HeldJob on_k;
    ASSERT_TRUE(on_k.start(pool, "k"));
    bool ran = false;
    const CancelToken never_told;
    auto waiting = std::async(std::launch::async, [&] {
        return pool.run_in_turn(
            "k", [&] { ran = true; }, never_told);
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    auto closing = std::async(std::launch::async, [&] { return pool.close(Clock::now() + 10s); });
    const bool told = waiting.wait_for(10s) == std::future_status::ready;
    never_told.cancel();
    EXPECT_TRUE(told) << "the waiting caller was not told of the close";
    EXPECT_FALSE(waiting.get());
    on_k.release.set_value();
    EXPECT_TRUE(closing.get());
    EXPECT_FALSE(pool.run_in_turn(
        "s", [&] { ran = true; }, CancelToken{}));
    EXPECT_FALSE(ran);
}

// Closing drops what has not started (its captures let go at once), waits for what runs
// until the deadline, and refuses what comes after; an idle pool closes at once.
TEST(OrderedPool, CloseDropsQueuedJobsAndWaitsForRunningOnesUntilTheDeadline) {
    OrderedPool pool(1, "pool-test");  // the held job keeps the one worker
    std::atomic<bool> ended{false};
    HeldJob held;
    ASSERT_TRUE(held.start(pool, "k", [&] { ended = true; }));
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> watch = capture;
    std::atomic<int> queued_ran{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.post("k", [&queued_ran, capture] { ++queued_ran; }));
    ASSERT_TRUE(pool.post("", [&queued_ran, capture] { ++queued_ran; }));
    capture.reset();

    EXPECT_FALSE(pool.close(Clock::now() + 50ms));  // the running job holds on
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(pool.post("k", [&queued_ran] { ++queued_ran; }));
    held.release.set_value();
    EXPECT_TRUE(pool.close(Clock::now() + 10s));
    EXPECT_TRUE(ended);
    EXPECT_EQ(queued_ran, 0);

    OrderedPool idle(2, "pool-test");
    const auto before = Clock::now();
    EXPECT_TRUE(idle.close(Clock::now() + 10s));
    EXPECT_LT(Clock::now() - before, 5s);
}

}  // namespace
}  // namespace vantrel::rt
