// The desktop threads around computer use on a real display (with_display.sh): the
// overlay and the stop shortcut follow the operating conversation through the control
// listener, the shortcut's keys are the user's input while the watch runs, and a press
// of the shortcut while an approval is open is a stop request. The window shell is the
// recording fake; the X server, the watcher and the back end are real.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "computer/apps.hpp"
#include "computer/backend.hpp"
#include "computer/state.hpp"
#include "desktop/threads.hpp"
#include "shell/fake.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vantrel::desktop {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F ok, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ok();
}

void press_stop_keys() {
    Display* d = XOpenDisplay(nullptr);
    const KeySym keys[] = {XK_Control_L, XK_Alt_L, XK_Escape};
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(d, XKeysymToKeycode(d, keys[i]), False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

TEST(OverlayOnDesktop, FollowsOperatingAndTheShortcutStops) {
    computer::install_x11_backend();
    auto app = std::make_shared<shell::FakeApp>();
    core::MonitorInfo m;
    m.scale_factor = 1;
    m.work_area = m.bounds = {0, 0, 1920, 1080};
    app->set_primary_monitor(m);
    start_computer_overlay_thread(app);

    std::mutex mu;
    std::vector<bool> calls;
    auto handler = std::make_shared<const std::function<void(bool)>>([&](bool b) {
        std::lock_guard lock(mu);
        calls.push_back(b);
    });
    auto seen = [&] {
        std::lock_guard lock(mu);
        return calls;
    };
    auto b = computer::backend();
    auto shown = [&] {
        auto w = app->window(shell::kOverlayWindow);
        return w && w->visible && app->shortcuts().count(kStopShortcut) == 1;
    };

    ASSERT_TRUE(b->begin_operating("ov", handler));
    ASSERT_TRUE(eventually(shown));
    auto w = app->window(shell::kOverlayWindow);
    ASSERT_TRUE(w->rect);
    EXPECT_EQ(w->rect->width, 360u);
    EXPECT_EQ(w->rect->height, 44u);
    // The shortcut's first key is already the user's: the handler hears false, and the
    // stop request of the press itself finds the flag set.
    press_stop_keys();
    ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
    on_global_shortcut(*app, kStopShortcut, shell::ShortcutState::pressed);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen(), (std::vector<bool>{false}));

    b->end_operating("ov");
    EXPECT_TRUE(eventually([&] {
        auto w2 = app->window(shell::kOverlayWindow);
        return w2 && !w2->visible && app->shortcuts().empty();
    }));

    // While an approval is open the keys stop nothing; the shortcut still stops.
    {
        std::lock_guard lock(mu);
        calls.clear();
    }
    ASSERT_TRUE(b->begin_operating("ov", handler));
    ASSERT_TRUE(eventually(shown));
    b->set_watch_paused("ov", true);
    press_stop_keys();
    on_global_shortcut(*app, kStopShortcut, shell::ShortcutState::pressed);
    ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen(), (std::vector<bool>{true}));
    b->end_operating("ov");
    EXPECT_TRUE(eventually([&] { return app->shortcuts().empty(); }));
}

}  // namespace
}  // namespace vantrel::desktop
