#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "shell/headless.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_state.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir(const char* name) {
    fs::path d = fs::temp_directory_path() /
                 ("vantrel-" + std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all);
    return d;
}

TEST(WindowState, RoundTripAndDamagedFiles) {
    auto dir = temp_dir("winstate");
    auto file = dir / "sub" / "window-state.json";
    EXPECT_TRUE(load_window_states(file).empty());
    WindowStates s{{"main", {10, -20, 1400, 900, false}}, {"x", {0, 0, 5, 6, true}}};
    ASSERT_TRUE(save_window_states(file, s));
    EXPECT_EQ(load_window_states(file), s);
    EXPECT_FALSE(fs::exists(dir / "sub" / "window-state.json.tmp"));

    const std::pair<const char*, std::size_t> damaged[] = {
        {"{\"main\": {\"x\": 1, \"y\": 2, \"width\": 3", 0},  // cut short
        {"[1,2]", 0},
        {R"({"main": {"x": "1", "y": 2, "width": 3, "height": 4}, "b": 5,
             "ok": {"x": 1, "y": 2, "width": 3, "height": 4}})",
         1},
        {R"({"zero": {"x": 1, "y": 2, "width": 0, "height": 4}})", 0},
    };
    for (auto [text, count] : damaged) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(load_window_states(file).size(), count) << text;
    }
    fs::remove_all(dir);
}

TEST(SingleInstance, SecondStartHandsOverItsArguments) {
    auto dir = temp_dir("instance");
    auto first = acquire_instance(dir, {"vantrel"}, "/one");
    ASSERT_TRUE(first && first->lock && !first->handed_over);

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> got_args;
    std::string got_cwd;
    first->lock->listen([&](std::vector<std::string> args, std::string cwd) {
        std::lock_guard lock(mu);
        got_args = std::move(args);
        got_cwd = std::move(cwd);
        cv.notify_all();
    });
    auto second = acquire_instance(dir, {"vantrel", "--x"}, "/two");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->lock);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got_cwd.empty(); }));
    EXPECT_EQ(got_args, (std::vector<std::string>{"vantrel", "--x"}));
    EXPECT_EQ(got_cwd, "/two");
    lock.unlock();

    // Once the first instance is gone, the next start is the first again, even with the
    // old socket file left behind.
    first->lock.reset();
    std::ofstream(dir / "instance.sock") << "";
    auto third = acquire_instance(dir, {"vantrel"}, "/three");
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_TRUE(third->lock);
    fs::remove_all(dir);
}

TEST(Headless, StartupScriptGoesFirstInHead) {
    const std::pair<const char*, const char*> cases[] = {
        {"<html><head><title>x</title></head></html>",
         "<html><head><script src=\"/__shell/init.js\"></script><title>x</title></head></html>"},
        {"<HTML><HEAD lang=\"en\"><meta></HEAD>",
         "<HTML><HEAD lang=\"en\"><script src=\"/__shell/init.js\"></script><meta></HEAD>"},
        {"<html><header></header><head></head>",
         "<html><header></header><head><script src=\"/__shell/init.js\"></script></head>"},
        {"<p>no head</p>", "<script src=\"/__shell/init.js\"></script><p>no head</p>"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(insert_init_script(in), out) << in;
    EXPECT_EQ(ready_line(4321, "tok"), "Vantrel is running at http://127.0.0.1:4321/?launch=tok");
}

}  // namespace
}  // namespace vantrel::shell
