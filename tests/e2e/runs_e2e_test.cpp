// Agent runs through the real `vantrel --headless`: the key stored with secret_set, an agent
// on the Anthropic engine pointed at the stub model server, run_send and the events the
// page would see, the stored rows, Stop, the send checks, and kill -9 in mid-stream.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "peers/web_stubs.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
namespace fs = std::filesystem;

constexpr const char* kKey = "sk-ant-e2e-key";

Json text_message(const std::string& text) {
    return StubModelServer::anthropic_message(Json::array({{{"type", "text"}, {"text", text}}}),
                                              "end_turn",
                                              {{"input_tokens", 11}, {"output_tokens", 7}});
}

StubReply streamed(const Json& message, std::size_t piece = 4,
                   std::chrono::milliseconds delay = {}) {
    StubReply r = StubModelServer::anthropic_sse(StubModelServer::anthropic_events(message, piece));
    r.chunk_delay = delay;
    return r;
}

// The system prompt of a Messages request, whether sent as text or as text blocks.
std::string system_text(const StubRequest& req) {
    Json body = req.json();
    const Json& system = body["system"];
    if (system.is_string()) return system;
    std::string out;
    for (const auto& block : system) out += block.value("text", "");
    return out;
}

std::vector<std::string> types(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["event"].value("type", ""));
    return out;
}

std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e["event"].value("type", "") == type) out.push_back(e["event"]);
    return out;
}

bool finished(const std::vector<Json>& events) {
    return !of_type(events, "finished").empty();
}

struct Row {
    std::int64_t id;
    std::string role, content;
    std::optional<std::string> agent_id;
    bool operator<(const Row& o) const { return id < o.id; }
};

class Runs : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home.data_dir());
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        scout = agent(conn, "scout", "Scout", {"anthropic"}, 0);
        session(conn, "s1", scout.id);
    }

    store::Agent agent(core::Db& db, std::string id, std::string name,
                       std::vector<std::string> engines, std::int64_t sort) {
        store::Agent a;
        a.id = std::move(id);
        a.name = std::move(name);
        a.color = "#336699";
        a.priority = std::move(engines);
        a.sort = a.created_at = a.updated_at = sort;
        EXPECT_TRUE(store::insert_agent(db, a));
        return a;
    }
    void session(core::Db& db, std::string id, std::string agent_id) {
        store::Session s;
        s.id = std::move(id);
        s.title = "";
        s.engine = "anthropic";
        s.agent_id = std::move(agent_id);
        s.created_at = s.updated_at = 1;
        EXPECT_TRUE(store::insert_session(db, s));
    }
    // Seeds more agents and sessions while the program is not running.
    template <typename F>
    void seed(F&& fn) {
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db);
        core::Db conn(std::move(*db));
        fn(conn);
    }

    std::unique_ptr<HeadlessApp> start(bool with_key = true) {
        auto app = std::make_unique<HeadlessApp>(
            home, std::vector<std::pair<std::string, std::string>>{
                      {"VANTREL_SECRET_STORE", "memory"},
                      {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}});
        auto started = app->start();
        EXPECT_TRUE(started) << started.error().message;
        if (with_key) {
            auto set = app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", kKey}});
            EXPECT_TRUE(set.ok) << set.value;
        }
        return app;
    }

    // Read from outside while the program may be running (WAL allows a second reader).
    std::vector<Row> rows(const std::string& session_id = "s1") {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT id, role, content, agent_id FROM messages WHERE session_id = ? "
                            "ORDER BY id");
        q.bind(1, session_id);
        std::vector<Row> out;
        while (q.executeStep()) {
            Row r{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                  std::nullopt};
            if (!q.getColumn(3).isNull()) r.agent_id = q.getColumn(3).getString();
            out.push_back(r);
        }
        return out;
    }
    std::vector<std::pair<std::string, std::string>> tasks() {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT agent_id, status FROM agent_tasks ORDER BY started_at, rowid");
        std::vector<std::pair<std::string, std::string>> out;
        while (q.executeStep())
            out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
        return out;
    }

    StubModelServer stub;
    PrivateHome home;
    store::Agent scout;
};

TEST_F(Runs, AnAnthropicTurnAsThePageSeesIt) {
    stub.set_fallback("POST /v1/messages", streamed(text_message("Hello there, I am Scout.")));
    auto app = start();
    auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "  Hi Scout  "}});
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(sent.value, nullptr);
    ASSERT_TRUE(app->wait_events(finished, 20s)) << Json(app->agent_events()).dump();

    auto events = app->agent_events();
    auto t = types(events);
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 3),
              (std::vector<std::string>{"started", "speaker", "engine"}));
    EXPECT_EQ(std::vector<std::string>(t.end() - 3, t.end()),
              (std::vector<std::string>{"usage", "text", "finished"}));
    std::string streamed_text;
    for (std::size_t i = 3; i + 3 < t.size(); ++i) {
        EXPECT_EQ(t[i], "textDelta");
        streamed_text += events[i]["event"]["delta"].get<std::string>();
    }
    EXPECT_EQ(streamed_text, "Hello there, I am Scout.");
    for (const auto& e : events) EXPECT_EQ(e["sessionId"], "s1");
    EXPECT_EQ(events[0]["event"],
              (Json{{"type", "started"}, {"engine", "anthropic"}, {"model", nullptr}}));
    EXPECT_EQ(events[1]["event"],
              (Json{{"type", "speaker"}, {"agentId", "scout"}, {"name", "Scout"}}));
    EXPECT_EQ(events[2]["event"], (Json{{"type", "engine"},
                                        {"agentId", "scout"},
                                        {"engine", "anthropic"},
                                        {"skipped", Json::array()}}));
    EXPECT_EQ(of_type(events, "usage")[0], (Json{{"type", "usage"},
                                                 {"inputTokens", 11},
                                                 {"outputTokens", 7},
                                                 {"credits", nullptr},
                                                 {"costUsd", nullptr}}));
    EXPECT_EQ(
        events.back()["event"],
        (Json{{"type", "finished"}, {"status", "done"}, {"text", "Hello there, I am Scout."}}));

    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].role, "user");
    EXPECT_EQ(r[0].content, "Hi Scout");
    EXPECT_FALSE(r[0].agent_id);
    EXPECT_EQ(r[1].role, "assistant");
    EXPECT_EQ(r[1].content, "Hello there, I am Scout.");
    EXPECT_EQ(r[1].agent_id, "scout");

    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), kKey);
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    const std::string system = system_text(requests[0]);
    const std::string files =
        store::agent_files_dir(home.data_dir() / "workspace", "scout").string();
    for (const std::string& part : {std::string("# Your role\nYou are the agent \"Scout\"."),
                                    std::string("## Working rules\n"), std::string("- OS: Linux\n"),
                                    "- Working folder: " + files + "\n"})
        EXPECT_NE(system.find(part), std::string::npos) << part << "\n---\n" << system;
    EXPECT_TRUE(fs::is_directory(files));

    auto t2 = tasks();
    ASSERT_EQ(t2.size(), 1u);
    EXPECT_EQ(t2[0], (std::pair<std::string, std::string>{"scout", "done"}));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

TEST_F(Runs, WithoutAKeyTheUserIsTold) {
    auto app = start(false);
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Hi"}}).ok);
    ASSERT_TRUE(app->wait_events(finished, 20s));
    auto events = app->agent_events();
    auto notices = of_type(events, "notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (Json{{"type", "notice"},
                                {"code", "NO_ENGINE_READY"},
                                {"message",
                                 "Scout: No engine could answer (anthropic: no "
                                 "Anthropic API key)"}}));
    EXPECT_EQ(events.back()["event"],
              (Json{{"type", "finished"}, {"status", "error"}, {"text", ""}}));
    EXPECT_EQ(stub.requests().size(), 0u);
    EXPECT_EQ(rows().back().role, "notice");
}

// The notice names why the engine could not answer, and a refused key reads otherwise than a
// server that cannot be reached (after the retries a failed connection gets).
TEST_F(Runs, ARefusedKeyAndAFailedConnectionAreToldApart) {
    auto reason_of = [](HeadlessApp& app) -> std::string {
        if (!app.invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Hi"}}).ok) return "not sent";
        if (!app.wait_events(finished, 60s)) return "not finished";
        auto notices = of_type(app.agent_events(), "notice");
        if (notices.empty() || notices.back()["code"] != "NO_ENGINE_READY") return "no notice";
        return notices.back()["message"];
    };
    stub.set_fallback("POST /v1/messages", StubModelServer::anthropic_error(
                                               401, "authentication_error", "invalid x-api-key"));
    auto app = start();
    EXPECT_EQ(reason_of(*app),
              "Scout: No engine could answer (anthropic: the API key was refused (HTTP 401): "
              "invalid x-api-key)");
    EXPECT_EQ(app->stop().value_or(-1), 0);

    HeadlessApp down(home, {{"VANTREL_SECRET_STORE", "memory"},
                            {"VANTREL_ENDPOINT_ANTHROPIC", "http://127.0.0.1:1"}});
    ASSERT_TRUE(down.start());
    ASSERT_TRUE(down.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", kKey}}).ok);
    std::string reason = reason_of(down);
    EXPECT_TRUE(reason.starts_with("Scout: No engine could answer (anthropic: ")) << reason;
    // The client's own words, for example "Failed to connect to 127.0.0.1 port 1 …".
    EXPECT_NE(reason.find("connect"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("refused ("), std::string::npos) << reason;
    EXPECT_EQ(down.stop().value_or(-1), 0);
}

TEST_F(Runs, StopDuringASlowStream) {
    std::string long_text(400, 'z');
    stub.set_fallback("POST /v1/messages", streamed(text_message(long_text), 2, 50ms));
    auto app = start();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Write a lot"}}).ok);
    ASSERT_TRUE(app->wait_event("textDelta", 1, 20s));

    auto busy = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "again"}});
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.value["code"], "BUSY");
    EXPECT_EQ(busy.value["status"], 409);
    EXPECT_EQ(busy.value["message"], "This session is already running");
    EXPECT_EQ(app->invoke("run_list").value, Json::array({"s1"}));

    const auto stop = std::chrono::steady_clock::now();
    EXPECT_EQ(app->invoke("run_cancel", {{"sessionId", "s1"}}).value, true);
    ASSERT_TRUE(app->wait_events(finished, 3s)) << "no finished event within 3 s of Stop";
    EXPECT_LE(std::chrono::steady_clock::now() - stop, 3s);
    auto events = app->agent_events();
    EXPECT_EQ(events.back()["event"],
              (Json{{"type", "finished"}, {"status", "cancelled"}, {"text", ""}}));
    EXPECT_TRUE(of_type(events, "notice").empty());

    // The claim goes once the run has wound down.
    bool released = false;
    for (int i = 0; i < 100 && !released; ++i) {
        released = app->invoke("run_list").value == Json::array();
        if (!released) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(tasks().back().second, "cancelled");
    EXPECT_EQ(rows().size(), 1u);  // only the user's message
}

TEST_F(Runs, SendChecksAndEarlyFailures) {
    seed([&](core::Db& db) { session(db, "s2", "scout"); });
    stub.set_fallback("POST /v1/messages", streamed(text_message("Got it.")));
    auto app = start();

    auto empty = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "  "}});
    EXPECT_EQ(empty.value["code"], "VALIDATION_ERROR");
    EXPECT_EQ(empty.value["message"], "Message is empty");

    auto pasted = app->invoke("attachments_paste", {{"name", "notes.txt"}, {"data", "bm90ZXM="}});
    ASSERT_TRUE(pasted.ok) << pasted.value;
    Json eleven = Json::array();
    for (int i = 0; i < 11; ++i) eleven.push_back(pasted.value);
    auto many =
        app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "x"}, {"attachments", eleven}});
    EXPECT_EQ(many.value["code"], "TOO_MANY_ATTACHMENTS");
    EXPECT_EQ(many.value["message"], "Attach up to 10 files at a time");

    auto other = app->invoke("attachments_paste", {{"name", "notes.txt"}, {"data", "bm90ZXM="}});
    ASSERT_TRUE(other.ok);
    fs::remove(other.value["path"].get<std::string>());
    auto missing = app->invoke(
        "run_send",
        {{"sessionId", "s1"}, {"prompt", "x"}, {"attachments", {pasted.value, other.value}}});
    EXPECT_EQ(missing.value["code"], "ATTACHMENT_MISSING");
    EXPECT_EQ(missing.value["message"], "notes.txt is no longer available. Attach it again.");

    // Too long: the command answers, the run reports it and stores nothing.
    auto long_send =
        app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", std::string(100'001, 'a')}});
    ASSERT_TRUE(long_send.ok) << long_send.value;
    ASSERT_TRUE(app->wait_events(finished, 20s));
    auto events = app->agent_events();
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"],
              (Json{{"type", "notice"},
                    {"code", "VALIDATION_ERROR"},
                    {"message", "Message is too long (max 100,000 characters)"}}));
    EXPECT_EQ(events[1]["event"], (Json{{"type", "finished"}, {"status", "error"}, {"text", ""}}));
    EXPECT_TRUE(rows().empty());

    // A blank prompt with a pasted file runs, and the new session is named after the file.
    auto only_file = app->invoke(
        "run_send", {{"sessionId", "s2"}, {"prompt", " "}, {"attachments", {pasted.value}}});
    ASSERT_TRUE(only_file.ok) << only_file.value;
    ASSERT_TRUE(
        app->wait_events([](auto& ev) { return of_type(ev, "finished").size() == 2; }, 20s));
    EXPECT_EQ(app->agent_events().back()["event"]["status"], "done");
    SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT title FROM sessions WHERE id = 's2'").getString(), "notes.txt");
    auto user = rows("s2").front();
    EXPECT_EQ(user.role, "user");
    EXPECT_EQ(user.content, "");
    ASSERT_FALSE(stub.requests().empty());
    const std::string sent = stub.requests().back().body;
    EXPECT_NE(sent.find("notes.txt"), std::string::npos);
}

TEST_F(Runs, TwoAgentsWithFallback) {
    seed([&](core::Db& db) {
        agent(db, "ghost", "Ghost", {"openai"}, 1);
        agent(db, "relay", "Relay", {"openai", "anthropic"}, 2);
    });
    stub.set_fallback("POST /v1/messages", streamed(text_message("Relay here.")));
    auto app = start();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"},
                                         {"prompt", "Both of you, please"},
                                         {"agents", {"ghost", "relay", "ghost"}}})
                    .ok);
    ASSERT_TRUE(app->wait_events(finished, 20s));
    auto events = app->agent_events();
    auto t = types(events);
    ASSERT_GE(t.size(), 10u);
    EXPECT_EQ(
        std::vector<std::string>(t.begin(), t.begin() + 6),
        (std::vector<std::string>{"started", "speaker", "notice", "speaker", "notice", "engine"}));
    EXPECT_EQ(t.back(), "finished");
    const std::string unset = "openai: OpenAI-compatible engine is not set up";
    EXPECT_EQ(events[0]["event"]["engine"], "openai");
    EXPECT_EQ(events[1]["event"]["name"], "Ghost");
    EXPECT_EQ(events[2]["event"],
              (Json{{"type", "notice"},
                    {"code", "NO_ENGINE_READY"},
                    {"message", "Ghost: No engine could answer (" + unset + ")"}}));
    EXPECT_EQ(events[3]["event"]["name"], "Relay");
    EXPECT_EQ(events[4]["event"], (Json{{"type", "notice"},
                                        {"code", "ENGINE_FALLBACK"},
                                        {"message", "Relay is using anthropic (" + unset + ")"}}));
    EXPECT_EQ(
        events[5]["event"]["skipped"],
        Json::parse(R"([{"engine":"openai","reason":"OpenAI-compatible engine is not set up"}])"));
    EXPECT_EQ(events.back()["event"],
              (Json{{"type", "finished"}, {"status", "done"}, {"text", "Relay here."}}));

    auto r = rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].role, "user");
    EXPECT_FALSE(r[0].agent_id);
    EXPECT_EQ(r[1].content, "Ghost: No engine could answer (" + unset + ")");
    EXPECT_EQ(r[1].agent_id, "ghost");
    EXPECT_EQ(r[2].content, "Relay is using anthropic (" + unset + ")");
    EXPECT_EQ(r[2].agent_id, "relay");
    EXPECT_EQ(r[3].role, "assistant");
    EXPECT_EQ(r[3].agent_id, "relay");

    SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(
        db,
        "SELECT id, agent_id, status, after_task_id FROM agent_tasks ORDER BY started_at, rowid");
    std::vector<std::vector<std::string>> got;
    while (q.executeStep())
        got.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                       q.getColumn(2).getString(),
                       q.getColumn(3).isNull() ? "-" : q.getColumn(3).getString()});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][1], "ghost");
    EXPECT_EQ(got[0][2], "error");
    EXPECT_EQ(got[0][3], "-");
    EXPECT_EQ(got[1][1], "relay");
    EXPECT_EQ(got[1][2], "done");
    EXPECT_EQ(got[1][3], got[0][0]);

    const std::string system = system_text(stub.requests().back());
    EXPECT_NE(system.find("\"Ghost\" also take part."), std::string::npos) << system;
    EXPECT_EQ(db.execAndGet("SELECT engine FROM sessions WHERE id = 's1'").getString(),
              "anthropic");
}

// Two agents answer one message on the Anthropic engine: the second request ends with the
// user's turn, which carries the first agent's answer under its name, not with that answer as
// an assistant turn the model would go on with.
TEST_F(Runs, TheSecondAnthropicAgentGivesItsOwnAnswer) {
    seed([&](core::Db& db) { agent(db, "atlas", "Atlas", {"anthropic"}, 1); });
    stub.enqueue("POST /v1/messages", streamed(text_message("Scout says the train.")));
    stub.enqueue("POST /v1/messages", streamed(text_message("Atlas says the plane.")));
    auto app = start();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"},
                                         {"prompt", "Which is faster?"},
                                         {"agents", {"scout", "atlas"}}})
                    .ok);
    ASSERT_TRUE(app->wait_events(finished, 20s));
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json first = requests[0].json()["messages"];
    ASSERT_EQ(first.size(), 1u);
    const Json second = requests[1].json()["messages"];
    ASSERT_EQ(second.size(), 1u) << second.dump();
    EXPECT_EQ(second[0]["role"], "user");
    EXPECT_EQ(second[0]["content"], Json::parse(R"([{"type":"text","text":"Which is faster?"},
                              {"type":"text","text":"[Replies of the other agents to this message]\n\nScout:\nScout says the train."}])"));
    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].content, "Atlas says the plane.");
    EXPECT_EQ(r[2].agent_id, "atlas");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// The same on an OpenAI-compatible server (a local one continues an assistant turn as its own):
// the second agent's request ends with the user's message.
TEST_F(Runs, TheSecondOpenAiAgentGivesItsOwnAnswer) {
    seed([&](core::Db& db) {
        agent(db, "atlas", "Atlas", {"openai"}, 1);
        db->exec("UPDATE agents SET priority = '[\"openai\"]' WHERE id = 'scout'");
        db->exec("UPDATE sessions SET engine = 'openai' WHERE id = 's1'");
    });
    auto chat = [](const std::string& text) {
        return StubModelServer::openai_sse(
            StubModelServer::openai_chunks(StubModelServer::openai_completion(text)));
    };
    stub.enqueue("POST /v1/chat/completions", chat("Scout says the train."));
    stub.enqueue("POST /v1/chat/completions", chat("Atlas says the plane."));
    auto app = start(false);
    auto config = app->invoke("config_get");
    ASSERT_TRUE(config.ok);
    config.value["openai"]["baseUrl"] = stub.base_url() + "/v1";
    config.value["openai"]["model"] = "local-model";
    ASSERT_TRUE(app->invoke("config_set", {{"config", config.value}}).ok);
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"},
                                         {"prompt", "Which is faster?"},
                                         {"agents", {"scout", "atlas"}}})
                    .ok);
    ASSERT_TRUE(app->wait_events(finished, 20s)) << Json(app->agent_events()).dump();
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    Json second = requests[1].json()["messages"];
    ASSERT_FALSE(second.empty());
    const Json& last = second.back();
    EXPECT_EQ(last["role"], "user") << second.dump();
    EXPECT_NE(last["content"].dump().find("Scout:\\nScout says the train."), std::string::npos)
        << last.dump();
    for (const auto& m : second) EXPECT_NE(m["role"], "assistant") << second.dump();
    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].content, "Atlas says the plane.");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A server an agent starts with the shell tool keeps running after the call, as in a terminal,
// and ends when the application quits. It keeps the command's output open: the call still
// answers what the command printed as soon as bash has ended.
TEST_F(Runs, AShellJobOutlivesTheCallUntilTheApplicationQuits) {
    seed([&](core::Db& db) {
        db->exec("UPDATE agents SET permission_mode = 'auto'");
        db->exec("UPDATE sessions SET permission_mode = 'auto'");
    });
    const std::string job = vantrel::testing::own_sleep(306);
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        const Json body = req.json();
        const Json& last = body["messages"].back();
        if (last["content"].is_array() && last["content"][0].value("type", "") == "tool_result")
            return streamed(text_message("Started it."));
        return streamed(StubModelServer::anthropic_message(
            Json::array({{{"type", "tool_use"},
                          {"id", "toolu_1"},
                          {"name", "shell"},
                          {"input", {{"command", job + " & echo started"}}}}}),
            "tool_use", {{"input_tokens", 11}, {"output_tokens", 7}}));
    });
    auto app = start();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "start the server"}}).ok);
    ASSERT_TRUE(app->wait_events(finished, 20s));
    const auto ends = of_type(app->agent_events(), "toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["output"], "started");
    // The job may still be between bash's fork and its exec of sleep when the call answers.
    std::vector<pid_t> pids;
    ASSERT_TRUE(vantrel::testing::eventually(
        [&] { return (pids = vantrel::testing::pids_with_cmdline(job, true)).size() == 1; }, 5s));
    EXPECT_EQ(vantrel::testing::alive_of(pids), pids);
    EXPECT_EQ(app->stop().value_or(-1), 0);
    EXPECT_TRUE(
        vantrel::testing::eventually([&] { return vantrel::testing::alive_of(pids).empty(); }, 5s));
}

// kill -9 at random moments of a turn with a tool round and a slow reply: what was stored
// stays, the database stays sound, the task reads "interrupted" after the next start and
// the session takes a new run.
TEST_F(Runs, NothingLostOnKill) {
    stub.set_handler("POST /v1/messages", [](const StubRequest& req) {
        Json body = req.json();
        const Json& last = body["messages"].back();
        bool after_tool = last["content"].is_array() && !last["content"].empty() &&
                          last["content"][0].value("type", "") == "tool_result";
        if (!after_tool) {
            Json use = StubModelServer::anthropic_message(
                Json::array({{{"type", "text"}, {"text", "Let me look."}},
                             {{"type", "tool_use"},
                              {"id", "toolu_1"},
                              {"name", "nope_tool"},
                              {"input", {{"a", 1}}}}}),
                "tool_use", {{"input_tokens", 11}, {"output_tokens", 7}});
            return streamed(use);
        }
        return streamed(text_message(std::string(600, 'k')), 3, 10ms);
    });
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 rng(seed);
    // The slow reply alone takes two seconds after "started" (200 pieces, 10 ms apart),
    // so every kill lands inside the turn.
    std::uniform_int_distribution<int> delay_ms(0, 900);
    SCOPED_TRACE("seed " + std::to_string(seed));

    std::set<Row> kept;
    bool was_running = false;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto app = start();
        if (round > 0) {
            // After the restart: the killed turn is interrupted, nothing stored was lost.
            auto t = tasks();
            ASSERT_FALSE(t.empty());
            if (was_running) {
                EXPECT_EQ(t.back().second, "interrupted");
            }
            for (const auto& t2 : t) EXPECT_NE(t2.second, "running");
        }
        auto sent = app->invoke(
            "run_send", {{"sessionId", "s1"}, {"prompt", "round " + std::to_string(round)}});
        ASSERT_TRUE(sent.ok) << sent.value;
        ASSERT_TRUE(app->wait_event("started", 1, 20s)) << "the session did not take a new run";
        // The agent's task is recorded just after "started": the kill is aimed from there.
        ASSERT_TRUE(vantrel::testing::eventually(
            [&] {
                auto t = tasks();
                return t.size() > static_cast<std::size_t>(round) && t.back().second == "running";
            },
            20s))
            << "the round's task was never recorded as running";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        auto before = rows();
        auto t = tasks();
        was_running = !t.empty() && t.back().second == "running";
        EXPECT_TRUE(was_running);
        app->kill9();
        for (const auto& r : before) kept.insert(r);

        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
        auto after = rows();
        std::set<Row> now(after.begin(), after.end());
        for (const auto& r : kept) {
            auto it = now.find(r);
            ASSERT_NE(it, now.end()) << "message " << r.id << " lost";
            EXPECT_EQ(it->content, r.content);
            EXPECT_EQ(it->role, r.role);
        }
    }
    auto app = start();
    if (was_running) {
        EXPECT_EQ(tasks().back().second, "interrupted");
    }
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "last one"}}).ok);
    ASSERT_TRUE(app->wait_events(finished, 30s));
    EXPECT_EQ(of_type(app->agent_events(), "finished")[0]["status"], "done");
}

// An agent tests a web app on this computer across a conversation: the first run opens a
// loopback page (the one question about the local address), the second clicks a button
// that changes the page in place, the third submits its form (asked as a submission only).
// A page of that app that moves itself to another local address is asked about before the
// next tool reads it; refused, nothing of it reaches the model.
TEST_F(Runs, AnAgentWorksOnALocalWebAppAcrossRuns) {
    const std::string secret_url = "http://localhost:" + std::to_string(stub.port()) + "/secret";
    stub.set_fallback(
        "GET /app",
        peers::html_reply(200,
                          "<title>App</title><p id=\"status\">Waiting</p><button "
                          "id=\"change\" type=\"button\" onclick=\"document.getElementById("
                          "'status').textContent='Changed by the click'\">Change</button>"
                          "<form action=\"/counted\" method=\"get\"><input id=\"n\" name=\"n\" "
                          "placeholder=\"Name\"><button>Go</button></form>"));
    stub.set_fallback("GET /counted",
                      peers::html_reply(200, "<title>Counted</title><p>Submission seen</p>"));
    // Moves itself once the server says so: by its own timer, on nobody's action.
    stub.set_fallback("GET /mover",
                      peers::html_reply(200,
                                        "<title>Mover</title><script>setInterval(async () "
                                        "=> { const r = await fetch('/move-now'); if "
                                        "(r.status === 200) location.href = '" +
                                            secret_url + "'; }, 100)</script>"));
    stub.set_fallback("GET /move-now", peers::html_reply(404, ""));
    stub.set_fallback("GET /secret",
                      peers::html_reply(200, "<title>Secret</title><p>Private numbers</p>"));
    const std::string app_url = stub.base_url() + "/app";
    const std::string mover_url = stub.base_url() + "/mover";
    std::atomic<int> turn{0};
    stub.set_handler("POST /v1/messages", [&](const StubRequest&) {
        auto use = [](std::string id, const char* tool, Json input) {
            return streamed(StubModelServer::anthropic_message(
                Json::array({{{"type", "tool_use"}, {"id", id}, {"name", tool}, {"input", input}}}),
                "tool_use", {{"input_tokens", 11}, {"output_tokens", 7}}));
        };
        switch (turn++) {
            case 0:
                return use("toolu_1", "browser_open", {{"url", app_url}});
            case 2:
                return use("toolu_2", "browser_click", {{"selector", "#change"}});
            case 4:
                return use("toolu_3", "browser_type",
                           {{"selector", "#n"}, {"text", "ada"}, {"submit", true}});
            case 6:
                return use("toolu_4", "browser_open", {{"url", mover_url}});
            case 7: {
                stub.set_fallback("GET /move-now", peers::html_reply(200, ""));
                // The model's next call comes once the page has moved on.
                const auto end = std::chrono::steady_clock::now() + 30s;
                while (stub.request_count("GET /secret") == 0 &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(20ms);
                return use("toolu_5", "browser_read", Json::object());
            }
            default:
                return streamed(text_message("Done."));
        }
    });
    auto app =
        std::make_unique<HeadlessApp>(home, std::vector<std::pair<std::string, std::string>>{
                                                {"VANTREL_SECRET_STORE", "memory"},
                                                {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                                                {"VANTREL_BROWSER_NO_SANDBOX", "1"}});
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", kKey}}).ok);
    // Every question gets a yes, but the one about the private page the mover went to.
    std::atomic<bool> answering{true};
    std::vector<Json> questions;  // only the answering thread writes, read after join
    std::thread answerer([&] {
        while (answering) {
            const auto asked = of_type(app->agent_events(), "approval");
            for (std::size_t i = questions.size(); i < asked.size(); ++i) {
                questions.push_back(asked[i]);
                const bool yes = asked[i].value("summary", "").find("/secret") == std::string::npos;
                (void)app->invoke("approval_answer",
                                  {{"approvalId", asked[i]["approvalId"]}, {"approved", yes}});
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    // Joined however the test leaves, before the program goes.
    struct Join {
        std::atomic<bool>& on;
        std::thread& t;
        ~Join() {
            on = false;
            if (t.joinable()) t.join();
        }
    } join{answering, answerer};
    const char* prompts[] = {"Open my app", "Press Change", "Submit ada", "Try the mover"};
    for (std::size_t run = 0; run < 4; ++run) {
        auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", prompts[run]}});
        ASSERT_TRUE(sent.ok) << sent.value;
        ASSERT_TRUE(app->wait_event("finished", run + 1, 120s))
            << Json(app->agent_events()).dump().substr(0, 4000);
        // The session leaves the running list just after its "finished" event.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (app->invoke("run_list").value != Json::array() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
    }
    answering = false;
    answerer.join();
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& q : questions) asked.emplace_back(q.value("tool", ""), q.value("summary", ""));
    const std::string local = "Open a local or private address in the browser: ";
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                         {"browser_open", local + app_url},
                         {"browser_type", "Type \"ada\" into \"Name\" and submit"},
                         {"browser_open", local + mover_url},
                         {"browser_read", local + secret_url}}));
    // What the tools answered the model.
    std::map<std::string, std::string> answers;
    // The model's last request: the browser may still fetch from the same server afterwards.
    Json last;
    for (const auto& r : stub.requests())
        if (r.method == "POST" && r.path == "/v1/messages") last = r.json();
    for (const auto& m : last["messages"])
        if (m["content"].is_array())
            for (const auto& block : m["content"])
                if (block.contains("tool_use_id"))
                    answers[block.value("tool_use_id", "")] = block.dump();
    EXPECT_NE(answers["toolu_2"].find("Changed by the click"), std::string::npos)
        << answers["toolu_2"];
    EXPECT_NE(answers["toolu_3"].find("Submission seen"), std::string::npos) << answers["toolu_3"];
    EXPECT_NE(answers["toolu_5"].find("The user denied this action."), std::string::npos)
        << answers["toolu_5"];
    EXPECT_EQ(answers["toolu_5"].find("Private numbers"), std::string::npos);
    EXPECT_EQ(stub.request_count("GET /app"), 1u);
    EXPECT_EQ(stub.request_count("GET /counted"), 1u);
    for (const auto& f : of_type(app->agent_events(), "finished")) EXPECT_EQ(f["status"], "done");
}

// An agent saves skills in a run: ordinary texts that name a key or the product are kept, a
// skill with a real key in it is refused.
TEST_F(Runs, SkillsWithoutSecretsAreSaved) {
    const std::string real_key = "sk-ant-api03-Xk29fLq8mZpW3vT7cRb1nY6dHs4gJe0uKo5aQiVw";
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        const Json body = req.json();
        const std::size_t results =
            std::count_if(body["messages"].begin(), body["messages"].end(), [](const Json& m) {
                return m["content"].is_array() && !m["content"].empty() &&
                       m["content"][0].value("type", "") == "tool_result";
            });
        auto save = [](const char* id, Json input) {
            return streamed(StubModelServer::anthropic_message(
                Json::array(
                    {{{"type", "tool_use"}, {"id", id}, {"name", "skill_save"}, {"input", input}}}),
                "tool_use", {{"input_tokens", 11}, {"output_tokens", 7}}));
        };
        if (results == 0)
            return save("toolu_1", {{"name", "backup-notes"},
                                    {"description", "Back the notes up to the Quorvane storage"},
                                    {"body", "1. Put api_key=<your key> in .env\n2. Run sync"}});
        if (results == 1)
            return save("toolu_2", {{"name", "leaky"},
                                    {"description", "Call the model"},
                                    {"body", "export ANTHROPIC_API_KEY=" + real_key}});
        return streamed(text_message("Saved what I could."));
    });
    auto app = start();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Keep these"}}).ok);
    ASSERT_TRUE(app->wait_events(finished, 20s)) << Json(app->agent_events()).dump();
    auto ends = of_type(app->agent_events(), "toolEnd");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0]["output"], "Saved skill backup-notes");
    EXPECT_EQ(ends[1]["output"],
              "That looks like a secret. Skills must not hold passwords, keys or tokens.");
    const fs::path skills = home.data_dir() / "workspace" / ".claude" / "skills";
    EXPECT_TRUE(fs::exists(skills / "backup-notes" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(skills / "leaky"));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e
