// One Vantrel per data folder through the real `vantrel --headless`, whatever runtime folder
// its shell set up (none that can be made, a file, a fallback folder open to others, or
// another one than the first start's) and whatever became of the lock file's name: a later
// start is refused, saying where the first runs, and the first goes on as it was. A lock
// file that cannot be taken refuses every start, naming the file and the error, and two
// starts at once leave exactly one running.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/headless_driver.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kOnlyOne = "; only one Vantrel can use a data folder at a time\n";
constexpr const char* kShimFile = "libe2e_no_file_locks.so";
const std::string kLockTail =
    "; without the lock a second Vantrel could use the same data folder\n";

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The runtime folders a shell may leave a start with, each made under the private home.
struct RuntimeForm {
    const char* name;
    std::function<Env(const PrivateHome&)> env;
};

void PrintTo(const RuntimeForm& form, std::ostream* os) {
    *os << form.name;
}

Env usable(const PrivateHome&) {
    return {};  // the driver's own private runtime folder
}
Env cannot_be_made(const PrivateHome&) {
    return {{"XDG_RUNTIME_DIR", "/proc/nope"}};
}
Env a_file(const PrivateHome& home) {
    const fs::path file = home.root / "runtime-file";
    std::ofstream(file) << "not a folder";
    return {{"XDG_RUNTIME_DIR", file.string()}};
}
// No XDG_RUNTIME_DIR (su, sudo, ssh without a login session): the fallback folder in the
// temporary folder, here made open to others, so it is refused.
Env open_fallback(const PrivateHome& home) {
    const fs::path tmp = home.root / "tmp";
    const fs::path fallback = tmp / ("kr.quorvane.agent-" + std::to_string(::getuid()));
    fs::create_directories(fallback);
    fs::permissions(fallback, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    return {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp.string()}};
}

std::string form_name(const ::testing::TestParamInfo<std::pair<RuntimeForm, RuntimeForm>>& info) {
    return std::string(info.param.first.name) + "_then_" + info.param.second.name;
}

class ALaterStart : public ::testing::TestWithParam<std::pair<RuntimeForm, RuntimeForm>> {
  protected:
    PrivateHome home;
};

TEST_P(ALaterStart, IsRefusedAndTheFirstRunsOn) {
    const auto& [first_form, later_form] = GetParam();
    HeadlessApp first(home, first_form.env(home));
    ASSERT_TRUE(first.start());
    const std::string port_file = read_text(home.data_dir() / "headless-port");
    const std::string refusal = "Vantrel is already running for " + home.data_dir().string() +
                                " (process " + std::to_string(first.pid()) + ") at " +
                                first.base_url() + "/" + kOnlyOne;

    const HeadlessApp later(home, later_form.env(home));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
        auto second = later.run_another(args, 30s);
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ(second->status.code, 1) << platform::exit_text(second->status);
        EXPECT_EQ(second->err, refusal);
        EXPECT_EQ(second->out, "");
    }

    // The first one is as it was: it answers, and its port file is its own.
    EXPECT_EQ(read_text(home.data_dir() / "headless-port"), port_file);
    auto listed = first.invoke("sessions_list");
    EXPECT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(first.stop().value_or(-1), 0);
}

const RuntimeForm kUsable{"usable", usable};
const RuntimeForm kCannotBeMade{"cannot_be_made", cannot_be_made};
const RuntimeForm kAFile{"a_file", a_file};
const RuntimeForm kOpenFallback{"open_fallback", open_fallback};

INSTANTIATE_TEST_SUITE_P(RuntimeFolders, ALaterStart,
                         ::testing::Values(std::pair(kCannotBeMade, kCannotBeMade),
                                           std::pair(kAFile, kAFile),
                                           std::pair(kOpenFallback, kOpenFallback),
                                           std::pair(kUsable, kCannotBeMade),
                                           std::pair(kCannotBeMade, kUsable)),
                         form_name);

// The lock file's name can go while the first one runs: removed, or another file renamed over
// it (here one that names another live process as its holder). A later start is refused all
// the same, naming the first, with its address through its socket, or without a runtime
// folder its process alone; and the first runs on.
struct LockFileForm {
    const char* name;
    void (*apply)(const fs::path& lock);
};

void PrintTo(const LockFileForm& form, std::ostream* os) {
    *os << form.name;
}

class ALockFileGone : public ::testing::TestWithParam<LockFileForm> {
  protected:
    PrivateHome home;
};

TEST_P(ALockFileGone, StillKeepsALaterStartOff) {
    HeadlessApp first(home, {});
    ASSERT_TRUE(first.start());
    const fs::path lock = home.data_dir() / "instance.lock";
    GetParam().apply(lock);
    // What stands at the lock file's name now: a refused start leaves it as it is.
    const std::optional<std::string> left =
        fs::exists(lock) ? std::optional(read_text(lock)) : std::nullopt;
    const std::string holder = "Vantrel is already running for " + home.data_dir().string() +
                               " (process " + std::to_string(first.pid()) + ")";
    const std::pair<Env, std::string> later_starts[] = {
        {usable(home), holder + " at " + first.base_url() + "/" + kOnlyOne},
        {cannot_be_made(home), holder + kOnlyOne},
    };
    for (const auto& [env, refusal] : later_starts) {
        auto second = HeadlessApp(home, env).run_another({"--headless"}, 30s);
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ(second->status.code, 1) << platform::exit_text(second->status);
        EXPECT_EQ(second->err, refusal);
        EXPECT_EQ(second->out, "");
        EXPECT_EQ(fs::exists(lock) ? std::optional(read_text(lock)) : std::nullopt, left);
    }
    auto listed = first.invoke("sessions_list");
    EXPECT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(first.stop().value_or(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    LockFileForms, ALockFileGone,
    ::testing::Values(LockFileForm{"removed", [](const fs::path& lock) { fs::remove(lock); }},
                      LockFileForm{"replaced_by_rename",
                                   [](const fs::path& lock) {
                                       const fs::path other = lock.string() + ".new";
                                       std::ofstream(other) << "1\nwindow\n";
                                       fs::rename(other, lock);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The first's data folder is renamed while it runs, and a start on the old path runs on a
// new folder there, whose hand-over socket takes the name the first's had. A start on the
// first's folder is refused naming the first, at its own address, and leaves its lock file
// as it was; when the first ends, the second's socket stays the second's.
TEST(ARenamedDataFolder, NamesItsOwnHolder) {
    PrivateHome home;
    HeadlessApp first(home, {});
    ASSERT_TRUE(first.start());
    const fs::path moved = home.root / "moved";
    fs::rename(home.home() / ".local" / "share", moved);
    const fs::path first_dir = moved / "kr.quorvane.agent";
    const std::string note = read_text(first_dir / "instance.lock");

    HeadlessApp second(home, {});
    ASSERT_TRUE(second.start());
    const HeadlessApp on_first(home, {{"XDG_DATA_HOME", moved.string()}});
    for (int start = 0; start < 2; ++start) {
        auto refused = on_first.run_another({"--headless"}, 30s);
        ASSERT_TRUE(refused) << refused.error().message;
        EXPECT_EQ(refused->status.code, 1) << platform::exit_text(refused->status);
        EXPECT_EQ(refused->err, "Vantrel is already running for " + first_dir.string() +
                                    " (process " + std::to_string(first.pid()) + ") at " +
                                    first.base_url() + "/" + kOnlyOne);
    }
    EXPECT_EQ(read_text(first_dir / "instance.lock"), note);

    EXPECT_EQ(first.stop().value_or(-1), 0);
    std::vector<fs::path> sockets;
    for (const auto& entry : fs::directory_iterator(home.runtime() / "kr.quorvane.agent"))
        if (entry.is_socket()) sockets.push_back(entry.path());
    EXPECT_EQ(sockets.size(), 1u);
    auto refused = second.run_another({"--headless"}, 30s);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->err, "Vantrel is already running for " + home.data_dir().string() +
                                " (process " + std::to_string(second.pid()) + ") at " +
                                second.base_url() + "/" + kOnlyOne);
    auto listed = second.invoke("sessions_list");
    EXPECT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(second.stop().value_or(-1), 0);
}

// A start whose lock cannot be taken ends at once, before it makes or opens anything of the
// data folder, and so does every start after it.
class ALockThatCannotBeTaken : public ::testing::Test {
  protected:
    void expect_refused(const HeadlessApp& app, const std::string& error) {
        const fs::path lock = home.data_dir() / "instance.lock";
        for (int start = 0; start < 2; ++start) {
            auto got = app.run_another({"--headless"}, 30s);
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(got->status.code, 1) << platform::exit_text(got->status);
            EXPECT_EQ(got->err, "Vantrel cannot start: the lock file " + lock.string() +
                                    " cannot be " + error + kLockTail);
            EXPECT_EQ(got->out, "");
        }
        EXPECT_FALSE(fs::exists(home.data_dir() / "agent.db"));
    }

    PrivateHome home;
};

TEST_F(ALockThatCannotBeTaken, AFolderInItsPlace) {
    fs::create_directories(home.data_dir() / "instance.lock");
    expect_refused(HeadlessApp(home, {}), "opened (Is a directory)");
}

// A data folder on a file system mounted read-only, in a mount namespace of the start's own.
TEST_F(ALockThatCannotBeTaken, AReadOnlyDataFolder) {
    fs::create_directories(home.data_dir());
    std::vector<std::string> unshare = {"unshare", ::geteuid() == 0 ? "-m" : "-rm"};
    if (std::system((unshare[0] + " " + unshare[1] + " true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this machine lets no process make a mount namespace (unshare "
                     << unshare[1] << ")";
    HeadlessApp app(home, {});
    unshare.insert(unshare.end(), {"sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                   home.data_dir().string()});
    app.launch_through(unshare);
    expect_refused(app, "opened (Read-only file system)");
}

// A file system that keeps no file locks (a network file system without its lock service)
// answers flock() with ENOLCK: played by a preloaded library that answers every flock() so.
TEST_F(ALockThatCannotBeTaken, AFileSystemWithoutLocks) {
    // Beside this test program in the build, unless named.
    const char* named = std::getenv("VANTREL_NO_LOCKS_SHIM");
    const fs::path shim =
        named ? fs::path(named) : fs::read_symlink("/proc/self/exe").parent_path() / kShimFile;
    if (!fs::exists(shim))
        GTEST_SKIP() << shim << " is missing: build the e2e_no_file_locks target, or set "
                     << "VANTREL_NO_LOCKS_SHIM to that library";
    // An AddressSanitizer build wants its runtime first among the preloaded libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    expect_refused(
        HeadlessApp(home, {{"LD_PRELOAD", shim.string()}, {"ASAN_OPTIONS", asan_options}}),
        "locked (No locks available); the data folder's file system keeps no file locks");
}

// Two starts at once (spawned back to back, well within 10 ms of each other): one runs, the
// other ends at once with exit 1 and the refusal naming the one that runs.
class TwoStartsAtOnce : public ::testing::TestWithParam<RuntimeForm> {};

TEST_P(TwoStartsAtOnce, LeaveExactlyOneRunning) {
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        PrivateHome home;
        const HeadlessApp app(home, GetParam().env(home));
        std::vector<platform::Process> starts;
        for (int i = 0; i < 2; ++i) {
            auto p = app.launch_another({"--headless"});
            ASSERT_TRUE(p) << p.error().message;
            starts.push_back(std::move(*p));
        }
        // A refused start ends its output without a ready line; the running one prints it.
        std::vector<int> running;
        std::vector<int> ended;
        for (int i = 0; i < 2; ++i) {
            for (;;) {
                auto line = starts[i].read_line(platform::OutStream::out, rt::after(30s));
                ASSERT_TRUE(line) << line.error().message;
                if (!line->has_value()) {
                    ended.push_back(i);
                    break;
                }
                if ((*line)->starts_with("Vantrel is running at ")) {
                    running.push_back(i);
                    break;
                }
            }
        }
        ASSERT_EQ(running.size(), 1u) << "round " << round;
        ASSERT_EQ(ended.size(), 1u) << "round " << round;
        auto& winner = starts[running[0]];
        auto refused = starts[ended[0]].collect(rt::after(30s));
        ASSERT_TRUE(refused) << refused.error().message;
        EXPECT_EQ(refused->status.code, 1) << platform::exit_text(refused->status);
        const std::string head = "Vantrel is already running for " + home.data_dir().string() +
                                 " (process " + std::to_string(winner.pid()) + ")";
        EXPECT_TRUE(refused->err.starts_with(head) && refused->err.ends_with(kOnlyOne))
            << refused->err;
        ASSERT_TRUE(winner.try_wait() == std::nullopt) << "the running one ended";
        ASSERT_TRUE(winner.signal(SIGINT));
        auto status = winner.wait(rt::after(20s));
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(status->code, 0) << platform::exit_text(*status);
    }
}

INSTANTIATE_TEST_SUITE_P(RuntimeFolders, TwoStartsAtOnce,
                         ::testing::Values(kUsable, kCannotBeMade, kOpenFallback),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::e2e
