#include "desktop/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/settings.hpp"
#include "desktop/setup.hpp"
#include "desktop/startup.hpp"
#include "rt/task_group.hpp"
#include "shell/fake.hpp"

namespace vantrel::desktop {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<shell::FakeApp> make_app() {
    shell::Builder b;
    b.on_window_event(on_window_event).single_instance(on_second_instance);
    shell::Context ctx;
    ctx.windows.push_back(shell::main_window_options());
    core::WindowOptions other;
    other.label = "other";
    ctx.windows.push_back(other);
    return std::make_shared<shell::FakeApp>(std::move(b), ctx);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vantrel-window-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        app = make_app();
        // The page's first answer: the background work setup hands over starts at once.
        start_gate().open();
    }
    void TearDown() override {
        // The start-up tasks setup began end before the folder goes and, at the last test,
        // before the process's statics do, as the exit clean-up waits for them.
        EXPECT_EQ(startup_tasks().wait_for(std::chrono::seconds(30)), 0);
        app->manage_core(nullptr);  // Core and the handle refer to each other
        fs::remove_all(dir);
    }
    void with_core(bool close_to_tray) {
        ASSERT_TRUE(setup(*app, SetupOptions{dir}));
        core::AppConfig cfg;
        cfg.close_to_tray = close_to_tray;
        ASSERT_TRUE(core::save_settings(*app->core(), cfg));
    }
    fs::path dir;
    std::shared_ptr<shell::FakeApp> app;
};

TEST_F(WindowTest, CloseBeforeSetupCloses) {
    EXPECT_TRUE(app->request_close("main"));
    EXPECT_FALSE(app->window("main"));
}

TEST_F(WindowTest, CloseToTrayHidesEveryWindow) {
    with_core(true);
    for (const char* label : {"main", "other"}) {
        EXPECT_FALSE(app->request_close(label)) << label;
        ASSERT_TRUE(app->window(label)) << label;
        EXPECT_FALSE(app->window(label)->visible) << label;
    }
    app->tray_click("show");
    EXPECT_TRUE(app->window("main")->visible);
    EXPECT_TRUE(app->window("main")->focused);
    EXPECT_FALSE(app->window("other")->visible);
}

TEST_F(WindowTest, CloseToTrayWithNoTrayShownMinimises) {
    with_core(true);
    app->set_tray_host(false);
    EXPECT_FALSE(app->request_close("main"));
    ASSERT_TRUE(app->window("main"));
    EXPECT_TRUE(app->window("main")->visible);  // still in the task bar
    EXPECT_TRUE(app->window("main")->minimized);
    app->second_instance();
    EXPECT_FALSE(app->window("main")->minimized);
    EXPECT_TRUE(app->window("main")->focused);
}

TEST_F(WindowTest, CloseWithoutTrayCloses) {
    with_core(false);
    EXPECT_TRUE(app->request_close("main"));
    EXPECT_FALSE(app->window("main"));
}

TEST_F(WindowTest, SecondStartBringsTheMainWindowForward) {
    ASSERT_TRUE(app->hide_window("main"));
    app->fail("unminimize_window");  // one failing step does not stop the next
    app->second_instance({"--whatever"}, "/somewhere");
    auto w = app->window("main");
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    auto calls = app->calls();
    std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"has_window main", "show_window main",
                                              "unminimize_window main", "focus_window main"}));
}

TEST_F(WindowTest, TrayItems) {
    app->tray_click("nothing");
    on_tray_menu_event(*app, "nothing");
    EXPECT_FALSE(app->exit_code());
    on_tray_menu_event(*app, "quit");
    EXPECT_EQ(app->exit_code(), 0);
    auto lonely = std::make_shared<shell::FakeApp>();
    show_main_window(*lonely);  // no main window: nothing
    EXPECT_EQ(lonely->calls(), (std::vector<std::string>{"has_window main"}));
}

}  // namespace
}  // namespace vantrel::desktop
