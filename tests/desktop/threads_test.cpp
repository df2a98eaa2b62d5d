/*
 * Checks where the computer-use overlay is placed, how its thread body reacts to queued values,
 * and what the global stop shortcut does, with a fake app recording the shell calls. A text value
 * shows the overlay and an empty one hides it; both travel through OverlayChannel, and the body
 * ends once the senders are gone. Most overlay tests queue their values first and run the body on
 * the test thread, while one uses a real thread to watch the steps in between.
 */
#include "desktop/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/fake.hpp"

namespace vantrel::desktop {
namespace {

core::MonitorInfo monitor(double scale, std::int64_t x, std::int64_t y, std::uint32_t w,
                          std::uint32_t h) {
    core::MonitorInfo m;
    m.scale_factor = scale;
    m.work_area = {x, y, w, h};
    m.bounds = m.work_area;
    return m;
}

// The expected numbers scale a 360 by 44 overlay with a gap of 12 below it. At scale 1.5 on 1920
// by 1040 that gives 540 by 66, x = (1920 - 540) / 2 = 690 and y = 1040 - 66 - 18 = 956. The work
// area's origin is added, so a top of 40 gives 996, and an area too small for the overlay pins it
// to the area's top left corner.
TEST(Overlay, Placement) {
    struct Case {
        core::MonitorInfo m;
        OverlayPlacement want;
    };
    const Case cases[] = {
        {monitor(1.5, 0, 0, 1920, 1040), {540, 66, 690, 956}},
        {monitor(1.5, 0, 40, 1920, 1040), {540, 66, 690, 996}},
        {monitor(1.25, 0, 0, 1000, 1000), {450, 55, 275, 1000 - 55 - 15}},
        {monitor(1.0, 100, 50, 200, 30), {360, 44, 100, 50}},  // narrower and lower
        {monitor(1.0, -1920, 0, 1920, 1080), {360, 44, -1920 + 780, 1080 - 56}},
    };
    for (const auto& c : cases) {
        auto p = place_overlay(c.m);
        EXPECT_EQ(p.width, c.want.width);
        EXPECT_EQ(p.height, c.want.height);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
    }
}

// Runs the thread body on the test thread over values queued beforehand.
std::vector<std::string> run_overlay(const std::shared_ptr<shell::FakeApp>& app,
                                     const std::vector<OperatingValue>& values) {
    auto [tx, rx] = OverlayChannel::make();
    for (const auto& v : values) EXPECT_TRUE(tx.send(v));
    { auto drop = std::move(tx); }
    // The sender is already gone, so the body returns after reading the queue; with it alive this
    // call would keep waiting for another value.
    overlay_thread_body(app, std::move(rx));
    return app->calls();
}

TEST(Overlay, OnlyTheNewestWaitingValueIsApplied) {
    auto app = std::make_shared<shell::FakeApp>();
    app->set_primary_monitor(monitor(1.5, 0, 0, 1920, 1040));
    // All three values wait before the body starts, so A and the empty one are skipped and the
    // window is built once. Size and position are set before it is shown.
    auto calls = run_overlay(app, {"A", std::nullopt, "B"});
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "has_window computer-overlay", "create_window computer-overlay",
                  "primary_monitor", "set_window_size computer-overlay 540x66",
                  "set_window_position computer-overlay 690,956", "show_window computer-overlay",
                  "set_always_on_top computer-overlay", "register_shortcut Control+Alt+Escape"}));
    auto w = app->window("computer-overlay");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->options.focusable);
    EXPECT_TRUE(w->options.skip_taskbar);
    EXPECT_EQ(w->options.url, "index.html?view=computer-overlay");
}

TEST(Overlay, NoneFirstDoesNothing) {
    auto app = std::make_shared<shell::FakeApp>();
    EXPECT_TRUE(run_overlay(app, {std::nullopt, std::nullopt}).empty());
}

TEST(Overlay, ShowThenHide) {
    auto app = std::make_shared<shell::FakeApp>();
    auto [tx, rx] = OverlayChannel::make();
    std::thread t([app, rx = std::move(rx)]() mutable { overlay_thread_body(app, std::move(rx)); });
    auto wait_for = [&](auto pred) {
        for (int i = 0; i < 200 && !pred(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pred();
    };
    tx.send("A");
    // The shortcut is registered last when showing, so seeing it means A was handled. Without this
    // wait the later empty value could replace A in the queue and nothing would be shown.
    EXPECT_TRUE(wait_for([&] { return app->shortcuts().count(kStopShortcut) == 1; }));
    tx.send("B");  // another session taking over changes nothing
    tx.send(std::nullopt);
    EXPECT_TRUE(wait_for([&] { return app->shortcuts().empty(); }));
    { auto drop = std::move(tx); }
    t.join();
    auto w = app->window("computer-overlay");
    ASSERT_TRUE(w);  // hidden, never closed
    EXPECT_FALSE(w->visible);
}

TEST(Overlay, FailedCreationStillRegistersTheShortcutAndIsRetried) {
    auto app = std::make_shared<shell::FakeApp>();
    app->fail("create_window");
    ::testing::internal::CaptureStderr();
    run_overlay(app, {"A"});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("computer overlay window failed: create_window failed"), std::string::npos);
    EXPECT_EQ(app->shortcuts().count(kStopShortcut), 1u);
    app->fail("create_window", false);
    run_overlay(app, {std::string("A")});  // a fresh thread starts from "not shown"
    EXPECT_TRUE(app->window("computer-overlay"));
}

TEST(Shortcut, PressAsksComputerUseToStopOnItsOwnThread) {
    std::atomic<int> stops{0};
    std::atomic<bool> other_thread{false};
    auto main_id = std::this_thread::get_id();
    auto saved = hooks().request_computer_stop;
    hooks().request_computer_stop = [&] {
        // Written before the counter, so once the loop below sees a stop this flag is settled.
        other_thread = std::this_thread::get_id() != main_id;
        ++stops;
    };
    shell::FakeApp app;
    // The release must not count: one stop is expected from the two events.
    on_global_shortcut(app, kStopShortcut, shell::ShortcutState::released);
    on_global_shortcut(app, kStopShortcut, shell::ShortcutState::pressed);
    for (int i = 0; i < 200 && stops == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(other_thread);
    // The hook holds references to this test's locals and must not outlive them.
    hooks().request_computer_stop = saved;
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = OverlayChannel::make();
    // A copied sender shares the channel, so losing the receiver makes it fail as well.
    auto copy = tx;
    { auto gone = std::move(rx); }
    EXPECT_FALSE(copy.send("A"));
}

}  // namespace
}  // namespace vantrel::desktop
