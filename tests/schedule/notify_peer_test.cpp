// A scheduled run's answer reaches the desktop's notification service through libnotify
// (our notification service on the private session bus of dbus-run-session).
#include <gtest/gtest.h>

#include <cstdlib>

#include "peers/notification_service.hpp"
#include "schedule/schedule_fixture.hpp"
#include "schedule/schedule_runs.hpp"

namespace vantrel::schedule {
namespace {

TEST(ScheduleNotification, TitleAndBodyOfARun) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    peers::NotificationService service;
    ASSERT_TRUE(service.owned());

    testing::ScheduleCore c;
    c.save(testing::daily("s", "Due daily"));
    c.answer = [](const run::RunMessageRequest&) {
        return Result<std::string>(std::string(250, 'z') + " and the rest");
    };
    auto ports = c.ports();
    ports.notify = schedule_ports().notify;  // the real one
    (void)run_schedule_job(c.fx.core, "s", ports);
    ASSERT_EQ(service.seen().size(), 1u);
    EXPECT_EQ(service.seen()[0], "Vantrel|Due daily|" + std::string(240, 'z') + "|");

    c.answer = [](const run::RunMessageRequest&) {
        return Result<std::string>(fail(
            AppError::make("NO_ENGINE_READY", "None of this agent's engines could answer", 409)));
    };
    (void)run_schedule_job(c.fx.core, "s", ports);
    ASSERT_EQ(service.seen().size(), 2u);
    EXPECT_EQ(service.seen()[1], "Vantrel|Due daily|None of this agent's engines could answer|");
}

}  // namespace
}  // namespace vantrel::schedule
