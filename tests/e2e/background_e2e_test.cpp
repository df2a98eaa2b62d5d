// Background commands through the real `vantrel --headless`, the model played by the Messages
// stub: the agent starts 16 commands (the most that run at once) with background true, each in
// one of the forms that leave a daemon once bash has ended, and all fork at the same moment.
// What bg_list shows and what bg_kill answers are checked against /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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

std::vector<Daemon> daemons(const std::string& tag) {
    std::vector<Daemon> out;
    for (std::size_t i = 0; i < kEntries; ++i) {
        const auto form = vantrel::testing::daemon_form(i, std::to_string(670 + i) + "." + tag);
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

TEST(BackgroundEntries, EachRunsWhileItsDaemonLivesAndAStopEndsExactlyItsOwn) {
    PrivateHome home;
    const fs::path work = home.root / "work";
    fs::create_directories(work);
    seed_conversation(home,
                      {.agent_mode = "auto", .session_mode = "auto", .workdir = work.string()});
    auto all = daemons(std::to_string(::getpid() % 100000));

    // One turn: the model asks for all 16 commands at once, then says it is done.
    StubModelServer stub;
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("They run.");
        Json calls = Json::array();
        for (std::size_t i = 0; i < all.size(); ++i)
            calls.push_back({{"type", "tool_use"},
                             {"id", "toolu_" + std::to_string(i)},
                             {"name", "shell"},
                             {"input", {{"command", all[i].command}, {"background", true}}}});
        return streamed(StubModelServer::anthropic_message(calls, "tool_use"));
    });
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
    auto stopped = app.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0);
}

}  // namespace
}  // namespace vantrel::e2e
