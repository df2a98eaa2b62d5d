// The foreground "shell" tool through tool_runner, against real bash process trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "tools/runner/tool_runner_client.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

json answer(std::string text, bool is_error) {
    return {{"isError", is_error}, {"text", std::move(text)}};
}

TEST(ShellTool, AnswersForCommonCommands) {
    ToolRunner r;
    const std::string work = r.workdir().string();
    const std::vector<std::pair<json, json>> cases = {
        {{{"command", " \n\t "}}, answer("command is required", true)},
        {{{"command", 5}}, answer("command is required", true)},
        {json::array({"echo hi"}), answer("command is required", true)},
        {{{"command", "printf 'out\\n\\n'; printf 'err\\n' >&2"}},
         answer("out\n[stderr]\nerr", false)},
        {{{"command", "echo e >&2"}}, answer("[stderr]\ne", false)},
        {{{"command", "printf '   \\n'"}}, answer("(no output)", false)},
        {{{"command", "true"}}, answer("(no output)", false)},
        {{{"command", "exit 3"}}, answer("(no output)\n[exit code 3]", true)},
        {{{"command", "echo x; exit 255"}}, answer("x\n[exit code 255]", true)},
        {{{"command", "kill -9 $$"}}, answer("(no output)\n[exit code 137]", true)},
        {{{"command", "printf '\\377ok'"}}, answer("\xEF\xBF\xBDok", false)},
        {{{"command", "  echo lead"}}, answer("lead", false)},
        {{{"command", "pwd"}}, answer(work, false)},
        {{{"command", "echo fg"}, {"background", "true"}}, answer("fg", false)},
        {{{"command", "echo fg"}, {"background", 1}}, answer("fg", false)},
        // Profiles stay out: no login shell, no rc file.
        {{{"command", "shopt -q login_shell && echo login || echo plain"}}, answer("plain", false)},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(r.tool("shell", args), want) << args.dump();
}

TEST(ShellTool, AMissingWorkingFolderFailsToStart) {
    ToolRunner r(json{{"workdir", "/nonexistent/vantrel-folder"}});
    auto a = r.tool("shell", {{"command", "true"}});
    EXPECT_TRUE(a["isError"]);
    EXPECT_EQ(a["text"],
              "Failed to start bash: working folder /nonexistent/vantrel-folder: No "
              "such file or directory");
}

TEST(ShellTool, BashComesOnlyFromAbsoluteSearchPathEntries) {
    // A "bash" in the runner's own folder, reachable only through relative entries.
    ToolRunner r(json::object(), {{"PATH", ".:bin:"}});
    for (const auto& p : {r.dir() / "bash", r.dir() / "bin" / "bash"}) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\necho planted\n";
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(r.tool("shell", {{"command", "echo real"}}),
              answer("Failed to start bash: No such file or directory", true));
    EXPECT_EQ(r.tool("shell", {{"command", "echo real"}, {"background", true}}),
              answer("Failed to start bash: No such file or directory", true));
}

TEST(ShellTool, TimeOutAndCancelStopTheWholeTree) {
    ToolRunner r;
    // A tree with a grandchild in its own session and an orphan that holds the pipes; the
    // sleeps of this run mark its members in /proc.
    const std::vector<std::string> sleeps = {own_sleep(300), own_sleep(301), own_sleep(302),
                                             own_sleep(303)};
    const std::string tree =
        "setsid " + sleeps[2] + " & (" + sleeps[3] + " &) ; " + sleeps[0] + " & " + sleeps[1];
    struct Case {
        json request;
        std::string text;
        std::chrono::milliseconds within;
        bool whole_tree;  // long enough for the whole tree to be up before it ends
    };
    const std::vector<Case> cases = {
        {{{"tool", "shell"}, {"args", {{"command", tree}, {"timeout_ms", 1500}}}},
         "Timed out after 1 s and was stopped",
         std::chrono::milliseconds(3000),
         true},
        {{{"tool", "shell"}, {"args", {{"command", tree}}}, {"cancelAfterMs", 300}},
         "Cancelled",
         std::chrono::milliseconds(1300),
         false},
    };
    // Only the tree's own members, by their exact command lines: other tests running at the
    // same time start sleeps of their own.
    auto members = [&] {
        std::vector<pid_t> out;
        for (const auto& cmd : sleeps)
            for (pid_t p : pids_with_cmdline(cmd, true)) out.push_back(p);
        return out;
    };
    for (const auto& c : cases) {
        std::vector<pid_t> seen;
        bool whole = false;
        std::atomic<bool> answered{false};
        auto start = Clock::now();
        std::thread watch([&] {
            // Gathers the tree while it runs (until the answer), to check each member afterwards.
            eventually(
                [&] {
                    for (pid_t p : members())
                        if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
                    if (each_running(sleeps)) whole = true;
                    return whole || answered.load();
                },
                std::chrono::seconds(5));
        });
        auto a = r.ask(c.request);
        answered = true;
        auto took = Clock::now() - start;
        watch.join();
        EXPECT_EQ(a, answer(c.text, true));
        EXPECT_LT(took, c.within);
        if (c.whole_tree) {
            EXPECT_TRUE(whole) << "the tree was not seen whole";
        }
        EXPECT_TRUE(
            eventually([&] { return alive_of(seen).empty() && alive_of(members()).empty(); },
                       std::chrono::seconds(2)))
            << alive_of(seen).size() << " processes of the tree are left";
    }
}

TEST(ShellTool, JobsPutInTheBackgroundOutliveTheCallUntilTheApplicationQuits) {
    ToolRunner r;
    const std::string job = own_sleep(304);
    EXPECT_EQ(r.tool("shell", {{"command", "nohup " + job + " >/dev/null 2>&1 & echo started"}}),
              answer("started", false));
    // The call has returned; a terminal would leave the job running, and so does the tool.
    // (The job may still be on its way from bash through nohup to the sleep.)
    ASSERT_TRUE(eventually([&] { return pids_with_cmdline(job, true).size() == 1; }));
    const auto pids = pids_with_cmdline(job, true);
    EXPECT_EQ(alive_of(pids), pids);
    EXPECT_EQ(r.tool("shell", {{"command", "true"}}), answer("(no output)", false));
    EXPECT_EQ(alive_of(pids), pids);
    // Quitting ends what is left.
    EXPECT_EQ(r.finish(), 0);
    EXPECT_TRUE(eventually([&] { return alive_of(pids).empty(); }, std::chrono::seconds(3)));
}

// `server &` without a redirect: the job keeps the command's output open. The call answers
// once bash has ended, and the job runs on with what it writes later read and dropped.
TEST(ShellTool, AJobHoldingTheOutputLetsTheCallAnswerAndRunsOn) {
    ToolRunner r;
    const std::string job = own_sleep(305);
    // After the answer the job writes more than a pipe holds: left unread it would block,
    // with the pipe closed head would die of SIGPIPE; either way `job` would never start.
    const std::string command =
        "{ until [ -e go ]; do sleep 0.05; done; head -c 1000000 "
        "/dev/zero && exec " +
        job + "; } & echo started";
    EXPECT_EQ(r.tool("shell", {{"command", command}, {"timeout_ms", 60000}}),
              answer("started", false));
    std::ofstream(r.workdir() / "go").close();
    EXPECT_TRUE(eventually([&] { return each_running({job}); }));
    const auto pids = pids_with_cmdline(job, true);
    // Quitting ends it.
    EXPECT_EQ(r.finish(), 0);
    EXPECT_TRUE(eventually([&] { return alive_of(pids).empty(); }, std::chrono::seconds(3)));
}

TEST(ShellTool, LargeOutputsAreCappedWithTheirTrueSize) {
    ToolRunner r;
    auto a = r.tool("shell", {{"command", "head -c 30001 /dev/zero | tr '\\0' a"}});
    EXPECT_EQ(a, answer(std::string(20000, 'a') + "\n\u2026 (1 bytes omitted) \u2026\n" +
                            std::string(10000, 'a'),
                        false));

    auto big = r.tool("shell", {{"command", "yes | head -c 536870912"}});
    const std::string text = big["text"];
    EXPECT_NE(text.find("\n\u2026 (536840911 bytes omitted) \u2026\n"), std::string::npos);
    EXPECT_LT(text.size(), 30100u);

    std::ifstream status("/proc/" + std::to_string(r.pid()) + "/status");
    long peak_kb = -1;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::stol(line.substr(6));
    EXPECT_GT(peak_kb, 0);
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer the peak holds its shadow memory and the quarantine of freed
    // blocks (256 MB by default), so the bound says nothing there.
    EXPECT_LT(peak_kb, 256 * 1024) << "peak memory of the runner in kB";
#endif
}

}  // namespace
}  // namespace vantrel::testing
