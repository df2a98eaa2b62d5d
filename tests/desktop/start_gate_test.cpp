// The start-up work that waits for the page's first answer: it starts in order once the
// first command is answered, by itself when no page asks anything, and not at all when the
// program stops first.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/startup.hpp"
#include "rt/task_group.hpp"

namespace vantrel::desktop {
namespace {

using namespace std::chrono_literals;

// What the deferred starts did, in order, and on which thread.
struct Starts {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;

    std::function<void()> start(std::string name) {
        return [this, name] {
            std::lock_guard lock(mu);
            names.push_back(name);
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        };
    }
    bool wait_for_count(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return names.size() >= n; });
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return names;
    }
};

TEST(StartGate, WaitsForTheFirstAnswerThenStartsInOrderOffTheAnsweringThread) {
    rt::CancelToken stop;
    StartGate gate(stop, std::chrono::hours(1));  // the fallback never comes in this test
    Starts s;
    gate.defer(s.start("services"));
    gate.defer(s.start("cron"));
    gate.defer(s.start("monitor"));
    EXPECT_TRUE(s.seen().empty());

    gate.open();
    ASSERT_TRUE(s.wait_for_count(3));
    EXPECT_EQ(s.seen(), (std::vector<std::string>{"services", "cron", "monitor"}));
    std::lock_guard lock(s.mu);
    EXPECT_NE(s.threads[0], std::this_thread::get_id());
    EXPECT_EQ(s.threads[0], s.threads[2]);  // one after another on the one thread
}

TEST(StartGate, OnceOpenLaterWorkStartsAtOnceAndAnotherAnswerChangesNothing) {
    rt::CancelToken stop;
    StartGate gate(stop, std::chrono::hours(1));
    Starts s;
    gate.open();  // answered before anything was handed over
    gate.defer(s.start("a"));
    EXPECT_EQ(s.seen(), (std::vector<std::string>{"a"}));
    gate.open();
    gate.defer(s.start("b"));
    EXPECT_EQ(s.seen(), (std::vector<std::string>{"a", "b"}));
}

TEST(StartGate, StartsByItselfWhenNoPageAsks) {
    rt::CancelToken stop;
    StartGate gate(stop, 20ms);
    Starts s;
    gate.defer(s.start("gateways"));
    ASSERT_TRUE(s.wait_for_count(1));
    gate.open();
    EXPECT_EQ(s.seen(), (std::vector<std::string>{"gateways"}));
}

TEST(StartGate, NothingStartsWhenTheProgramStopsFirst) {
    rt::CancelToken stop;
    StartGate gate(stop, std::chrono::hours(1));
    Starts s;
    gate.defer(s.start("services"));
    stop.cancel();
    // The waiting thread wakes from the stop and ends without starting anything.
    EXPECT_EQ(startup_tasks().wait_for(30s), 0);
    gate.open();
    gate.defer(s.start("late"));
    EXPECT_TRUE(s.seen().empty());
}

}  // namespace
}  // namespace vantrel::desktop
