// Background commands through the real `vantrel --headless`, the model played by the Messages
// stub: the agent starts 16 commands (the most that run at once) with background true, each in
// one of the forms that leave a daemon once bash has ended, and all fork at the same moment.
// What bg_list shows and what bg_kill answers are checked against /proc. Stops of daemons that
// cannot end wait together, off the loop that answers the page's commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/conversation.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "tools/shell/daemon_forms.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubRequest;
using vantrel::testing::eventually;
using vantrel::testing::pids_with_cmdline;
using vantrel::testing::process_alive;
namespace fs = std::filesystem;

constexpr std::size_t kEntries = 16;

struct Daemon {
    std::string command;  // what the agent runs: it waits for the file "go", then forks
    std::string left;     // what runs on once the command has ended
    std::string last;     // what the shell runs in its own place as it ends, if anything
    pid_t pid = 0;
};

// The 16 daemons of this run, each in its form, with sleeps that only this run has.
std::vector<Daemon> daemons() {
    std::vector<Daemon> out;
    for (std::size_t i = 0; i < kEntries; ++i) {
        const auto form = vantrel::testing::daemon_form(
            i, vantrel::testing::own_seconds(670 + static_cast<int>(i)));
        out.push_back(
            {"until [ -e go ]; do sleep 0.02; done; " + form.command, form.left, form.last});
    }
    return out;
}

// The entry of bg_list with that command.
Json entry_of(HeadlessApp& app, const std::string& command) {
    for (const auto& e : app.invoke("bg_list").value)
        if (e["command"] == command) return e;
    return nullptr;
}

// The model's turn: it asks for every one of `commands` at once, each in the background, then
// says it is done.
void start_in_background(StubModelServer& stub, std::vector<std::string> commands) {
    stub.set_handler("POST /v1/messages", [commands = std::move(commands)](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("They run.");
        Json calls = Json::array();
        for (std::size_t i = 0; i < commands.size(); ++i)
            calls.push_back({{"type", "tool_use"},
                             {"id", "toolu_" + std::to_string(i)},
                             {"name", "shell"},
                             {"input", {{"command", commands[i]}, {"background", true}}}});
        return streamed(StubModelServer::anthropic_message(calls, "tool_use"));
    });
}

TEST(BackgroundEntries, EachRunsWhileItsDaemonLivesAndAStopEndsExactlyItsOwn) {
    PrivateHome home;
    const fs::path work = home.root / "work";
    fs::create_directories(work);
    seed_conversation(home,
                      {.agent_mode = "auto", .session_mode = "auto", .workdir = work.string()});
    auto all = daemons();

    // One turn: the model asks for all 16 commands at once, then says it is done.
    StubModelServer stub;
    std::vector<std::string> commands;
    for (const auto& d : all) commands.push_back(d.command);
    start_in_background(stub, std::move(commands));
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-e2e"}}).ok);
    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Start the daemons"}}).ok);
    ASSERT_TRUE(app.wait_events(
        [](const std::vector<Json>& events) {
            for (const auto& e : events)
                if (e["event"].value("type", "") == "finished") return true;
            return false;
        },
        20s))
        << Json(app.agent_events()).dump().substr(0, 3000);
    ASSERT_EQ(app.invoke("bg_list").value.size(), kEntries);

    std::ofstream(work / "go") << "";
    ASSERT_TRUE(eventually([&] { return vantrel::testing::only_daemons_left(all); }))
        << "each daemon runs and every command's bash has ended";
    for (auto& d : all) {
        d.pid = pids_with_cmdline(d.left, true)[0];
        const Json e = entry_of(app, d.command);
        EXPECT_EQ(e["running"], true) << d.command;
        EXPECT_EQ(e["sessionId"], "s1");
        // It came over to the program, the subreaper of what it starts.
        EXPECT_EQ(vantrel::testing::proc_stat(d.pid)->ppid, app.pid()) << d.command;
    }

    for (std::size_t i = 0; i < all.size(); ++i) {
        const Json e = entry_of(app, all[i].command);
        const auto killed = app.invoke("bg_kill", {{"id", e["id"]}});
        EXPECT_TRUE(killed.ok) << killed.value;
        EXPECT_EQ(killed.value, nullptr);
        // At the answer its daemon has ended and its entry with it; the later ones run.
        EXPECT_FALSE(process_alive(all[i].pid)) << all[i].command;
        const Json after = entry_of(app, all[i].command);
        EXPECT_EQ(after["running"], false) << all[i].command;
        EXPECT_EQ(after["exitCode"], -1) << all[i].command;
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_TRUE(process_alive(all[j].pid)) << all[j].command << " after " << i;
            EXPECT_EQ(entry_of(app, all[j].command)["running"], true) << all[j].command;
        }
    }
    // A stopped entry is dismissed once; a second dismissal of its id is refused as every
    // dismissal is, while reading it answers that there is no such process.
    const std::string first = entry_of(app, all[0].command)["id"];
    EXPECT_EQ(app.invoke("bg_dismiss", {{"id", first}}).value, nullptr);
    const auto again = app.invoke("bg_dismiss", {{"id", first}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value["code"], "BG_RUNNING") << again.value;
    EXPECT_EQ(again.value["status"], 409);
    EXPECT_EQ(again.value["message"], "No background process " + first);
    EXPECT_EQ(app.invoke("bg_output", {{"id", first}}).value["code"], "NOT_FOUND");
    auto stopped = app.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0);
}

// The signals a process holds, not yet acted on ("ShdPnd" of /proc/<pid>/status).
unsigned long long pending_signals(pid_t pid) {
    std::istringstream in(
        vantrel::testing::read_proc_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("ShdPnd:")) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Five daemons that cannot end (frozen in a cgroup v1 freezer, where a kill waits until the
// group thaws), five bg_kill at once: the five stops wait at the same time, another client's
// command answers while they wait, and none answers success while its daemon runs. Thawed,
// the daemons end by the kill they hold.
TEST(BackgroundEntries, StopsThatCannotFinishWaitTogetherAndHoldNoOtherCommand) {
    const fs::path freezer = "/sys/fs/cgroup/freezer";
    if (::access((freezer / "cgroup.procs").c_str(), W_OK) != 0)
        GTEST_SKIP() << "no cgroup v1 freezer to write to";
    const fs::path group = freezer / ("vantrel-e2e-" + std::to_string(::getpid()));
    fs::create_directory(group);
    struct Group {
        fs::path dir;
        void set(const char* state) const { std::ofstream(dir / "freezer.state") << state; }
        std::string state() const {
            std::ifstream in(dir / "freezer.state");
            std::string s;
            in >> s;
            return s;
        }
        ~Group() {
            set("THAWED");
            std::ifstream in(dir / "cgroup.procs");
            for (pid_t p; in >> p;) ::kill(p, SIGKILL);
            eventually([&] {
                return vantrel::testing::read_proc_file((dir / "cgroup.procs").string()).empty();
            });
            std::error_code ec;
            fs::remove(dir, ec);
        }
    } frozen{group};

    PrivateHome home;
    seed_conversation(home, {.agent_mode = "auto", .session_mode = "auto"});
    constexpr std::size_t kStops = 5;
    std::vector<std::string> commands, left;
    for (std::size_t i = 0; i < kStops; ++i) {
        left.push_back(vantrel::testing::own_sleep(4240 + static_cast<int>(i)));
        commands.push_back("echo $$ > " + (group / "cgroup.procs").string() + " && setsid -f " +
                           left.back());
    }
    StubModelServer stub;
    start_in_background(stub, commands);
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-e2e"}}).ok);
    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Start them"}}).ok);
    ASSERT_TRUE(app.wait_event("finished", 1, 20s));
    // Each daemon runs on alone (its command's bash has ended), then the group is frozen.
    std::vector<pid_t> daemons(kStops);
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < kStops; ++i) {
            const auto pids = pids_with_cmdline(left[i], true);
            if (pids.size() != 1) return false;
            daemons[i] = pids[0];
        }
        return pids_with_cmdline(commands[0]).empty() &&
               app.invoke("bg_list").value.size() == kStops;
    }));
    frozen.set("FROZEN");
    ASSERT_TRUE(eventually([&] { return frozen.state() == "FROZEN"; }));

    std::vector<std::string> ids(kStops);
    for (std::size_t i = 0; i < kStops; ++i) ids[i] = entry_of(app, commands[i])["id"];
    struct Stop {
        Answer answer;
        bool daemon_alive = false;  // when the answer came
        std::chrono::milliseconds after{0};
    };
    const auto sent = std::chrono::steady_clock::now();
    auto since_sent = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent);
    };
    std::vector<Stop> stops(kStops);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kStops; ++i)
        threads.emplace_back([&, i] {
            stops[i].answer = app.invoke("bg_kill", {{"id", ids[i]}});
            stops[i].daemon_alive = process_alive(daemons[i]);
            stops[i].after = since_sent();
            ++answered;
        });
    // Every stop has reached its daemon (it holds the kill) before any of them answers: they
    // wait at the same time. One after another, the first would answer before the last kill.
    constexpr unsigned long long kKill = 1ull << (SIGKILL - 1);
    const bool all_reached = eventually([&] {
        for (pid_t d : daemons)
            if (!(pending_signals(d) & kKill)) return false;
        return true;
    });
    const int answered_then = answered.load();
    // Meanwhile another request answers.
    const auto info_sent = since_sent();
    const Answer info = app.invoke("app_info");
    const auto info_answered = since_sent();
    const int answered_after_info = answered.load();
    for (auto& t : threads) t.join();
    // For the record of a run (nothing is asserted on times).
    std::string times;
    for (const auto& st : stops) times += " " + std::to_string(st.after.count());
    std::printf("app_info sent at %lld ms, answered at %lld ms; stops answered at (ms):%s\n",
                static_cast<long long>(info_sent.count()),
                static_cast<long long>(info_answered.count()), times.c_str());
    EXPECT_TRUE(all_reached);
    EXPECT_EQ(answered_then, 0);
    EXPECT_TRUE(info.ok) << info.value;
    EXPECT_EQ(answered_after_info, 0);
    for (std::size_t i = 0; i < kStops; ++i) {
        SCOPED_TRACE(left[i]);
        // No stop answers success while its daemon runs.
        EXPECT_TRUE(stops[i].daemon_alive);
        EXPECT_FALSE(stops[i].answer.ok);
        EXPECT_EQ(stops[i].answer.value.value("code", ""), "BG_RUNNING");
        EXPECT_NE(stops[i].answer.value.value("message", "").find(std::to_string(daemons[i])),
                  std::string::npos)
            << stops[i].answer.value;
        EXPECT_EQ(entry_of(app, commands[i])["running"], true);
    }

    frozen.set("THAWED");
    for (std::size_t i = 0; i < kStops; ++i) {
        ASSERT_TRUE(eventually([&] { return !process_alive(daemons[i]); })) << left[i];
        ASSERT_TRUE(eventually([&] { return entry_of(app, commands[i])["running"] == false; }));
        EXPECT_EQ(entry_of(app, commands[i])["exitCode"], -1);
        const auto again = app.invoke("bg_kill", {{"id", ids[i]}});
        EXPECT_TRUE(again.ok) << again.value;
    }
    auto stopped = app.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0);
}

}  // namespace
}  // namespace vantrel::e2e
