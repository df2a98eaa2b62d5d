// What the real `vantrel --headless` acknowledges through /__shell/invoke is kept: of two
// sends raced on an idle session one runs and the other is told BUSY, every acknowledged
// change of a session outlives the runs around it, an acknowledged message outlives a crash
// or a quit that follows the answer, a second start leaves the data folder to the first,
// and a key given twice is refused on the way in. Races are run many times; each
// acknowledged write is checked, never a sleep.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <signal.h>

#include <array>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
namespace fs = std::filesystem;

constexpr int kRounds = 100;
constexpr const char* kSessionBusy = "This session is already running";
constexpr const char* kStopRunFirst = "Stop the running task first";

class Acknowledged : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home.data_dir());
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        store::Agent a;
        a.id = "scout";
        a.name = "Scout";
        a.color = "#336699";
        a.priority = {"anthropic"};
        ASSERT_TRUE(store::insert_agent(conn, a));
        store::Session s;
        s.id = "s1";
        s.title = "Earlier talk";
        s.engine = "anthropic";
        s.agent_id = "scout";
        s.created_at = s.updated_at = 1;
        ASSERT_TRUE(store::insert_session(conn, s));
        // A session that has a message already keeps its title when the next one is sent.
        ASSERT_TRUE(store::insert_message(conn, "s1", "user", "hello", std::nullopt));
        peers::StubReply reply = StubModelServer::anthropic_sse(StubModelServer::anthropic_events(
            StubModelServer::anthropic_message(
                Json::array({{{"type", "text"}, {"text", "Noted."}}}), "end_turn",
                {{"input_tokens", 3}, {"output_tokens", 2}}),
            4));
        // The model answers only once the test lets it, so a round's run lasts until then.
        stub.set_handler("POST /v1/messages", [this, reply](const peers::StubRequest&) {
            std::unique_lock lock(model_mu);
            model_cv.wait_for(lock, 20s, [this] { return model_may_answer; });
            return reply;
        });
    }
    void TearDown() override { let_the_model_answer(true); }

    void let_the_model_answer(bool may) {
        {
            std::lock_guard lock(model_mu);
            model_may_answer = may;
        }
        model_cv.notify_all();
    }

    std::unique_ptr<HeadlessApp> start() {
        auto app = std::make_unique<HeadlessApp>(
            home, std::vector<std::pair<std::string, std::string>>{
                      {"VANTREL_SECRET_STORE", "memory"},
                      {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}});
        auto started = app->start();
        EXPECT_TRUE(started) << started.error().message;
        auto set = app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-e2e"}});
        EXPECT_TRUE(set.ok) << set.value;
        return app;
    }

    // As the page sees it: run_list no longer names the session.
    static bool idle(HeadlessApp& app) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            auto running = app.invoke("run_list");
            if (running.ok && running.value == Json::array()) return true;
        }
        return false;
    }

    static Json session(HeadlessApp& app, const std::string& id) {
        auto list = app.invoke("sessions_list");
        if (list.ok)
            for (const auto& s : list.value)
                if (s["id"] == id) return s;
        return nullptr;
    }

    static bool is_error(const Answer& a, const char* code, const char* message) {
        return !a.ok && a.value.is_object() && a.value.value("code", "") == code &&
               a.value.value("message", "") == message;
    }

    // The user messages of the session, oldest first, read as the page reads them.
    static std::vector<std::string> user_messages(HeadlessApp& app) {
        std::vector<std::string> out;
        auto got = app.invoke("session_messages", {{"id", "s1"}});
        for (const auto& m : got.value)
            if (m["role"] == "user") out.push_back(m["content"]);
        return out;
    }

    // The calls, each on its own thread, let go at the same moment.
    static std::vector<Answer> at_once(std::vector<std::function<Answer()>> calls) {
        std::vector<Answer> got(calls.size());
        std::barrier go(static_cast<std::ptrdiff_t>(calls.size()));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < calls.size(); ++i)
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                got[i] = calls[i]();
            });
        for (auto& t : threads) t.join();
        return got;
    }

    std::mutex model_mu;
    std::condition_variable model_cv;
    bool model_may_answer = false;  // guarded by model_mu
    StubModelServer stub;
    PrivateHome home;
};

TEST_F(Acknowledged, OfTwoSendsAtOnceOneRunsAndTheOtherIsToldBusy) {
    auto app = start();
    std::vector<std::string> expected = {"hello"};
    for (int round = 0; round < kRounds; ++round) {
        auto send = [&](const std::string& prompt) {
            return [&app, prompt] {
                return app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", prompt}});
            };
        };
        const std::array<std::string, 2> prompts = {"left " + std::to_string(round),
                                                    "right " + std::to_string(round)};
        let_the_model_answer(false);
        auto got = at_once({send(prompts[0]), send(prompts[1])});
        let_the_model_answer(true);
        int acknowledged = 0;
        for (int i = 0; i < 2; ++i) {
            if (got[i].ok) {
                ++acknowledged;
                expected.push_back(prompts[i]);
            } else {
                EXPECT_TRUE(is_error(got[i], "BUSY", kSessionBusy)) << got[i].value;
            }
        }
        ASSERT_EQ(acknowledged, 1) << "round " << round;
        ASSERT_TRUE(app->wait_event("finished", static_cast<std::size_t>(round) + 1, 20s));
        ASSERT_TRUE(idle(*app));
    }
    EXPECT_EQ(user_messages(*app), expected);
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A rename raced against a run's start is either refused or kept, and a permission mode
// changed while the run goes on is kept after it.
TEST_F(Acknowledged, EveryAcknowledgedChangeOfTheSessionOutlivesTheRun) {
    auto app = start();
    const std::array<const char*, 3> modes = {"ask", "auto", "acceptEdits"};
    std::string title = "Earlier talk";
    int renames = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string rename = "Title " + std::to_string(round);
        let_the_model_answer(false);
        auto got = at_once({[&] {
                                return app->invoke("run_send",
                                                   {{"sessionId", "s1"},
                                                    {"prompt", "note " + std::to_string(round)}});
                            },
                            [&] {
                                return app->invoke("session_update",
                                                   {{"id", "s1"}, {"input", {{"title", rename}}}});
                            }});
        ASSERT_TRUE(got[0].ok) << got[0].value;
        if (got[1].ok) {
            title = rename;
            ++renames;
        } else {
            EXPECT_TRUE(is_error(got[1], "BUSY", kStopRunFirst)) << got[1].value;
        }
        // The run waits for the model meanwhile: the change is made while it runs.
        ASSERT_EQ(app->invoke("run_list").value, Json::array({"s1"}));
        const char* mode = modes[round % modes.size()];
        auto changed =
            app->invoke("session_update", {{"id", "s1"}, {"input", {{"permissionMode", mode}}}});
        ASSERT_TRUE(changed.ok) << changed.value;
        let_the_model_answer(true);
        ASSERT_TRUE(app->wait_event("finished", static_cast<std::size_t>(round) + 1, 20s));
        ASSERT_TRUE(idle(*app));
        const Json stored = session(*app, "s1");
        ASSERT_EQ(stored.value("title", ""), title) << "round " << round;
        ASSERT_EQ(stored.value("permissionMode", ""), mode) << "round " << round;
    }
    std::cout << "renames acknowledged: " << renames << " of " << kRounds
              << "; permission-mode changes acknowledged during runs: " << kRounds << "\n";
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A send answered, then a crash or a quit at once: every acknowledged message is there
// when the program starts again. Each round's start checks every round before it.
TEST_F(Acknowledged, EveryAcknowledgedMessageOutlivesACrashOrAQuitRightAfterTheAnswer) {
    let_the_model_answer(true);
    std::vector<std::string> expected = {"hello"};
    for (int sig : {SIGKILL, SIGTERM}) {
        for (int round = 0; round < kRounds; ++round) {
            auto app = start();
            ASSERT_EQ(user_messages(*app), expected) << "signal " << sig << ", round " << round;
            const std::string prompt = "note " + std::to_string(sig) + "." + std::to_string(round);
            auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", prompt}});
            ASSERT_TRUE(sent.ok) << sent.value;
            expected.push_back(prompt);
            if (sig == SIGKILL) {
                app->kill9();
            } else {
                ASSERT_EQ(app->stop(SIGTERM).value_or(-1), 0);
            }
        }
    }
    auto app = start();
    EXPECT_EQ(user_messages(*app), expected);
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A second start on the data folder in use ends at once, non-zero, saying where the first
// one runs; the first one's running task and its per-run files are as they were.
TEST_F(Acknowledged, ASecondStartOnTheDataFolderInUseIsRefused) {
    auto app = start();
    auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "wait for me"}});
    ASSERT_TRUE(sent.ok) << sent.value;
    ASSERT_TRUE(app->wait_event("speaker", 1, 20s));
    const fs::path run_file = home.data_dir() / "run" / "live-turn" / "prompt.txt";
    fs::create_directories(run_file.parent_path());
    std::ofstream(run_file) << "the first one's";

    auto second = app->run_another({"--headless"}, 30s);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->status.code, 1) << platform::exit_text(second->status);
    EXPECT_EQ(second->err, "Vantrel is already running for " + home.data_dir().string() +
                               " (process " + std::to_string(app->pid()) + ") at " +
                               app->base_url() +
                               "/; only one Vantrel can use a data folder at a time\n");
    EXPECT_EQ(second->out, "");

    EXPECT_TRUE(fs::exists(run_file));
    EXPECT_EQ(app->invoke("run_list").value, Json::array({"s1"}));
    auto timeline = app->invoke("monitor_timeline", {{"windowMin", 60}});
    ASSERT_TRUE(timeline.ok) << timeline.value;
    ASSERT_EQ(timeline.value["tasks"].size(), 1u) << timeline.value;
    EXPECT_EQ(timeline.value["tasks"][0]["status"], "running");

    let_the_model_answer(true);
    ASSERT_TRUE(app->wait_event("finished", 1, 20s));
    EXPECT_EQ(app->stop().value_or(-1), 0);
    // Once it has ended, the next start is the data folder's again.
    auto again = start();
    EXPECT_EQ(user_messages(*again), (std::vector<std::string>{"hello", "wait for me"}));
    EXPECT_EQ(again->stop().value_or(-1), 0);
}

// File work runs beside the main loop, and a quit still lets it finish: documents being
// added when the quit comes are all whole afterwards, none cut short.
TEST_F(Acknowledged, AQuitDuringADocumentCopyLetsItFinish) {
    constexpr int kFiles = 6;
    constexpr std::size_t kBytes = 20u << 20;  // the largest document taken
    const fs::path source = home.root / "documents";
    fs::create_directories(source);
    Json paths = Json::array();
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = source / ("part-" + std::to_string(i) + ".bin");
        std::ofstream(file, std::ios::binary) << std::string(kBytes, static_cast<char>('a' + i));
        paths.push_back(file.string());
    }
    auto app = start();
    auto docs = app->invoke("agent_docs", {{"id", "scout"}});
    ASSERT_TRUE(docs.ok) << docs.value;
    const fs::path knowledge = docs.value["knowledgeDir"].get<std::string>();

    std::thread adding([&] { app->invoke("agent_docs_add", {{"id", "scout"}, {"paths", paths}}); });
    // The quit comes once the first copy shows in the folder.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (fs::is_empty(knowledge) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(app->stop(SIGTERM).value_or(-1), 0);
    adding.join();

    int whole = 0;
    for (const auto& entry : fs::directory_iterator(knowledge)) {
        EXPECT_EQ(fs::file_size(entry.path()), kBytes) << entry.path();
        ++whole;
    }
    EXPECT_EQ(whole, kFiles);
}

TEST_F(Acknowledged, AKeyGivenTwiceIsRefusedOnTheWayIn) {
    auto app = start();
    const auto before = session(*app, "s1");
    const std::size_t count = app->invoke("sessions_list").value.size();

    auto twice = app->invoke_text("session_create", R"({"input":{"title":"a","title":"b"}})");
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.value,
              "invalid args `input` for command `session_create`: duplicate field `title`");
    auto renamed =
        app->invoke_text("session_update", R"({"id":"s1","input":{"title":"x","title":"y"}})");
    EXPECT_FALSE(renamed.ok);
    // A member of the message itself given twice: neither is taken.
    auto message = app->invoke_body(
        R"({"cmd":"session_create","args":{"input":{"title":"a"}},"args":{"input":{"title":"b"}},"key":)" +
        Json(app->key()).dump() + "}");
    EXPECT_FALSE(message.ok);
    EXPECT_EQ(message.value.value("message", ""), "duplicate field `args`") << message.value;
    // A key of the arguments object itself given twice: neither session is deleted.
    auto deleted = app->invoke_text("session_delete", R"({"id":"s1","id":"s2"})");
    EXPECT_FALSE(deleted.ok);
    EXPECT_EQ(deleted.value,
              "invalid args `id` for command `session_delete`: duplicate field `id`");
    EXPECT_EQ(app->invoke("sessions_list").value.size(), count);
    EXPECT_EQ(session(*app, "s1"), before);

    // The text as sent reaches the command: spacing and escapes change nothing.
    auto spaced = app->invoke_text("session_create", " {\n \"input\" : {\"t\\u0069tle\":\"a\"} } ");
    ASSERT_TRUE(spaced.ok) << spaced.value;
    EXPECT_EQ(spaced.value["title"], "a");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e
