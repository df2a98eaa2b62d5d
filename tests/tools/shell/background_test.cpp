// Background shell processes through tool_runner: the agent's tools, the window's bg_*
// commands and the sweep at the end of input, against real bash process trees.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>

#include "platform/process.hpp"
#include "tools/runner/tool_runner_client.hpp"
#include "tools/shell/daemon_forms.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRunningEntries = 16;

// Starts a background command and answers its id.
std::string start(ToolRunner& r, const std::string& command) {
    auto a = r.tool("shell", {{"command", command}, {"background", true}});
    EXPECT_FALSE(a["isError"]) << a.dump();
    std::smatch m;
    const std::string text = a["text"];
    static const std::regex started(
        "Started in the background as (bg[0-9a-f]{8})\\. Read its output with shell_output "
        "\\(id (bg[0-9a-f]{8})\\); stop it with shell_kill\\.");
    if (!std::regex_match(text, m, started) || m[1] != m[2]) {
        ADD_FAILURE() << text;
        return {};
    }
    return m[1];
}

std::string output_of(ToolRunner& r, const std::string& id) {
    auto a = r.ask({{"command", "bg_output"}, {"args", {{"id", id}}}});
    return a.contains("ok") ? a["ok"].get<std::string>() : std::string();
}

bool ended(ToolRunner& r, const std::string& id) {
    const json list = r.ask({{"command", "bg_list"}})["ok"];
    for (const auto& p : list)
        if (p["id"] == id) return !p["running"].get<bool>();
    return false;
}

void touch(const std::filesystem::path& p) {
    std::ofstream(p) << "";
}

// Holds until a file in the working folder exists, so the test sets the pace.
std::string gate(const std::string& name) {
    return "until [ -e " + name + " ]; do sleep 0.02; done; ";
}

TEST(BackgroundShell, OutputStatusKillAndDismiss) {
    ToolRunner r;
    const std::string daemon = own_sleep(310), job = own_sleep(311);
    const std::string cmd = "echo one; " + gate("g1") + "echo two >&2; " + gate("g2") +
                            "echo three; setsid " + daemon + " & " + job;
    const std::string id = start(r, cmd);
    ASSERT_FALSE(id.empty());

    ASSERT_TRUE(eventually([&] { return output_of(r, id) == "one\n"; }));
    touch(r.workdir() / "g1");
    ASSERT_TRUE(eventually([&] { return output_of(r, id) == "one\n[stderr] two\n"; }));
    touch(r.workdir() / "g2");
    ASSERT_TRUE(eventually([&] { return each_running({daemon, job}); }));
    const std::string head = "[" + id + "] " + cmd;
    EXPECT_EQ(
        r.tool("shell_output", {{"id", id}}),
        json({{"isError", false}, {"text", head + " (running)\none\n[stderr] two\nthree\n"}}));
    EXPECT_EQ(r.tool("shell_output", {{"id", id}})["text"], head + " (running)\n(no new output)");
    EXPECT_EQ(r.tool("shell_output", {{"id", id}, {"all", true}})["text"],
              head + " (running)\none\n[stderr] two\nthree\n");
    EXPECT_EQ(r.tool("shell_output", {{"id", id}, {"all", "true"}})["text"],
              head + " (running)\n(no new output)");

    // The window's list, keys in their order.
    const std::string line = r.ask_line({{"command", "bg_list"}});
    auto list = nlohmann::ordered_json::parse(line)["ok"];
    ASSERT_EQ(list.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : list[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "command", "sessionId", "cwd", "startedAt",
                                              "running", "exitCode", "endedAt"}));
    EXPECT_EQ(list[0]["cwd"], r.workdir().string());
    EXPECT_EQ(list[0]["sessionId"], "");
    EXPECT_TRUE(list[0]["running"]);
    EXPECT_TRUE(list[0]["exitCode"].is_null());

    EXPECT_EQ(r.ask({{"command", "bg_dismiss"}, {"args", {{"id", id}}}}),
              json({{"err",
                     {{"code", "BG_RUNNING"},
                      {"details", nullptr},
                      {"message", id + " is still running; stop it first"},
                      {"status", 409}}}}));

    // Its bash and its two sleeps, and nothing else: other programs of the suite, and other
    // copies of it, run sleeps of their own meanwhile.
    auto tree = pids_with_cmdline(daemon);
    for (pid_t p : pids_with_cmdline(job, true)) tree.push_back(p);
    EXPECT_EQ(r.tool("shell_kill", {{"id", id}}),
              json({{"isError", false}, {"text", "Stopping " + id + " (" + cmd + ")"}}));
    ASSERT_TRUE(eventually([&] { return ended(r, id); }));
    EXPECT_EQ(r.tool("shell_output", {{"id", id}})["text"],
              head + " (exited with code -1)\n(no new output)");
    EXPECT_EQ(r.tool("shell_output", json::object())["text"], id + " | exited -1 | " + cmd);
    EXPECT_TRUE(eventually([&] { return alive_of(tree).empty(); }, std::chrono::seconds(3)));
    // Stopping an ended process answers the same and changes nothing.
    EXPECT_EQ(r.tool("shell_kill", {{"id", id}})["text"], "Stopping " + id + " (" + cmd + ")");
    EXPECT_EQ(r.ask({{"command", "bg_kill"}, {"args", {{"id", id}}}}), json({{"ok", nullptr}}));

    EXPECT_EQ(r.ask({{"command", "bg_dismiss"}, {"args", {{"id", id}}}}), json({{"ok", nullptr}}));
    EXPECT_EQ(r.ask({{"command", "bg_list"}}), json({{"ok", json::array()}}));
    EXPECT_EQ(r.tool("shell_output", {{"id", ""}})["text"], "No background processes.");
    EXPECT_EQ(r.finish(), 0);
}

TEST(BackgroundShell, UnknownIdsAndAnEmptyRegistry) {
    ToolRunner r;
    EXPECT_EQ(r.ask({{"command", "bg_list"}}), json({{"ok", json::array()}}));
    auto refusal = [](const char* code, int status) {
        return json({{"err",
                      {{"code", code},
                       {"details", nullptr},
                       {"message", "No background process bg00000000"},
                       {"status", status}}}});
    };
    for (const char* command : {"bg_output", "bg_kill"})
        EXPECT_EQ(r.ask({{"command", command}, {"args", {{"id", "bg00000000"}}}}),
                  refusal("NOT_FOUND", 404))
            << command;
    // A dismissal refuses with one code whatever the cause.
    EXPECT_EQ(r.ask({{"command", "bg_dismiss"}, {"args", {{"id", "bg00000000"}}}}),
              refusal("BG_RUNNING", 409));
    const json tool_error = {{"isError", true}, {"text", "No background process bg00000000"}};
    EXPECT_EQ(r.tool("shell_output", {{"id", "bg00000000"}}), tool_error);
    EXPECT_EQ(r.tool("shell_kill", {{"id", "bg00000000"}}), tool_error);
    EXPECT_EQ(r.tool("shell_kill", json::object()),
              json({{"isError", true}, {"text", "No background process "}}));
}

TEST(BackgroundShell, LinesStreamsAndBrokenText) {
    ToolRunner r;
    // CRLF and a last line without a line feed; a stream that turns invalid stops there
    // while the other goes on.
    const std::string id = start(r, "printf 'x\\r\\ny'; printf 'a\\n\\377\\nb\\n' >&2; " +
                                        gate("go") + "echo e >&2; echo z");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(
        eventually([&] { return output_of(r, id).find("[stderr] a\n") != std::string::npos; }));
    touch(r.workdir() / "go");
    ASSERT_TRUE(eventually([&] { return ended(r, id); }));
    ASSERT_TRUE(eventually([&] { return output_of(r, id).find("z\n") != std::string::npos; }));
    const std::string out = output_of(r, id);
    EXPECT_NE(out.find("x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[stderr] a\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[stderr] b"), std::string::npos) << out;
    EXPECT_EQ(out.find("[stderr] e"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_NE(out.find("yz\n"), std::string::npos) << out;  // same stream, same line
    auto list = r.ask({{"command", "bg_list"}})["ok"];
    EXPECT_EQ(list[0]["exitCode"], 0);
    EXPECT_TRUE(list[0]["endedAt"].is_number_integer());
}

TEST(BackgroundShell, KeptOutputDropsTheOldestAndReadsWhatIsNew) {
    ToolRunner r;
    // 150,000 bytes, read, then 100,000 more: 50,000 drop off the front of the kept text.
    const std::string id =
        start(r, "for i in $(seq 1500); do printf '%099d\\n' $i; done; " + gate("go") +
                     "for i in $(seq 1000); do printf 'n%098d\\n' $i; done");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] {
        auto l = r.ask({{"command", "bg_output"}, {"args", {{"id", id}}}});
        return l["ok"].get<std::string>().find("0001500\n") != std::string::npos;
    }));
    auto first = r.tool("shell_output", {{"id", id}})["text"].get<std::string>();
    EXPECT_NE(first.find("(120000 bytes omitted)"), std::string::npos) << first.substr(0, 200);
    touch(r.workdir() / "go");
    ASSERT_TRUE(eventually([&] { return ended(r, id); }));
    ASSERT_TRUE(eventually(
        [&] { return output_of(r, id).find("n00000000000001000\n") == std::string::npos; }));
    auto tail = output_of(r, id);
    EXPECT_EQ(tail.size(), 20000u);
    EXPECT_EQ(tail.substr(tail.size() - 5), "1000\n");
    // Exactly the 100,000 new bytes, whatever fell off the front.
    auto second = r.tool("shell_output", {{"id", id}})["text"].get<std::string>();
    EXPECT_NE(second.find("\n\u2026 (70000 bytes omitted) \u2026\n"), std::string::npos)
        << second.substr(0, 200);
    EXPECT_EQ(second.find("0001500\n"), std::string::npos);
    auto all = r.tool("shell_output", {{"id", id}, {"all", true}})["text"].get<std::string>();
    EXPECT_NE(all.find("(170000 bytes omitted)"), std::string::npos) << all.substr(0, 200);
}

TEST(BackgroundShell, LimitPruningAndTheSweepAtEndOfInput) {
    ToolRunner r;
    // An ended process read to its end goes at the next start; an unread one stays.
    const std::string read_id = start(r, "echo read");
    const std::string unread_id = start(r, "echo unread");
    ASSERT_TRUE(eventually([&] { return ended(r, read_id) && ended(r, unread_id); }));
    ASSERT_TRUE(eventually([&] { return output_of(r, read_id) == "read\n"; }));
    r.tool("shell_output", {{"id", read_id}});

    const std::string first = own_sleep(320), second = own_sleep(321);
    const std::string pair = first + " & " + second;
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(start(r, pair));
    auto listed = r.tool("shell_output", json::object())["text"].get<std::string>();
    EXPECT_EQ(listed.find(read_id), std::string::npos);
    EXPECT_NE(listed.find(unread_id + " | exited 0 | echo unread"), std::string::npos);
    EXPECT_EQ(
        r.tool("shell", {{"command", "true"}, {"background", true}}),
        json({{"isError", true},
              {"text", "16 background processes are already running; stop one with shell_kill"}}));

    r.tool("shell_kill", {{"id", ids[0]}});
    ASSERT_TRUE(eventually([&] { return ended(r, ids[0]); }));
    ids[0] = start(r, pair);
    ASSERT_FALSE(ids[0].empty());

    ASSERT_TRUE(eventually([&] { return each_running({first, second}, 16); }));
    auto tree = pids_with_cmdline(first, true);
    for (pid_t p : pids_with_cmdline(second, true)) tree.push_back(p);
    const auto at = Clock::now();
    EXPECT_EQ(r.finish(), 0);
    EXPECT_LT(Clock::now() - at, std::chrono::milliseconds(3500));
    // SIGKILL went to every member; each dies as soon as the kernel gets to it.
    EXPECT_TRUE(eventually([&] { return alive_of(tree).empty(); }, std::chrono::seconds(1)))
        << alive_of(tree).size() << " left";
}

// A background command runs while any process of its tree lives: what it left running when
// bash ended (a job, a daemon in a session of its own) keeps its entry running, so the entry
// can be neither dismissed nor pruned, and stopping it ends them. One whose jobs end by
// themselves ends with bash's exit code; quitting ends the rest.
TEST(BackgroundShell, AnEntryRunsWhileItsTreeLives) {
    ToolRunner r;
    struct Job {
        std::string sleep;    // the job's command line
        std::string command;  // the background command that leaves it
        std::string id;
        std::vector<pid_t> pids;
    };
    const std::string s0 = own_sleep(330), s1 = own_sleep(331), s2 = own_sleep(332),
                      s4 = own_sleep(334), s5 = own_sleep(335);
    std::vector<Job> jobs = {
        // Redirected: the command's pipes close with bash.
        {s0, "nohup " + s0 + " >/dev/null 2>&1 & echo started", {}, {}},
        // Holding the pipes.
        {s1, s1 + " & echo started", {}, {}},
        // In sessions of their own, out of bash's tree once it ends.
        {s2, "setsid " + s2 + " & echo started", {}, {}},
        {s4, "echo started; exec setsid " + s4, {}, {}},
        // Left for quitting.
        {s5, "setsid " + s5 + " >/dev/null 2>&1 & echo started", {}, {}},
    };
    // One after the other, each once its bash has ended, as an agent's calls come.
    for (auto& j : jobs) {
        j.id = start(r, j.command);
        ASSERT_FALSE(j.id.empty());
        ASSERT_TRUE(eventually([&] {
            return output_of(r, j.id) == "started\n" && each_running({j.sleep}) &&
                   pids_with_cmdline("--noprofile --norc -c " + j.command).empty();
        })) << j.command;
        j.pids = pids_with_cmdline(j.sleep, true);
    }
    // bash has ended in each; the entries still run.
    for (const auto& j : jobs) {
        EXPECT_FALSE(ended(r, j.id)) << j.command;
        EXPECT_EQ(r.tool("shell_output", {{"id", j.id}})["text"],
                  "[" + j.id + "] " + j.command + " (running)\nstarted\n");
        EXPECT_EQ(r.ask({{"command", "bg_dismiss"}, {"args", {{"id", j.id}}}})["err"]["code"],
                  "BG_RUNNING")
            << j.command;
    }
    // Read to their end, they are not pruned at the next start either.
    const std::string ends_alone = start(r, "(sleep 0.3; echo late) & echo started");
    ASSERT_FALSE(ends_alone.empty());
    for (const auto& j : jobs)
        EXPECT_NE(r.tool("shell_output", json::object())["text"].get<std::string>().find(
                      j.id + " | running | " + j.command),
                  std::string::npos);

    for (std::size_t i = 0; i + 1 < jobs.size(); ++i) {
        const auto& j = jobs[i];
        EXPECT_EQ(r.ask({{"command", "bg_kill"}, {"args", {{"id", j.id}}}}),
                  json({{"ok", nullptr}}));
        EXPECT_TRUE(eventually([&] { return ended(r, j.id) && alive_of(j.pids).empty(); },
                               std::chrono::seconds(5)))
            << j.command;
        EXPECT_EQ(r.tool("shell_output", {{"id", j.id}})["text"],
                  "[" + j.id + "] " + j.command + " (exited with code -1)\n(no new output)");
    }
    // The job that ends by itself ends its entry, with bash's code and what the job wrote.
    ASSERT_TRUE(eventually([&] { return ended(r, ends_alone); }));
    EXPECT_EQ(output_of(r, ends_alone), "started\nlate\n");
    const json listed = r.ask({{"command", "bg_list"}});
    for (const auto& p : listed["ok"]) {
        if (p["id"] == ends_alone) {
            EXPECT_EQ(p["exitCode"], 0);
        }
    }

    EXPECT_EQ(r.finish(), 0);
    EXPECT_TRUE(
        eventually([&] { return alive_of(jobs.back().pids).empty(); }, std::chrono::seconds(3)))
        << "the daemon outlived the application";
    for (const auto& j : jobs)
        for (pid_t p : alive_of(j.pids)) ::kill(p, SIGKILL);
}

// What a command leaves running once bash and every process between has ended belongs to its
// entry for certain, however soon its parent ended and whatever else started at the same
// moment: 16 commands (the most that run at once) in the forms agents use, each forking its
// daemon the moment one file appears. Each entry runs while its daemon lives, and bg_kill of
// one answers once exactly its own daemon has ended and the others still run.
TEST(BackgroundShell, DaemonsForkedAtOnceEachBelongToTheirOwnEntry) {
    ToolRunner r;
    struct Started {
        std::string id, command, left, last;
        pid_t pid = 0;
    };
    std::vector<Started> all;
    for (std::size_t i = 0; i < kMaxRunningEntries; ++i) {
        const DaemonForm form = daemon_form(i, own_seconds(660 + static_cast<int>(i)));
        Started s{start(r, gate("go") + form.command), gate("go") + form.command, form.left,
                  form.last, 0};
        ASSERT_FALSE(s.id.empty()) << form.command;
        all.push_back(s);
    }
    touch(r.workdir() / "go");
    ASSERT_TRUE(eventually([&] { return only_daemons_left(all); }))
        << "the daemons run and every command's bash has ended";
    for (auto& s : all) {
        s.pid = pids_with_cmdline(s.left, true)[0];
        // It came over to the program (the subreaper of what it starts).
        EXPECT_EQ(proc_stat(s.pid)->ppid, r.pid()) << s.command;
        EXPECT_FALSE(ended(r, s.id)) << s.command;
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& s = all[i];
        EXPECT_EQ(r.ask({{"command", "bg_kill"}, {"args", {{"id", s.id}}}}),
                  json({{"ok", nullptr}}))
            << s.command;
        // At the answer: its own daemon is gone and its entry ended, every later one runs.
        EXPECT_FALSE(process_alive(s.pid)) << s.command;
        EXPECT_TRUE(ended(r, s.id)) << s.command;
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_TRUE(process_alive(all[j].pid)) << all[j].command << " after " << s.command;
            EXPECT_FALSE(ended(r, all[j].id)) << all[j].command << " after " << s.command;
        }
    }
    for (const auto& s : all)
        EXPECT_EQ(r.tool("shell_output", {{"id", s.id}})["text"],
                  "[" + s.id + "] " + s.command + " (exited with code -1)\n(no new output)");
    EXPECT_EQ(r.finish(), 0);
}

// A group of the cgroup v1 freezer: a process frozen in it takes even SIGKILL only once the
// group is thawed. None where that hierarchy cannot be written (no root, cgroup v2 only).
class FrozenGroup {
  public:
    FrozenGroup() : dir_("/sys/fs/cgroup/freezer/vantrel-test-" + std::to_string(::getpid())) {
        std::error_code ec;
        made_ = std::filesystem::create_directory(dir_, ec);
    }
    ~FrozenGroup() {
        thaw();
        // Its processes end once thawed (the stop's SIGKILL is pending); then it can go.
        (void)eventually([&] { return ::rmdir(dir_.c_str()) == 0 || errno == ENOENT; });
    }
    bool made() const { return made_; }
    bool freeze(pid_t pid) {
        std::ofstream(dir_ / "tasks") << pid << std::endl;
        std::ofstream(dir_ / "freezer.state") << "FROZEN" << std::endl;
        return eventually(
            [&] { return read_proc_file((dir_ / "freezer.state").string()) == "FROZEN\n"; });
    }
    void thaw() {
        if (made_) std::ofstream(dir_ / "freezer.state") << "THAWED" << std::endl;
    }

  private:
    std::filesystem::path dir_;
    bool made_ = false;
};

// A stop answers success only once nothing of the entry runs. A process it cannot end (one
// frozen by its cgroup) is named in the error, the entry runs on until it has ended too, and
// the run's Stop ends the wait of a stop.
TEST(BackgroundShell, AStopThatLeavesAProcessRunningSaysWhichAndTheEntryRunsOn) {
    FrozenGroup freezer;
    if (!freezer.made()) GTEST_SKIP() << "needs a writable cgroup v1 freezer";
    ToolRunner r;
    const std::string frozen_sleep = own_sleep(652), other_sleep = own_sleep(653);
    const std::string cmd = frozen_sleep + " & " + other_sleep;
    const std::string id = start(r, cmd);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] { return each_running({frozen_sleep, other_sleep}); }));
    const pid_t frozen = pids_with_cmdline(frozen_sleep, true)[0];
    const auto others = pids_with_cmdline(other_sleep, true);
    ASSERT_TRUE(freezer.freeze(frozen));

    const std::string still = "Could not stop " + id + " (" + cmd +
                              "): still running: " + std::to_string(frozen) + " " + frozen_sleep;
    EXPECT_EQ(r.tool("shell_kill", {{"id", id}}), json({{"isError", true}, {"text", still}}));
    // What could be stopped was.
    EXPECT_TRUE(alive_of(others).empty());
    EXPECT_TRUE(process_alive(frozen));
    EXPECT_FALSE(ended(r, id));
    EXPECT_EQ(r.ask({{"command", "bg_kill"}, {"args", {{"id", id}}}}),
              json({{"err",
                     {{"code", "BG_RUNNING"},
                      {"details", nullptr},
                      {"message", still},
                      {"status", 409}}}}));
    // A stop waits a second at least for a process it could not end: the Stop comes first.
    EXPECT_EQ(r.tool("shell_kill", {{"id", id}}, 100),
              json({{"isError", true}, {"text", "Cancelled"}}));

    freezer.thaw();
    ASSERT_TRUE(eventually([&] { return ended(r, id); }));
    EXPECT_FALSE(process_alive(frozen));
    EXPECT_EQ(r.tool("shell_output", json::object())["text"], id + " | exited -1 | " + cmd);
    EXPECT_EQ(r.tool("shell_kill", {{"id", id}}),
              json({{"isError", false}, {"text", "Stopping " + id + " (" + cmd + ")"}}));
    EXPECT_EQ(r.finish(), 0);
}

}  // namespace
}  // namespace vantrel::testing
