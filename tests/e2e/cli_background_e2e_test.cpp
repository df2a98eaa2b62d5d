// The real Claude Code (tests/peers/cli, at the stub model server) through the real
// `vantrel --headless`, on a turn that starts a server with Bash's run_in_background: the
// CLI prints its result and stays for the task. The turn ends at the result with its answer
// stored; the CLI goes on as a background process of the session, which bg_kill ends with
// its task, and which the quit ends too. The conversation stays the one the user sees: a
// next turn ends that CLI before it resumes its session (the task runs on), and what the CLI
// says when its task ends, before that, joins the chat. What runs is read from /proc.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "core/database.hpp"
#include "e2e/conversation.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/need_file.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"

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

// The n-th reply; each has an id of its own, as the CLI tells replies apart by it.
StubReply streamed(const Json& content, const std::string& stop, std::size_t n) {
    Json message = StubModelServer::anthropic_message(content, stop);
    message["id"] = "msg_stub" + std::to_string(n);
    return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(message));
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
        // A turn that asks for it starts the task once; every other request is answered
        // with text.
        stub.set_handler("POST /v1/messages", [this](const StubRequest& req) {
            const Json body = req.json();
            std::lock_guard lock(asked_mu);
            const std::size_t n = asked.size() + 1;
            if (results_since_prompt(body) == 0 && start_server.exchange(false)) {
                asked.push_back({body, ""});
                return streamed(Json::array({{{"type", "tool_use"},
                                              {"id", "toolu_bg" + std::to_string(n)},
                                              {"name", "Bash"},
                                              {"input",
                                               {{"command", task},
                                                {"description", "Start the dev server"},
                                                {"run_in_background", true}}}}}),
                                "tool_use", n);
            }
            const std::string answer = unique_answers ? "answer-" + std::to_string(n) : kAnswer;
            asked.push_back({body, answer});
            answered_at = Clock::now();
            return streamed(Json::array({{{"type", "text"}, {"text", answer}}}), "end_turn", n);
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

    // Sends the n-th turn of the session and waits for its end: the finished event, and how
    // long it came after the model's last answer of the turn.
    std::pair<Json, Clock::duration> send(const std::string& prompt, std::size_t n,
                                          bool start_task) {
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] { return app->invoke("run_list").value == Json::array(); }, 30s));
        start_server = start_task;
        auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", prompt}});
        EXPECT_TRUE(sent.ok) << sent.value;
        auto at = app->wait_event("finished", n, 120s);
        EXPECT_TRUE(at) << Json(app->agent_events()).dump();
        const auto ended = Clock::now();
        std::lock_guard lock(asked_mu);
        const auto took = ended - answered_at;
        std::cout << "answer -> finished: " << std::chrono::duration<double>(took).count()
                  << " s\n";
        return {at ? app->agent_events()[*at]["event"] : Json(), took};
    }
    // A turn that starts the server; how long its end came after its result.
    Clock::duration turn(std::size_t n) {
        auto [finished, took] = send("start the server", n, true);
        EXPECT_EQ(finished, (Json{{"type", "finished"}, {"status", "done"}, {"text", kAnswer}}));
        return took;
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

    // A task that runs until the file it answers exists, and answers of their own ("answer-<n>").
    fs::path task_until_built() {
        unique_answers = true;
        const fs::path built = home.root / "built";
        task = "until [ -e " + built.string() + " ]; do sleep 0.05; done; echo built";
        return built;
    }
    // The conversation as stored: (role, content, agent) of each message.
    std::vector<std::tuple<std::string, std::string, std::string>> stored() {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT role, content, COALESCE(agent_id, '') FROM messages WHERE "
                            "session_id = 's1' ORDER BY id");
        std::vector<std::tuple<std::string, std::string, std::string>> rows;
        while (q.executeStep()) rows.emplace_back(q.getColumn(0), q.getColumn(1), q.getColumn(2));
        return rows;
    }
    std::vector<std::string> answers_in_chat() {
        std::vector<std::string> out;
        for (const auto& [role, content, agent] : stored())
            if (role == "assistant") out.push_back(content);
        return out;
    }
    // The request of the turn whose prompt is `prompt`, as the model was sent it.
    std::string request_of(const std::string& prompt) {
        std::lock_guard lock(asked_mu);
        for (const auto& a : asked)
            if (a.body["messages"].dump().find(prompt) != std::string::npos &&
                a.body["messages"].back().dump().find(prompt) != std::string::npos)
                return a.body["messages"].dump();
        ADD_FAILURE() << "no request of the turn \"" << prompt << "\"";
        return "";
    }
    // One conversation: every answer the model gave is in the chat, or in no later request.
    void expect_one_line() {
        const auto chat = answers_in_chat();
        std::lock_guard lock(asked_mu);
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const std::string& answer = asked[i].answer;
            if (answer.empty() || std::find(chat.begin(), chat.end(), answer) != chat.end())
                continue;
            for (std::size_t j = i + 1; j < asked.size(); ++j)
                EXPECT_EQ(asked[j].body["messages"].dump().find("\"" + answer + "\""),
                          std::string::npos)
                    << "request " << j + 1 << " holds " << answer << ", which the chat lacks";
        }
    }

    static constexpr const char* kAnswer = "The dev server runs in the background.";
    fs::path claude;
    StubModelServer stub;
    PrivateHome home;
    fs::path work = home.root / "work";
    std::string server = vantrel::testing::own_sleep(600);
    std::string task = server;  // what a turn that asks for it starts in the background
    std::atomic<bool> start_server{false};
    bool unique_answers = false;  // "answer-<n>" for the n-th request, else kAnswer
    struct Asked {
        Json body;
        std::string answer;  // empty for the reply that starts the task
    };
    std::mutex asked_mu;
    std::vector<Asked> asked;       // guarded by asked_mu
    Clock::time_point answered_at;  // guarded by asked_mu; the last text reply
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

// The user chats on while the task of turn 1 runs: turn 2 ends the CLI that ran on (not its
// task) before it resumes the CLI session, so when the task ends nothing answers behind the
// user's back, and turn 3 goes on from turn 2.
TEST_F(ClaudeBackground, TurnsWhileTheCliRunsOnGoOnFromWhatTheUserSaw) {
    const fs::path built = task_until_built();
    const auto first = send("start the server", 1, true).first;
    ASSERT_EQ(first["status"], "done") << first;
    ASSERT_EQ(listed().size(), 1u);
    ASSERT_FALSE(running(cli_mark()).empty()) << "the CLI does not run on";

    const auto second = send("what comes next", 2, false).first;
    ASSERT_EQ(second["status"], "done") << second;
    EXPECT_TRUE(vantrel::testing::eventually([&] { return running(cli_mark()).empty(); }, 5s))
        << "the CLI of turn 1 still runs";
    EXPECT_FALSE(running(task).empty()) << "the task went with its CLI";
    EXPECT_EQ(listed()[0]["running"], true);

    std::ofstream(built).put('\n');
    EXPECT_TRUE(vantrel::testing::eventually([&] { return running(task).empty(); }, 10s));
    EXPECT_TRUE(vantrel::testing::eventually([&] { return listed()[0]["running"] == false; }, 5s));

    const auto third = send("and then", 3, false).first;
    ASSERT_EQ(third["status"], "done") << third;
    const std::string turn3 = request_of("and then");
    EXPECT_NE(turn3.find("what comes next"), std::string::npos) << turn3;
    EXPECT_NE(turn3.find("\"" + second["text"].get<std::string>() + "\""), std::string::npos)
        << turn3;
    EXPECT_EQ(answers_in_chat(),
              (std::vector<std::string>{first["text"], second["text"], third["text"]}));
    expect_one_line();
}

// The task ends while the user has not written again: what the CLI says then is a message of
// the conversation from the agent, the window is told to reload it, and the next turn goes
// on from it.
TEST_F(ClaudeBackground, WhatTheCliSaysWhenItsTaskEndsJoinsTheConversation) {
    const fs::path built = task_until_built();
    const auto first = send("start the build", 1, true).first;
    ASSERT_EQ(first["status"], "done") << first;
    const std::size_t refreshes = [&] {
        std::size_t n = 0;
        for (const auto& e : app->agent_events()) n += e["event"]["type"] == "refresh";
        return n;
    }();

    std::ofstream(built).put('\n');
    ASSERT_TRUE(vantrel::testing::eventually([&] { return answers_in_chat().size() == 2; }, 30s))
        << "what the CLI said when its task ended is not in the chat";
    const std::string later = answers_in_chat()[1];
    EXPECT_TRUE(app->wait_events(
        [&](const std::vector<Json>& events) {
            std::size_t n = 0;
            for (const auto& e : events)
                n += e["sessionId"] == "s1" && e["event"]["type"] == "refresh";
            return n > refreshes;
        },
        5s))
        << "the window was not told";
    const auto rows = stored();
    EXPECT_EQ(rows.back(), std::make_tuple(std::string("assistant"), later, std::string("coder")));
    EXPECT_TRUE(vantrel::testing::eventually([&] { return running(cli_mark()).empty(); }, 10s));

    const auto second = send("how did it go", 2, false).first;
    ASSERT_EQ(second["status"], "done") << second;
    EXPECT_NE(request_of("how did it go").find("\"" + later + "\""), std::string::npos);
    EXPECT_EQ(answers_in_chat(), (std::vector<std::string>{first["text"], later, second["text"]}));
    expect_one_line();
}

}  // namespace
}  // namespace vantrel::e2e
