#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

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

TEST(SingleInstance, ALaterStartLearnsWhereTheHolderRunsAndTheHolderOfIt) {
    auto data = temp_dir("instance-data");
    // A runtime folder deeper than a socket address can name.
    auto run = temp_dir("instance-run") / std::string(100, 'r');
    fs::create_directories(run);
    auto first = acquire_instance(data, run, true, {"vantrel"}, "/one");
    ASSERT_TRUE(first && first->lock && !first->running);

    // Shared with the holder's listener, a detached thread that may still write it when the
    // test ends.
    struct Seen {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> args;  // guarded by mu
        std::string cwd;                // guarded by mu
    };
    auto seen = std::make_shared<Seen>();
    first->lock->listen([seen](std::vector<std::string> args, std::string cwd) {
        std::lock_guard lock(seen->mu);
        seen->args = std::move(args);
        seen->cwd = std::move(cwd);
        seen->cv.notify_all();
    });
    auto second = acquire_instance(data, run, true, {"vantrel", "--x"}, "/two");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(second->lock);
    ASSERT_TRUE(second->running);
    EXPECT_TRUE(second->running->answered);
    EXPECT_EQ(second->running->window, true);
    EXPECT_EQ(second->running->pid, ::getpid());
    EXPECT_FALSE(second->running->address);
    {
        std::unique_lock lock(seen->mu);
        ASSERT_TRUE(
            seen->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !seen->cwd.empty(); }));
        EXPECT_EQ(seen->args, (std::vector<std::string>{"vantrel", "--x"}));
        EXPECT_EQ(seen->cwd, "/two");
    }

    // A later start without a runtime folder of its own, or with another one, reaches the
    // holder through the socket its lock file names.
    auto elsewhere_run = temp_dir("instance-run-other");
    for (const std::optional<fs::path>& own :
         {std::optional<fs::path>(), std::optional(elsewhere_run)}) {
        auto later = acquire_instance(data, own, false, {"vantrel"}, "/three");
        ASSERT_TRUE(later && later->running) << (own ? own->string() : "no runtime folder");
        EXPECT_TRUE(later->running->answered);
        EXPECT_EQ(later->running->window, true);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere_run));

    // A headless holder gives its page's address once it has one.
    first->lock->set_address("http://127.0.0.1:4321/");
    auto fourth = acquire_instance(data, run, false, {"vantrel"}, "/four");
    ASSERT_TRUE(fourth && fourth->running);
    EXPECT_EQ(fourth->running->window, false);
    EXPECT_EQ(fourth->running->address, "http://127.0.0.1:4321/");

    // Another data folder has a holder of its own, beside the first.
    auto other = temp_dir("instance-other");
    auto elsewhere = acquire_instance(other, run, false, {"vantrel"}, "/five");
    ASSERT_TRUE(elsewhere && elsewhere->lock);

    // Once the holder is gone the next start holds the folder, whatever its socket left.
    std::vector<fs::path> sockets;
    for (const auto& entry : fs::directory_iterator(run)) sockets.push_back(entry.path());
    first->lock.reset();
    elsewhere->lock.reset();
    for (const auto& socket : sockets) std::ofstream(socket) << "";
    auto next = acquire_instance(data, run, true, {"vantrel"}, "/six");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE(next->lock);
    EXPECT_FALSE(next->running);
    fs::remove_all(data);
    fs::remove_all(run.parent_path());
    fs::remove_all(elsewhere_run);
    fs::remove_all(other);
}

// Without a runtime folder there is no socket, and the folder is the holder's all the same:
// a later start is refused, naming the holder and its address from the lock file. What a
// holder that ended without clearing the file left there is never told.
TEST(SingleInstance, WithoutARuntimeFolderTheLockFileSaysWhoHoldsTheFolder) {
    auto data = temp_dir("bare-data");
    std::ofstream(data / "instance.lock") << "999999999\nheadless\naddress http://127.0.0.1:1/\n";
    auto first = acquire_instance(data, std::nullopt, false, {"vantrel"}, "/one");
    ASSERT_TRUE(first && first->lock) << (first ? "" : first.error().message);
    auto second = acquire_instance(data, std::nullopt, false, {"vantrel"}, "/two");
    ASSERT_TRUE(second && second->running);
    EXPECT_FALSE(second->lock);
    EXPECT_FALSE(second->running->answered);
    EXPECT_EQ(second->running->pid, ::getpid());
    EXPECT_EQ(second->running->window, false);
    EXPECT_FALSE(second->running->address);

    first->lock->set_address("http://127.0.0.1:4321/");
    auto run = temp_dir("bare-run");
    auto third = acquire_instance(data, run, true, {"vantrel"}, "/three");
    ASSERT_TRUE(third && third->running);
    EXPECT_FALSE(third->running->answered);
    EXPECT_EQ(third->running->address, "http://127.0.0.1:4321/");
    EXPECT_TRUE(fs::is_empty(run));
    fs::remove_all(data);
    fs::remove_all(run);
}

// A holder that never answers (still starting, or hung) keeps the folder all the same; the
// later start names its process from the lock file.
TEST(SingleInstance, AHolderThatDoesNotAnswerStillHoldsTheFolder) {
    auto data = temp_dir("silent-data");
    auto run = temp_dir("silent-run");
    auto first = acquire_instance(data, run, true, {"vantrel"}, "/one");
    ASSERT_TRUE(first && first->lock);
    auto second = acquire_instance(data, run, true, {"vantrel"}, "/two");
    ASSERT_TRUE(second && second->running);
    EXPECT_FALSE(second->lock);
    EXPECT_FALSE(second->running->answered);
    EXPECT_EQ(second->running->pid, ::getpid());
    fs::remove_all(data);
    fs::remove_all(run);
}

// A lock file that cannot be opened refuses every start, naming the file and the error.
TEST(SingleInstance, ALockFileThatCannotBeOpenedRefusesTheStart) {
    auto root = temp_dir("unlockable");
    fs::create_directories(root / "folder" / "instance.lock");
    std::ofstream(root / "file") << "";
    const std::pair<fs::path, const char*> cases[] = {
        {root / "folder", "Is a directory"},
        {root / "file", "Not a directory"},
    };
    for (const auto& [data, error] : cases) {
        for (int start = 0; start < 2; ++start) {
            auto got = acquire_instance(data, root, false, {"vantrel"}, "/");
            ASSERT_FALSE(got) << data;
            EXPECT_EQ(got.error().message,
                      "Vantrel cannot start: the lock file " + (data / "instance.lock").string() +
                          " cannot be opened (" + error +
                          "); without the lock a second Vantrel could use the same data folder");
        }
    }
    fs::remove_all(root);
}

TEST(SingleInstance, TheLaterStartEndsOrIsRefusedSayingWhereTheHolderRuns) {
    const std::string tail = "; only one Vantrel can use a data folder at a time\n";
    auto holder = [](long pid, bool answered, std::optional<bool> window, const char* address) {
        RunningInstance r;
        r.pid = pid;
        r.answered = answered;
        r.window = window;
        if (address) r.address = address;
        return r;
    };
    struct Case {
        RunningInstance running;
        bool window;
        int code;
        std::string said;
    };
    const Case cases[] = {
        {holder(7, true, true, nullptr), true, 0, ""},
        {holder(7, true, true, nullptr), false, 1,
         "Vantrel is already running for /d (process 7) in a window" + tail},
        // Not told of this start, a window cannot come forward.
        {holder(7, false, true, nullptr), true, 1,
         "Vantrel is already running for /d (process 7) in a window" + tail},
        {holder(7, true, false, "http://127.0.0.1:9/"), true, 1,
         "Vantrel is already running for /d (process 7) at http://127.0.0.1:9/" + tail},
        {holder(7, false, false, "http://127.0.0.1:9/"), false, 1,
         "Vantrel is already running for /d (process 7) at http://127.0.0.1:9/" + tail},
        {holder(7, true, false, nullptr), false, 1,
         "Vantrel is already running for /d (process 7) without a window" + tail},
        {holder(0, false, std::nullopt, nullptr), true, 1,
         "Vantrel is already running for /d" + tail},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(end_second_start(c.running, "/d", c.window, err), c.code) << c.said;
        EXPECT_EQ(err.str(), c.said);
    }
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
