/*
 * Checks that notify returns false within five seconds when the environment names neither a
 * session bus nor a display.
 */
#include "platform/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace vantrel::platform;

TEST(Notify, NoSessionBusIsNotAnError) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(notify({"Run finished", "All steps done", ""}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
