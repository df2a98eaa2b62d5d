#include "platform/process.hpp"

#include "platform/open_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "tools/shell/proc_check.hpp"

using namespace vantrel;
using namespace vantrel::platform;
using namespace std::chrono_literals;

namespace {

// Alive and not a zombie.
bool running(pid_t pid) {
    const std::string text =
        vantrel::testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    return text.substr(close + 2, 1) != "Z" && text.substr(close + 2, 1) != "X";
}

std::vector<pid_t> wait_for_descendants(pid_t pid, std::size_t n) {
    auto end = std::chrono::steady_clock::now() + 5s;
    std::vector<pid_t> d;
    while (std::chrono::steady_clock::now() < end) {
        d = descendants_of(pid);
        if (d.size() >= n) break;
        std::this_thread::sleep_for(10ms);
    }
    return d;
}

Process start(ProcessSpec spec) {
    auto p = Process::spawn(spec);
    if (!p) ADD_FAILURE() << p.error().message;
    return std::move(*p);
}

}  // namespace

TEST(Process, ArgvCwdEnvAndPipes) {
    setenv("VANTREL_DROP_ME", "1", 1);
    ProcessSpec spec;
    // The arguments reach the program as they are: no shell ever sees them.
    spec.argv = {
        "sh", "-c",
        R"(printf '%s|%s|%s|%s\n' "$1" "$PWD" "$KEEP" "${VANTREL_DROP_ME-unset}"; cat; echo oops >&2)",
        "sh", "a b;$(echo no)"};
    spec.cwd = "/tmp";
    spec.env_set = {{"KEEP", "yes"}};
    spec.env_remove = {"VANTREL_DROP_ME"};
    spec.stdin_io = Io::pipe;
    auto p = start(spec);
    ASSERT_TRUE(p.write_stdin("from stdin\nlast"));
    p.close_stdin();
    auto first = p.read_line(OutStream::out, rt::after(5s));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "a b;$(echo no)|/tmp|yes|unset");
    auto second = p.read_line(OutStream::out, rt::after(5s));
    EXPECT_EQ(second.value().value_or(""), "from stdin");
    auto third = p.read_line(OutStream::out, rt::after(5s));
    EXPECT_EQ(third.value().value_or(""), "last");  // final line without "\n"
    auto end = p.read_line(OutStream::out, rt::after(5s));
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    auto err = p.read_chunk(OutStream::err, rt::after(5s));
    EXPECT_EQ(err.value().value_or(""), "oops\n");
    auto st = p.wait(rt::after(5s));
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->success());
}

// The process raises its soft limit of open files for itself; a child starts with the one
// the process started with.
TEST(Process, ChildrenGetTheOpenFilesLimitTheProcessStartedWith) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 1024)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit low = before;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_GT(raise_open_files_limit(), 1024u);
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    EXPECT_GT(raised.rlim_cur, 1024u);
    ProcessSpec spec;
    spec.argv = {"sh", "-c", "ulimit -Sn"};
    auto out = start(spec).collect(rt::after(5s));
    restore_open_files_limit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    EXPECT_EQ(after.rlim_cur, 1024u);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "1024\n");
}

TEST(Process, StdinIsEmptyAndTheChildLeadsItsOwnSession) {
    // /proc/<pid>/stat: pid (comm) state ppid pgrp session ...
    auto p = start({.argv = {"sh", "-c",
                             "cat; read -r _ _ _ _ pgrp sid _ < /proc/$$/stat; "
                             "[ $pgrp = $$ ] && [ $sid = $$ ] && echo leader"}});
    auto c = p.collect(rt::after(5s));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->out, "leader\n");
    // A group and session of its own: nothing of the parent's terminal reaches it.
    EXPECT_NE(getpgid(p.pid()), getpgid(0));
}

TEST(Process, ExitCodesAndSignalsAreReported) {
    struct Case {
        std::string script;
        ExitStatus want;
        std::string text;
    };
    std::vector<Case> cases = {
        {"exit 0", {0, std::nullopt}, "exit code 0"},
        {"exit 3", {3, std::nullopt}, "exit code 3"},
        {"kill -TERM $$", {std::nullopt, SIGTERM}, "killed by signal 15 (SIGTERM)"},
        {"kill -KILL $$", {std::nullopt, SIGKILL}, "killed by signal 9 (SIGKILL)"},
        // Signals the parent ignores (SIGPIPE) must not stay ignored in the child. Only the
        // standard signals count: a parent such as make may ignore glibc's reserved ones,
        // which no program can reset.
        {"v=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); [ $((0x$v & 0x7fffffff)) -eq "
         "0 ]",
         {0, std::nullopt},
         ""},
    };
    ::signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        auto p = start({.argv = {"sh", "-c", c.script}});
        auto st = p.wait(rt::after(5s));
        ASSERT_TRUE(st) << c.script;
        EXPECT_EQ(st->code, c.want.code) << c.script;
        EXPECT_EQ(st->signal, c.want.signal) << c.script;
        if (!c.text.empty()) {
            EXPECT_EQ(exit_text(*st), c.text);
        }
    }
}

TEST(Process, StartFailuresAreErrors) {
    EXPECT_FALSE(Process::spawn({.argv = {"vantrel-no-such-program"}}));
    auto no_dir = Process::spawn({.argv = {"true"}, .cwd = "/nonexistent/dir"});
    ASSERT_FALSE(no_dir);
    EXPECT_NE(no_dir.error().message.find("/nonexistent/dir"), std::string::npos);
    EXPECT_FALSE(Process::spawn({.argv = {}}));
}

TEST(Process, FindProgramSearchesAbsolutePathEntriesOnly) {
    namespace fs = std::filesystem;
    auto root = fs::temp_directory_path() / ("vantrel-find-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (auto d : {"bin", "rel", "plain", "dir"}) fs::create_directories(root / d);
    auto write_exe = [&](const fs::path& p, fs::perms perms) {
        std::ofstream(p) << "#!/bin/sh\necho " << p.parent_path().filename().string() << "\n";
        fs::permissions(p, perms);
    };
    write_exe(root / "bin" / "probe", fs::perms::owner_all);
    write_exe(root / "rel" / "probe", fs::perms::owner_all);
    write_exe(root / "plain" / "probe", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(root / "dir" / "probe");
    // The same folder as a relative entry, as an agent's working folder would be.
    const std::string rel = fs::relative(root / "rel", fs::current_path()).string();
    ASSERT_FALSE(rel.empty());
    ASSERT_NE(rel.front(), '/');
    const std::string bin = (root / "bin").string();
    const std::string plain = (root / "plain").string();
    const std::string dir = (root / "dir").string();

    struct Case {
        std::string name, path;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"probe", bin, root / "bin" / "probe"},
        {"probe", rel + ":" + bin, root / "bin" / "probe"},  // the relative one is skipped
        {"probe", "::" + rel + "::" + bin + ":", root / "bin" / "probe"},
        {"probe", rel, std::nullopt},
        {"probe", plain + ":" + dir + ":" + bin,
         root / "bin" / "probe"},  // not executable, a folder
        {"probe", plain + ":" + dir, std::nullopt},
        {"probe", "", std::nullopt},
        {"bin/probe", root.string(), std::nullopt},  // a name holding "/" is not searched
        {"", bin, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_program(c.name, c.path), c.want) << c.name << " in " << c.path;
    EXPECT_TRUE(find_program("sh"));

    // Spawn looks a bare name up the same way in the child's PATH.
    EXPECT_FALSE(Process::spawn({.argv = {"probe"}, .env_set = {{"PATH", rel}}}));
    auto found = Process::spawn({.argv = {"probe"}, .env_set = {{"PATH", rel + ":" + bin}}});
    ASSERT_TRUE(found) << found.error().message;
    auto out = found->collect(rt::after(5s));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "bin\n");
    fs::remove_all(root);
}

TEST(Process, KillTreeLeavesNoProcessBehind) {
    // Two sleepers in the group, and one that moved to a session of its own.
    auto p = start({.argv = {"sh", "-c", "sleep 300 & sleep 300 & setsid sleep 300 & wait"}});
    auto tree = wait_for_descendants(p.pid(), 3);
    ASSERT_GE(tree.size(), 3u);
    for (pid_t d : tree) EXPECT_TRUE(running(d)) << d;
    p.kill_tree();
    auto st = p.wait(rt::after(5s));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, SIGKILL);
    auto end = std::chrono::steady_clock::now() + 5s;
    auto any_left = [&] {
        for (pid_t d : tree)
            if (running(d)) return true;
        return false;
    };
    while (any_left() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    for (pid_t d : tree) EXPECT_FALSE(running(d)) << d;
}

TEST(Process, DroppingTheHandleEndsBackgroundJobsOfAnExitedShell) {
    auto p = start({.argv = {"sh", "-c", "sleep 300 & echo $!"}});
    auto line = p.read_line(OutStream::out, rt::after(5s));
    ASSERT_TRUE(line && *line);
    const pid_t sleeper = std::stoi(**line);
    auto st = p.wait(rt::after(5s));
    ASSERT_TRUE(st && st->success());
    ASSERT_TRUE(running(sleeper));
    { Process gone = std::move(p); }
    auto end = std::chrono::steady_clock::now() + 5s;
    while (running(sleeper) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(sleeper));
}

// A shell that exited with jobs left: kept until its group is empty, ended by its token or
// by the sweep, and a kept group stays what it was (the leader is not reaped meanwhile).
TEST(Process, KeptGroupsLiveUntilEmptyStoppedOrSwept) {
    auto exited_shell = [](const std::string& script) {
        auto p = start({.argv = {"sh", "-c", script + " & echo $!"}});
        auto line = p.read_line(OutStream::out, rt::after(5s));
        EXPECT_TRUE(line && *line);
        const pid_t job = line && *line ? std::stoi(**line) : -1;
        EXPECT_TRUE(p.wait(rt::after(5s)));
        return std::pair{std::move(p), job};
    };
    using vantrel::testing::eventually;
    const std::size_t before = kept_process_groups();

    // Nothing left: forgotten at the next look.
    auto [empty, none] = exited_shell("true");
    ASSERT_TRUE(eventually([&, pid = none] { return !running(pid); }));
    keep_process_group(std::move(empty));
    EXPECT_EQ(kept_process_groups(), before);

    auto [plain, plain_job] = exited_shell("sleep 300 >/dev/null");
    auto [stopped, stopped_job] = exited_shell("sleep 301 >/dev/null");
    auto [swept, swept_job] = exited_shell("sleep 302 >/dev/null");
    rt::CancelToken stop;
    keep_process_group(std::move(plain));
    keep_process_group(std::move(stopped), stop);
    keep_process_group(std::move(swept));
    EXPECT_EQ(kept_process_groups(), before + 3);
    for (pid_t j : {plain_job, stopped_job, swept_job}) EXPECT_TRUE(running(j)) << j;

    // The job ends by itself: its group is forgotten.
    ::kill(plain_job, SIGKILL);
    EXPECT_TRUE(eventually([&] { return kept_process_groups() == before + 2; }));
    stop.cancel();
    EXPECT_TRUE(eventually([&, pid = stopped_job] { return !running(pid); }));
    EXPECT_TRUE(running(swept_job));
    kill_kept_process_groups();
    EXPECT_TRUE(eventually([&, pid = swept_job] { return !running(pid); }));
    EXPECT_EQ(kept_process_groups(), 0u);
}

// What a shell leaves when it ends, in a session of its own or a group of its own, comes
// over to this process and stays part of the shell's tree: it keeps the tree alive, ends
// with it, and is reaped once it has ended. So does what such a job starts in a session of
// its own once it ends in turn.
TEST(Process, OrphansComeOverStayInTheTreeAndAreReaped) {
    using vantrel::testing::eventually;
    namespace fs = std::filesystem;
    const fs::path gate = fs::temp_directory_path() / ("vantrel-gate-" + std::to_string(getpid()));
    fs::remove(gate);
    using vantrel::testing::own_sleep;
    const std::string a = own_sleep(350), b = own_sleep(351), c = own_sleep(352);
    auto p = start({.argv = {"bash", "-c",
                             "setsid " + a + " & set -m; " + b + " & (until [ -e " + gate.string() +
                                 " ]; do sleep 0.02; done; setsid " + c + " &) & echo ready"}});
    auto line = p.read_line(OutStream::out, rt::after(5s));
    ASSERT_TRUE(line && *line);
    ASSERT_TRUE(p.wait(rt::after(5s)));
    ASSERT_TRUE(eventually([&] { return vantrel::testing::each_running({a, b}); }));
    EXPECT_TRUE(p.tree_alive());
    std::ofstream(gate) << "";
    ASSERT_TRUE(eventually([&] { return vantrel::testing::each_running({c}); }));
    std::vector<pid_t> left;
    for (const auto& cmd : {a, b, c}) {
        const pid_t pid = vantrel::testing::pids_with_cmdline(cmd, true).at(0);
        left.push_back(pid);
        // Its parent ended: it came to this process, not to init.
        EXPECT_TRUE(eventually([&] {
            auto st = vantrel::testing::proc_stat(pid);
            return st && st->ppid == getpid();
        })) << cmd;
    }
    EXPECT_TRUE(p.tree_alive());
    p.kill_tree();
    EXPECT_TRUE(eventually([&] { return !p.tree_alive(); }, 5s));
    // Ended, they are reaped: not even a zombie is left.
    for (pid_t pid : left)
        EXPECT_TRUE(eventually([&] { return !vantrel::testing::proc_stat(pid); }, 10s)) << pid;
    fs::remove(gate);
}

// Which tree a process belongs to is what it carries from its start (its tree's mark), or what
// is certain (its parent seen, a pipe of its tree), never the moment it came over: two trees
// started at the same moment whose processes fork away and end at once each keep their own,
// also the ones that cleared their environment.
TEST(Process, EachTreeKeepsItsOwnProcessesHoweverSoonTheirParentsEnd) {
    using vantrel::testing::eventually;
    using vantrel::testing::pids_with_cmdline;
    namespace fs = std::filesystem;
    const fs::path gate = fs::temp_directory_path() / ("vantrel-gate-" + std::to_string(getpid()));
    fs::remove(gate);
    const std::string tag = vantrel::testing::run_mark();
    // Forms whose parent ends the moment the process has left it.
    const std::vector<std::string> forms = {
        "setsid -f sleep 3{n}1.{tag} >/dev/null 2>&1",
        "bash -c 'setsid sleep 3{n}2.{tag} </dev/null >/dev/null 2>&1 &'",
        "(setsid sleep 3{n}3.{tag} >/dev/null 2>&1 &)",
        // Without an environment: the pipe it holds tells, or the session it kept.
        "env -i /usr/bin/setsid -f /bin/sleep 3{n}4.{tag}",
        "env -i /bin/sleep 3{n}5.{tag} >/dev/null 2>&1 &",
    };
    auto fill = [&](std::string form, int n) {
        for (const auto& [key, value] :
             {std::pair{"{n}", std::to_string(n)}, std::pair{"{tag}", tag}})
            for (auto at = form.find(key); at != std::string::npos; at = form.find(key))
                form.replace(at, std::string(key).size(), value);
        return form;
    };
    std::vector<Process> trees;
    std::vector<std::vector<std::string>> sleeps(2);
    for (int n = 6; n <= 7; ++n) {
        std::string script = "until [ -e " + gate.string() + " ]; do sleep 0.01; done";
        for (const auto& f : forms) script += "; " + fill(f, n);
        for (int k = 1; k <= 5; ++k)
            sleeps[n - 6].push_back((k >= 4 ? "/bin/sleep 3" : "sleep 3") + std::to_string(n) +
                                    std::to_string(k) + "." + tag);
        // The shell ends too once its forms have run.
        trees.push_back(start({.argv = {"bash", "-c", script}}));
    }
    std::ofstream(gate) << "";
    for (auto& t : trees) ASSERT_TRUE(t.wait(rt::after(10s)));
    ASSERT_TRUE(eventually([&] {
        for (const auto& own : sleeps)
            if (!vantrel::testing::each_running(own)) return false;
        return true;
    }));
    auto pids_of = [&](const std::vector<std::string>& cmds) {
        std::set<pid_t> out;
        for (const auto& c : cmds) out.insert(pids_with_cmdline(c, true).at(0));
        return out;
    };
    const std::set<pid_t> first = pids_of(sleeps[0]), second = pids_of(sleeps[1]);
    for (std::size_t i = 0; i < trees.size(); ++i) {
        const auto listed = trees[i].tree_processes();
        EXPECT_EQ(std::set<pid_t>(listed.begin(), listed.end()), i == 0 ? first : second)
            << "tree " << i;
    }
    // The mark each of them carries.
    const std::string marked =
        vantrel::testing::read_proc_file("/proc/" + std::to_string(*first.begin()) + "/environ");
    EXPECT_NE(marked.find(std::string(kTreeMarkVariable) + "="), std::string::npos);

    trees[0].kill_tree();
    for (pid_t p : first) EXPECT_FALSE(running(p)) << p;
    for (pid_t p : second) EXPECT_TRUE(running(p)) << p;
    EXPECT_FALSE(trees[0].tree_alive());
    EXPECT_TRUE(trees[1].tree_alive());
    trees[1].kill_tree();
    for (pid_t p : second) EXPECT_FALSE(running(p)) << p;
    fs::remove(gate);
}

// A child that other code of this process started and waits for keeps its exit status: the
// reaping of orphans passes it by.
TEST(Process, ReapingOrphansLeavesOtherChildrenToTheirWaiter) {
    using vantrel::testing::eventually;
    const pid_t own = ::fork();
    ASSERT_GE(own, 0);
    if (own == 0) ::_exit(7);
    // An orphan that ends at once: once it is reaped, a reaping pass has seen `own` ended too.
    auto shell = start({.argv = {"sh", "-c", "(setsid sh -c 'echo $$; exit 0' &)"}});
    auto line = shell.read_line(OutStream::out, rt::after(5s));
    ASSERT_TRUE(line && *line);
    const pid_t orphan = std::stoi(**line);
    EXPECT_TRUE(eventually([&] { return !vantrel::testing::proc_stat(orphan); }, 10s));
    int status = 0;
    ASSERT_EQ(::waitpid(own, &status, WNOHANG), own);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The children live on after the thread that started them ends, and die with the process
// that started them, crash included, unless they are the user's programs.
TEST(Process, ChildrenEndWithTheirParentProcessUnlessSpared) {
    // The helper's sleeps carry this run's mark.
    const std::string mark = vantrel::testing::run_mark();
    auto helper =
        start({.argv = {"/proc/self/exe", "--gtest_filter=ProcessHelper.DISABLED_StartsTwoSleepers",
                        "--gtest_also_run_disabled_tests"},
               .env_set = {{"VANTREL_PROCESS_HELPER", mark}}});
    while (true) {
        auto line = helper.read_line(OutStream::out, rt::after(30s));
        ASSERT_TRUE(line && *line) << "the helper stopped before it was ready";
        if (**line == "ready") break;
    }
    using vantrel::testing::each_running;
    using vantrel::testing::eventually;
    const std::string ended = vantrel::testing::own_sleep(353, mark),
                      spared = vantrel::testing::own_sleep(354, mark);
    EXPECT_TRUE(each_running({ended, spared}));
    ASSERT_TRUE(helper.signal(SIGKILL));
    EXPECT_TRUE(eventually([&] { return each_running({ended}, 0); }, 5s));
    EXPECT_TRUE(each_running({spared}));
    for (pid_t p : vantrel::testing::pids_with_cmdline(spared, true)) ::kill(p, SIGKILL);
}

// Started by the test above, with its mark in VANTREL_PROCESS_HELPER.
TEST(ProcessHelper, DISABLED_StartsTwoSleepers) {
    const char* helper = std::getenv("VANTREL_PROCESS_HELPER");
    if (!helper) GTEST_SKIP();
    const std::string mark = helper;
    using vantrel::testing::own_seconds;
    std::vector<Process> started;
    std::thread([&] {
        for (auto [seconds, spare] :
             {std::pair{own_seconds(353, mark), false}, std::pair{own_seconds(354, mark), true}}) {
            auto p = Process::spawn({.argv = {"sleep", seconds},
                                     .stdout_io = Io::null,
                                     .stderr_io = Io::null,
                                     .spare = spare});
            ASSERT_TRUE(p);
            started.push_back(std::move(*p));
        }
    }).join();
    // The thread that started them has ended; they run on.
    ASSERT_TRUE(vantrel::testing::eventually([&] {
        return vantrel::testing::each_running(
            {vantrel::testing::own_sleep(353, mark), vantrel::testing::own_sleep(354, mark)});
    }));
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) ::pause();
}

TEST(Process, TheExitSweepEndsEveryChildTreeWhoeverHoldsIt) {
    using vantrel::testing::each_running;
    using vantrel::testing::eventually;
    using vantrel::testing::own_seconds;
    using vantrel::testing::own_sleep;
    const std::string s310 = own_sleep(310), s311 = own_sleep(311), s312 = own_sleep(312),
                      s313 = own_sleep(313), s314 = own_sleep(314), s315 = own_sleep(315),
                      s316 = own_sleep(316), s317 = own_sleep(317), s318 = own_sleep(318),
                      s319 = own_sleep(319), s320 = own_sleep(320);
    auto shell = [](const std::string& command) {
        return start({.argv = {"sh", "-c", command}, .stdout_io = Io::null, .stderr_io = Io::null});
    };
    Process spared = shell(s313);
    spared.spare_group();
    // The user's program, and what it left in a session of its own when it ended.
    Process spared_daemon =
        start({.argv = {"sh", "-c", "setsid " + s319 + " & exit 0"}, .spare = true});
    ASSERT_TRUE(spared_daemon.wait(rt::after(5s)));
    ASSERT_TRUE(eventually([&] { return each_running({s319}); }));
    EXPECT_TRUE(spared_daemon.tree_alive());
    // A command a task is waiting on, as a run waits on its shell command.
    auto waited = std::make_shared<Process>(shell(s310 + " & " + s311));
    auto waiting =
        std::async(std::launch::async, [waited] { return waited->wait(rt::after(60s)); });
    // A shell that has ended and left a job in its group.
    Process ended = shell(s312 + " & exit 0");
    ASSERT_TRUE(ended.wait(rt::after(5s)));
    // Daemons that left an ended shell, and one that left a running one.
    Process daemonised = shell("setsid " + s315 + " & (setsid " + s316 + " &); exit 0");
    ASSERT_TRUE(daemonised.wait(rt::after(5s)));
    Process running = shell("(setsid " + s317 + " &); " + s318);
    Process graceful = shell(s314);
    graceful.owner_stops_at_exit();
    // Other code's child, in this process's own session.
    const std::string seconds_320 = own_seconds(320);
    const pid_t own = ::fork();
    ASSERT_GE(own, 0);
    if (own == 0) {
        ::execlp("sleep", "sleep", seconds_320.c_str(), nullptr);
        ::_exit(127);
    }
    const std::vector<std::string> swept = {s310, s311, s312, s315, s316, s317, s318};
    ASSERT_TRUE(eventually([&] {
        return each_running(swept) && each_running({s313, s314, s319, s320});
    }));

    kill_children_at_exit(ExitSweep::all_but_owner_stopped);
    EXPECT_TRUE(eventually([&] { return each_running(swept, 0); }));
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get()->signal, SIGKILL);
    EXPECT_TRUE(each_running({s313, s314, s319, s320}));
    // Nothing starts any more.
    auto refused = Process::spawn({.argv = {"true"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "CANCELLED");
    EXPECT_EQ(refused.error().message, "The application is quitting");

    // The last pass takes the one its owner was to stop; a spared group is the user's.
    kill_children_at_exit(ExitSweep::all);
    EXPECT_TRUE(eventually([&] { return each_running({s314}, 0); }));
    EXPECT_TRUE(each_running({s313, s319, s320}));

    allow_spawn_after_exit_sweep();
    EXPECT_TRUE(Process::spawn({.argv = {"true"}}));
    spared.kill_tree();
    spared_daemon.kill_tree();
    ::kill(own, SIGKILL);
    ::waitpid(own, nullptr, 0);
}

TEST(Process, WaitHonoursDeadlineAndToken) {
    auto p = start({.argv = {"sleep", "300"}});
    auto t0 = std::chrono::steady_clock::now();
    auto timed = p.wait(rt::after(100ms));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().code, "TIMEOUT");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 95ms);

    rt::CancelToken token;
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    auto cancelled = p.read_some(rt::never(), &token);
    t.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "CANCELLED");
    EXPECT_FALSE(p.try_wait());  // the child is left running
    pid_t pid = p.pid();
    { Process gone = std::move(p); }  // dropping the handle ends the child
    EXPECT_FALSE(running(pid));
}

TEST(Process, CollectKeepsBothStreamsAndCaps) {
    // Enough on both pipes to fill them: reading one at a time would deadlock.
    auto p = start(
        {.argv = {"sh", "-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; exit 4"}});
    auto c = p.collect(rt::after(10s), nullptr, 150000);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->out.size(), 150000u);
    EXPECT_EQ(c->err.size(), 150000u);
    EXPECT_TRUE(c->truncated);
    EXPECT_EQ(c->status.code, 4);
}

// Lines read ahead stay with their stream when it is taken; a child that stops reading its
// input gives the writer an error instead of ending the application with SIGPIPE.
TEST(Process, TakenStreamsAndAClosedInput) {
    auto p = start({.argv = {"sh", "-c",
                             "exec 0<&-; printf 'one\\ntwo\\nthree'; printf 'err\\n' >&2; sleep 1"},
                    .stdin_io = Io::pipe});
    auto first = p.read_line(OutStream::out, rt::after(5s));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "one");
    auto out = p.take_stream(OutStream::out);
    ASSERT_TRUE(out);
    EXPECT_FALSE(p.take_stream(OutStream::out));
    std::string rest;
    char buf[4];
    while (true) {
        auto n = out->read(buf, sizeof buf, rt::after(5s));
        ASSERT_TRUE(n);
        if (*n == 0) break;
        rest.append(buf, *n);
    }
    EXPECT_EQ(rest, "two\nthree");
    auto err = p.take_stream(OutStream::err);
    ASSERT_TRUE(err);
    auto n = err->read(buf, sizeof buf, rt::after(5s));
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "err\n");

    const std::string big(1 << 20, 'x');
    auto written = p.write_stdin(big, rt::after(5s));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, kInputClosed);
}

// Many short lines in one read, and one line far longer than a read: each line costs its
// own length, not the length of what is buffered behind it.
TEST(Process, ReadLineOnLargeOutput) {
    auto p = start({.argv = {"sh", "-c",
                             "head -c 3000000 /dev/zero | tr '\\0' 'a'; echo; "
                             "seq 1 200000"}});
    auto big = p.read_line(OutStream::out, rt::after(20s));
    ASSERT_TRUE(big && *big);
    EXPECT_EQ((*big)->size(), 3'000'000u);
    for (int i = 1; i <= 200000; ++i) {
        auto line = p.read_line(OutStream::out, rt::after(20s));
        ASSERT_TRUE(line && *line);
        ASSERT_EQ(**line, std::to_string(i));
    }
    auto end = p.read_line(OutStream::out, rt::after(5s));
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}
