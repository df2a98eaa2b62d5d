#include "rt/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vantrel::rt {
namespace {

using namespace std::chrono_literals;

// What the exit relies on: the wait covers tasks started meanwhile by a task of the group,
// and a task's captures are gone by the time the wait answers.
TEST(TaskGroup, WaitCoversNestedTasksAndTheirCaptures) {
    TaskGroup group;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> inner_ran{false};
    group.spawn("outer", [&group, &inner_ran, held = std::move(held)] {
        group.spawn("inner", [&inner_ran, held] {
            std::this_thread::sleep_for(50ms);
            inner_ran = true;
        });
    });
    EXPECT_EQ(group.wait_for(30s), 0);
    EXPECT_TRUE(inner_ran);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(group.running(), 0);
}

TEST(TaskGroup, TheBoundIsKeptAndCloseRefusesNewTasks) {
    TaskGroup group;
    std::promise<void> release;
    auto gate = release.get_future().share();
    group.spawn("held", [gate] { gate.wait(); });
    group.close();
    std::atomic<bool> late{false};
    group.spawn("late", [&late] { late = true; });
    const auto at = std::chrono::steady_clock::now();
    EXPECT_EQ(group.wait_for(100ms), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - at, 10s);
    release.set_value();
    EXPECT_EQ(group.wait_for(30s), 0);
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace vantrel::rt
