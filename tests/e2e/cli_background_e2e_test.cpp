// The real Claude Code (tests/peers/cli, at the stub model server) through the real
// `vantrel --headless`, on a turn that starts a server with Bash's run_in_background: the
// CLI prints its result and stays for the task. The turn ends at the result with its answer
// stored; the CLI goes on as a background process of the session, which bg_kill ends with
// its task, and which the quit ends too. What runs is read from /proc.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/database.hpp"
#include "e2e/conversation.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/need_file.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"
#include "util/random.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
using vantrel::testing::alive_of;
using vantrel::testing::pids_with_cmdline;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

StubReply streamed(const Json& content, const std::string& stop) {
    return StubModelServer::anthropic_sse(
        StubModelServer::anthropic_events(StubModelServer::anthropic_message(content, stop)));
}

// Tool results after the last prompt of a Messages request.
std::size_t results_since_prompt(const Json& body) {
    std::size_t results = 0;
    for (const auto& m : body["messages"]) {
        if (m.value("role", "") != "user" || !m["content"].is_array()) {
            if (m.value("role", "") == "user") results = 0;
            continue;
        }
        bool text = false;
        std::size_t found = 0;
        for (const auto& b : m["content"]) {
            text = text || b.value("type", "") == "text";
            found += b.value("type", "") == "tool_result";
        }
        results = found ? results + found : (text ? 0 : results);
    }
    return results;
}

class ClaudeBackground : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("CLAUDE_BIN");
        claude = bin ? bin : "";
        VANTREL_NEED_FILE(claude, vantrel::testing::kInstallPinnedClis);
        fs::create_directories(work);
        seed_conversation(home, {.agent_id = "coder",
                                 .agent_name = "Coder",
                                 .engine = "claude-code",
                                 .agent_mode = "auto",
                                 .workdir = work.string()});
        // Each turn starts the server once; every other request is answered with text.
        stub.set_handler("POST /v1/messages", [this](const StubRequest& req) {
            if (results_since_prompt(req.json()) == 0 && start_server.exchange(false))
                return streamed(Json::array({{{"type", "tool_use"},
                                              {"id", "toolu_bg"},
                                              {"name", "Bash"},
                                              {"input",
                                               {{"command", server},
                                                {"description", "Start the dev server"},
                                                {"run_in_background", true}}}}}),
                                "tool_use");
            return streamed(Json::array({{{"type", "text"}, {"text", kAnswer}}}), "end_turn");
        });
        app = std::make_unique<HeadlessApp>(home, std::vector<std::pair<std::string, std::string>>{
                                                      {"VANTREL_SECRET_STORE", "memory"},
                                                      {"ANTHROPIC_BASE_URL", stub.base_url()},
                                                      {"ANTHROPIC_API_KEY", "sk-ant-cli"},
                                                      {"CLAUDE_CODE_MAX_RETRIES", "0"}});
        auto started = app->start();
        ASSERT_TRUE(started) << started.error().message;
        auto config = app->invoke("config_get");
        ASSERT_TRUE(config.ok) << config.value;
        config.value["claudePath"] = claude.string();
        ASSERT_TRUE(app->invoke("config_set", {{"config", config.value}}).ok);
    }
    void TearDown() override {
        if (app) (void)app->stop();
    }

    // Sends the n-th turn of the session and waits for its result and its end. The CLI's
    // task runs for ten minutes and keeps the CLI alive: an end within the minute is the turn
    // ending at the result (how long after it is printed, not judged on a loaded machine).
    void turn(std::size_t n) {
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] { return app->invoke("run_list").value == Json::array(); }, 30s));
        start_server = true;
        auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "start the server"}});
        EXPECT_TRUE(sent.ok) << sent.value;
        EXPECT_TRUE(app->wait_event("usage", n, 120s)) << Json(app->agent_events()).dump();
        const auto result = Clock::now();
        auto at = app->wait_event("finished", n, 60s);
        EXPECT_TRUE(at) << Json(app->agent_events()).dump();
        const auto took = Clock::now() - result;
        std::cout << "result -> finished: " << std::chrono::duration<double>(took).count()
                  << " s\n";
        if (at) {
            EXPECT_EQ(app->agent_events()[*at]["event"],
                      (Json{{"type", "finished"}, {"status", "done"}, {"text", kAnswer}}));
        }
    }
    Json listed() {
        auto list = app->invoke("bg_list");
        EXPECT_TRUE(list.ok) << list.value;
        return list.value;
    }
    std::vector<pid_t> running(const std::string& needle, bool exact = false) {
        return alive_of(pids_with_cmdline(needle, exact));
    }

    // What only this test's CLI has on its command line: the run files in the private home.
    std::string cli_mark() const { return (home.data_dir() / "run").string(); }

    static constexpr const char* kAnswer = "The dev server runs in the background.";
    fs::path claude;
    StubModelServer stub;
    PrivateHome home;
    fs::path work = home.root / "work";
    std::string server = "sleep 600." + std::to_string(util::now_ms() % 1'000'000'007);
    std::atomic<bool> start_server{false};
    std::unique_ptr<HeadlessApp> app;
};

TEST_F(ClaudeBackground, TheTurnEndsAtTheResultAndTheCliRunsOnAsABackgroundProcess) {
    turn(1);
    {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT role, content FROM messages WHERE session_id = 's1' "
                            "ORDER BY id");
        std::vector<std::pair<std::string, std::string>> rows;
        while (q.executeStep()) rows.emplace_back(q.getColumn(0), q.getColumn(1));
        EXPECT_EQ(rows,
                  (std::vector<std::pair<std::string, std::string>>{{"user", "start the server"},
                                                                    {"tool", "Bash: " + server},
                                                                    {"assistant", kAnswer}}));
    }
    EXPECT_TRUE(fs::is_empty(home.data_dir() / "run"));

    const Json list = listed();
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["command"], "Claude Code: " + server);
    EXPECT_EQ(list[0]["sessionId"], "s1");
    EXPECT_EQ(list[0]["cwd"], work.string());
    EXPECT_EQ(list[0]["running"], true);
    const auto task = running(server, true);
    ASSERT_EQ(task.size(), 1u) << "the background task is not running";
    ASSERT_FALSE(running(cli_mark()).empty()) << "the CLI is not running";

    // bg_kill ends the CLI and its task.
    ASSERT_TRUE(app->invoke("bg_kill", {{"id", list[0]["id"]}}).ok);
    EXPECT_TRUE(vantrel::testing::eventually(
        [&] { return running(server, true).empty() && running(cli_mark()).empty(); }, 5s));
    EXPECT_TRUE(vantrel::testing::eventually([&] { return listed()[0]["running"] == false; }, 5s));
    EXPECT_EQ(listed()[0]["exitCode"], -1);

    // The next such turn resumes; the quit ends what it leaves running, within 2 s.
    turn(2);
    ASSERT_EQ(running(server, true).size(), 1u);
    const auto quit = Clock::now();
    auto stopped = app->stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0);
    EXPECT_TRUE(vantrel::testing::eventually(
        [&] { return running(server, true).empty() && running(cli_mark()).empty(); }, 2s))
        << "left after the quit";
    std::cout << "quit -> nothing left: "
              << std::chrono::duration<double>(Clock::now() - quit).count() << " s\n";
    EXPECT_TRUE(fs::is_empty(home.data_dir() / "run"));
    app.reset();
}

}  // namespace
}  // namespace vantrel::e2e
