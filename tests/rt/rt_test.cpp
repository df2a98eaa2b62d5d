#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "rt/cancel.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"

using namespace vantrel::rt;
using namespace std::chrono_literals;

TEST(Cancel, SleepWakesPromptlyOnCancel) {
    CancelToken token;
    std::atomic<Clock::rep> cancelled_at{0};
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        cancelled_at = Clock::now().time_since_epoch().count();
        token.cancel();
    });
    EXPECT_FALSE(sleep_for(10s, token));
    auto woke = Clock::now().time_since_epoch().count() - cancelled_at.load();
    t.join();
    // Measured from the cancel itself; the bound is loose so a loaded machine does not fail it,
    // while a poll-based sleep (waking every second or at the end) would.
    EXPECT_LT(std::chrono::nanoseconds(woke), 100ms);
    EXPECT_TRUE(sleep_for(1ms, CancelToken()));
}

TEST(Cancel, ChildrenFollowParentsNotTheOtherWay) {
    CancelToken parent;
    auto child = parent.child();
    auto grandchild = child.child();
    child.cancel();
    EXPECT_FALSE(parent.cancelled());
    EXPECT_TRUE(grandchild.cancelled());

    CancelToken p2;
    auto c2 = p2.child();
    std::atomic<int> calls{0};
    auto reg = c2.on_cancel([&] { ++calls; });
    p2.cancel();
    p2.cancel();
    EXPECT_TRUE(c2.cancelled());
    EXPECT_EQ(calls, 1);
    // Registration on an already cancelled token runs at once.
    auto late = c2.on_cancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(Oneshot, DeliversOnceAndHonoursDeadlineAndToken) {
    auto ch = Oneshot<int>::make();
    EXPECT_TRUE(ch->send(7));
    EXPECT_FALSE(ch->send(8));
    EXPECT_EQ(ch->wait(CancelToken()).value(), 7);

    auto slow = Oneshot<int>::make();
    auto start = Clock::now();
    EXPECT_EQ(slow->wait(CancelToken(), after(30ms)).error(), WaitError::timeout);
    EXPECT_GE(Clock::now() - start, 30ms);

    CancelToken token;
    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        token.cancel();
    });
    EXPECT_EQ(slow->wait(token).error(), WaitError::cancelled);
    t.join();

    auto dropped = Oneshot<int>::make();
    dropped->close();
    EXPECT_EQ(dropped->wait(CancelToken()).error(), WaitError::closed);
    EXPECT_FALSE(dropped->send(1));
}

TEST(Broadcast, ReceiversSeeLaterValuesAndLearnOfLag) {
    auto b = std::make_shared<Broadcast<int>>(3);
    b->send(0);
    auto rx = Broadcast<int>::subscribe(b);
    for (int i = 1; i <= 5; ++i) b->send(i);
    std::uint64_t lagged = 0;
    EXPECT_EQ(rx.recv(CancelToken(), never(), &lagged).value(), 3);
    EXPECT_EQ(lagged, 2u);
    EXPECT_EQ(rx.recv(CancelToken()).value(), 4);
    EXPECT_EQ(rx.recv(CancelToken()).value(), 5);
    EXPECT_EQ(rx.recv(CancelToken(), after(5ms)).error(), WaitError::timeout);
    // A late reader from the oldest held value on: 3, 4, 5.
    auto late = Broadcast<int>::subscribe_from_oldest(b);
    EXPECT_EQ(late.recv(CancelToken()).value(), 3);
    b->close();
    EXPECT_EQ(rx.recv(CancelToken()).error(), WaitError::closed);
}

TEST(Tasks, SpawnedTasksCarryTheirNames) {
    std::promise<std::string> name;
    spawn("schedule-loop", [&] { name.set_value(current_task_name()); });
    EXPECT_EQ(name.get_future().get(), "schedule-loop");

    std::promise<std::string> os_name;
    spawn("a-rather-long-task-name", [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        os_name.set_value(buf);
    });
    EXPECT_EQ(os_name.get_future().get(), "a-rather-long-t");
}

TEST(Tasks, BlockingPoolRunsJobs) {
    auto f = BlockingPool::global().run([] { return 41 + 1; });
    EXPECT_EQ(f.get(), 42);
}
