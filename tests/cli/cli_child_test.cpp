// One CLI child from start to end with real bash process trees: a child that gave its answer
// and runs on (handed over, or ended), Stop once the answer is in, and output that cannot
// be read while the child goes on writing or waiting.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "cli/child.hpp"
#include "tools/shell/proc_check.hpp"
#include "util/random.hpp"

namespace vantrel::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t read_pid(const fs::path& p) {
    pid_t pid = 0;
    std::ifstream(p) >> pid;
    return pid;
}

class CliChild : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("cli-child-" + util::uuid_v4());
    fs::path pidfile = dir / "task.pid";
    core::ToolContext ctx;
    std::mutex mu;
    std::vector<LeftRunningChild> adopted;  // guarded by mu
    std::vector<std::string> seen;          // lines handed to the reader

    void SetUp() override {
        fs::create_directories(dir);
        ctx.session_id = "s1";
        ctx.workdir = dir;
        install_left_running_adopter([this](LeftRunningChild c) {
            std::lock_guard lock(mu);
            adopted.push_back(std::move(c));
        });
    }
    void TearDown() override {
        install_left_running_adopter({});
        for (auto& c : adopted) c.process.kill_tree();
        if (pid_t task = read_pid(pidfile); task > 0) ::kill(task, SIGKILL);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // bash -c `script`; the line "answer" is the turn's answer.
    Result<ChildEnd> run(const std::string& script,
                         std::function<void(std::string_view)> also = {}) {
        platform::ProcessSpec spec;
        spec.argv = {"bash", "-c", script};
        spec.stdin_io = platform::Io::pipe;
        CliChildOptions options;
        options.display = "Test CLI";
        options.left_running_name = [] { return std::string("Test CLI: its task"); };
        return run_cli_child(std::move(spec), "", ctx, options, [&](std::string_view line) {
            seen.emplace_back(line);
            if (also) also(line);
            return line == "answer" ? LineVerdict::answered : LineVerdict::read_on;
        });
    }
    // A task in a session of its own, as the CLIs start their background commands.
    std::string task() const {
        return "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > " + pidfile.string() + "; ";
    }
};

TEST_F(CliChild, AChildThatRunsOnAfterItsAnswerIsHandedOver) {
    const auto started = Clock::now();
    // It writes to its error stream once it has been handed over (the test says "go").
    const fs::path go = dir / "go";
    auto end = run(task() + "echo answer; echo after; while [ ! -e " + go.string() +
                   " ]; do sleep 0.05; done; echo oops >&2; exec sleep 300");
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_LT(Clock::now() - started, 10s);  // not the 300 s its task runs
    EXPECT_TRUE(end->left_running);
    // Lines that came within the grace were still read.
    EXPECT_EQ(seen, (std::vector<std::string>{"answer", "after"}));

    std::lock_guard lock(mu);
    ASSERT_EQ(adopted.size(), 1u);
    LeftRunningChild& c = adopted[0];
    EXPECT_EQ(c.name, "Test CLI: its task");
    EXPECT_EQ(c.session_id, "s1");
    EXPECT_EQ(c.cwd, dir);
    EXPECT_TRUE(c.out.has_value());
    // The error stream comes along: what the child writes to it now is there to read.
    ASSERT_TRUE(c.err.has_value());
    std::ofstream(go).put('\n');
    char buf[64];
    std::string err;
    while (err.find('\n') == std::string::npos) {
        auto n = c.err->read(buf, sizeof buf, rt::after(10s));
        ASSERT_TRUE(n && *n > 0);
        err.append(buf, *n);
    }
    EXPECT_EQ(err, "oops\n");
    const pid_t task_pid = read_pid(pidfile);
    ASSERT_TRUE(vantrel::testing::process_alive(task_pid));
    ASSERT_TRUE(vantrel::testing::process_alive(c.process.pid()));
    c.process.kill_tree();
    EXPECT_TRUE(
        vantrel::testing::eventually([&] { return !vantrel::testing::process_alive(task_pid); }));
}

TEST_F(CliChild, AChildThatEndsWithinTheGraceEndsAsUsual) {
    auto end = run("echo answer; echo second; echo late >&2; exit 3");
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_FALSE(end->left_running);
    EXPECT_EQ(end->status.code, 3);
    EXPECT_EQ(end->error_text, "late\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"answer", "second"}));
    std::lock_guard lock(mu);
    EXPECT_TRUE(adopted.empty());
}

TEST_F(CliChild, WithoutAnAdopterTheTreeThatRunsOnEnds) {
    install_left_running_adopter({});
    auto end = run(task() + "echo answer; exec sleep 300");
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_TRUE(end->left_running);
    const pid_t task_pid = read_pid(pidfile);
    EXPECT_TRUE(
        vantrel::testing::eventually([&] { return !vantrel::testing::process_alive(task_pid); }));
}

TEST_F(CliChild, StopOnceTheAnswerIsInKeepsItAndEndsTheTree) {
    auto end = run(task() + "echo answer; exec sleep 300", [&](std::string_view line) {
        if (line == "answer") ctx.cancel.cancel();
    });
    ASSERT_TRUE(end) << end.error().code;
    EXPECT_FALSE(end->left_running);
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(adopted.empty());
    }
    const pid_t task_pid = read_pid(pidfile);
    EXPECT_TRUE(
        vantrel::testing::eventually([&] { return !vantrel::testing::process_alive(task_pid); }));

    // Before the answer, Stop is the run's end.
    ctx.cancel = rt::CancelToken();
    seen.clear();
    auto stopped =
        run("echo working; exec sleep 300", [&](std::string_view) { ctx.cancel.cancel(); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, "CANCELLED");
}

// After a line that is not UTF-8 nothing more is read as lines, and the child neither
// blocks on its output nor keeps the turn waiting.
TEST_F(CliChild, AnUnreadableLineEndsTheReadingAndTheWait) {
    const struct Case {
        const char* what;
        std::string script;
        std::optional<int> code;  // none: ended by a signal
    } cases[] = {
        {"exits by itself", "printf 'before\\n\\xff\\xfe\\n'; echo after; exit 0", 0},
        {"keeps writing", "printf 'before\\n\\xff\\n'; while :; do echo more; done", std::nullopt},
        {"waits silently", "printf 'before\\n\\xff\\n'; " + task() + "exec sleep 300",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        std::error_code ec;
        fs::remove(pidfile, ec);
        auto running = std::async(std::launch::async, [&] { return run(c.script); });
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
        auto end = running.get();
        ASSERT_TRUE(end) << end.error().message;
        EXPECT_EQ(seen, std::vector<std::string>{"before"});
        EXPECT_FALSE(end->left_running);
        EXPECT_EQ(end->status.code, c.code);
        if (pid_t task_pid = read_pid(pidfile); task_pid > 0) {
            EXPECT_TRUE(vantrel::testing::eventually(
                [&] { return !vantrel::testing::process_alive(task_pid); }));
        }
    }
}

}  // namespace
}  // namespace vantrel::cli
