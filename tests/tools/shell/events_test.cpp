// The window hears of background processes through "bg-processes-changed", and the exit
// clean-up stops them all: in-process, through setup and the fake window shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/hooks.hpp"
#include "desktop/setup.hpp"
#include "platform/process.hpp"
#include "shell/fake.hpp"
#include "tools/shell/background.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::tools::shell {
namespace {

namespace fs = std::filesystem;
using testing::alive_of;
using testing::eventually;
using testing::pids_with_cmdline;

bool process_ended(const std::string& id) {
    auto list = nlohmann::json::parse(bg_list_text());
    for (const auto& p : list)
        if (p["id"] == id) return !p["running"].get<bool>();
    return false;
}

// The window of this program. Setup fills the process-wide slot of the change notice once,
// as the program does at its start, so each run of the test (--gtest_repeat) goes on with the
// window that the first one set up.
struct SetUpWindow {
    fs::path dir = fs::temp_directory_path() / ("vantrel-bg-events-" + std::to_string(getpid()));
    std::shared_ptr<vantrel::shell::FakeApp> app = std::make_shared<vantrel::shell::FakeApp>();
    Status ready;
};
SetUpWindow& set_up_window() {
    static SetUpWindow* window = [] {
        auto* w = new SetUpWindow;  // kept to the end, as the program keeps its window
        fs::remove_all(w->dir);
        w->ready = desktop::setup(*w->app, desktop::SetupOptions{w->dir});
        return w;
    }();
    return *window;
}

TEST(BackgroundEvents, FollowStartsEndsAndDismissalsAndExitStopsAll) {
    auto& window = set_up_window();
    ASSERT_TRUE(window.ready) << window.ready.error().message;
    const fs::path& dir = window.dir;
    fs::create_directories(dir);
    const auto& app = window.app;
    // The events of this run: those of the runs before it are left out.
    auto count_changes = [&] {
        int n = 0;
        for (const auto& [name, payload] : app->events())
            if (name == "bg-processes-changed") {
                EXPECT_EQ(payload, "null");
                ++n;
            }
        return n;
    };
    const int before = count_changes();
    auto changes = [&] { return count_changes() - before; };

    auto gated =
        start_background_shell("until [ -e go ]; do sleep 0.02; done; echo unread", dir, "s1");
    ASSERT_TRUE(gated) << gated.error();
    EXPECT_TRUE(eventually([&] { return changes() == 1; }));
    // Reads and lists say nothing.
    shell_output(*gated, false);
    list_background_processes();
    (void)bg_output(*gated);
    bg_list_text();
    EXPECT_EQ(changes(), 1);
    std::ofstream(dir / "go") << "";
    EXPECT_TRUE(eventually([&] { return process_ended(*gated); }));
    // Its end: the notice follows the list's change.
    EXPECT_TRUE(eventually([&] { return changes() >= 2; }));
    EXPECT_EQ(changes(), 2);

    auto sleeper = start_background_shell("sleep 300", dir, "s1");
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(changes(), 3);
    EXPECT_FALSE(bg_dismiss(*sleeper));  // still running: refused, no event
    EXPECT_FALSE(shell_kill(*sleeper).is_error);
    EXPECT_TRUE(eventually([&] { return process_ended(*sleeper); }));
    // The end, not the kill itself.
    EXPECT_TRUE(eventually([&] { return changes() >= 4; }));
    EXPECT_EQ(changes(), 4);

    EXPECT_TRUE(bg_dismiss(*gated));
    EXPECT_EQ(changes(), 5);

    // Exit: every tree stopped through its handle, all waited for within one limit.
    const std::string daemon = testing::own_sleep(340), job = testing::own_sleep(341);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(start_background_shell("setsid " + daemon + " & " + job, dir, "s2"));
    ASSERT_TRUE(eventually([&] { return testing::each_running({daemon, job}, 3); }));
    auto tree = pids_with_cmdline(daemon);  // with the bash that runs both
    for (pid_t p : pids_with_cmdline(job, true)) tree.push_back(p);
    const auto at = std::chrono::steady_clock::now();
    desktop::hooks().on_exit(*app);
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::milliseconds(3500));
    platform::allow_spawn_after_exit_sweep();  // the other tests of this program go on
    // SIGKILL went to every member; each dies as soon as the kernel gets to it.
    EXPECT_TRUE(eventually([&] { return alive_of(tree).empty(); }, std::chrono::seconds(1)))
        << alive_of(tree).size() << " left";
    // The window heard of the three starts and the three ends.
    EXPECT_TRUE(eventually([&] { return changes() >= 11; }));
    EXPECT_EQ(changes(), 11);

    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel::tools::shell
