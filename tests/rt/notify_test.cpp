#include "rt/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rt/task.hpp"

using namespace vantrel::rt;
using namespace std::chrono_literals;

TEST(Notify, KeptPermitIsOneAndEndsTheNextWait) {
    Notify n;
    CancelToken t;
    n.notify_one();
    n.notify_one();
    EXPECT_EQ(n.wait(t, never()), Notify::Woke::Notified);
    EXPECT_EQ(n.wait(t, Clock::now()), Notify::Woke::Deadline);
}

TEST(Notify, WakesAWaiterAndEndsOnCancel) {
    Notify n;
    CancelToken t;
    std::thread other([&] { n.notify_one(); });
    EXPECT_EQ(n.wait(t, never()), Notify::Woke::Notified);
    other.join();
    std::thread canceller([&] { t.cancel(); });
    EXPECT_EQ(n.wait(t, never()), Notify::Woke::Cancelled);
    canceller.join();
}
