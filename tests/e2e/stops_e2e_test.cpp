// Stop and the end of a turn through the real `vantrel --headless`, with the real peers: a
// browser_open of a loopback page that answers slowly (Chromium), a mail tool on a mail server
// that stalls (dovecot, the provider's token endpoint stubbed), a coding CLI turn's start on a
// stalled account service, a turn that leaves a named pipe at a path it changed and the rewind
// onto it, and the delete of a folder of 100,000 files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/database.hpp"
#include "core/secrets.hpp"
#include "e2e/conversation.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/dovecot.hpp"
#include "peers/stub_account_service.hpp"
#include "peers/stub_mail_provider.hpp"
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
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "sk-ant-e2e-key";
constexpr const char* kOwner = "owner@example.test";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e["event"].value("type", "") == type) out.push_back(e["event"]);
    return out;
}
// An established TCP connection to 127.0.0.1:port from this machine (the kernel's table).
bool connected_to(std::uint16_t port) {
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == want && state == "01") return true;
    }
    return false;
}

class Stops : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work);
        // Loopback pages and deletes without a question.
        seed_conversation(home, {.session_mode = "auto", .workdir = work.string()});
    }
    template <typename F>
    void seed(F&& fn) {
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        fn(conn);
    }

    std::unique_ptr<HeadlessApp> start(std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("VANTREL_ENDPOINT_ANTHROPIC", stub.base_url());
        auto app = std::make_unique<HeadlessApp>(home, std::move(env));
        auto started = app->start();
        EXPECT_TRUE(started) << started.error().message;
        auto set = app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", kKey}});
        EXPECT_TRUE(set.ok) << set.value;
        return app;
    }

    // The n-th run of the session: sends, waits for the n-th toolStart, presses Stop and
    // answers how long "finished" took to follow.
    static Clock::duration stop_during_tool(HeadlessApp& app, std::size_t n,
                                            const std::function<bool()>& under_way) {
        // The session takes a new run once the last one has wound down.
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] { return app.invoke("run_list").value == Json::array(); }, 10s));
        auto sent = app.invoke("run_send", {{"sessionId", "s1"}, {"prompt", "go"}});
        EXPECT_TRUE(sent.ok) << sent.value;
        EXPECT_TRUE(app.wait_event("toolStart", n, 120s)) << Json(app.agent_events()).dump();
        EXPECT_TRUE(testing::eventually(under_way, 30s)) << "the tool never got to its wait";
        const auto pressed = Clock::now();
        EXPECT_EQ(app.invoke("run_cancel", {{"sessionId", "s1"}}).value, true);
        EXPECT_TRUE(app.wait_event("finished", n, 10s)) << "no finished event after Stop";
        const auto took = Clock::now() - pressed;
        std::cout << "Stop -> finished: " << seconds(took) << " s\n";
        return took;
    }
    static void expect_cancelled(const HeadlessApp& app, std::size_t n) {
        auto finished = of_type(app.agent_events(), "finished");
        ASSERT_GE(finished.size(), n);
        EXPECT_EQ(finished[n - 1],
                  (Json{{"type", "finished"}, {"status", "cancelled"}, {"text", ""}}));
        auto ends = of_type(app.agent_events(), "toolEnd");
        ASSERT_GE(ends.size(), n);
        EXPECT_EQ(ends[n - 1]["output"], "Stopped.");
        EXPECT_EQ(ends[n - 1]["isError"], true);
    }

    StubModelServer stub;
    PrivateHome home;
    fs::path work = home.root / "work";
};

// Stop while Page.navigate waits for a page that sends no head, and while the page ready
// check waits on one that never finishes its body: each run ends within a moment, the tool
// goes no further, and the browser is still Vantrel's to close at quit.
TEST_F(Stops, StopDuringASlowBrowserOpen) {
    StubReply silent;
    silent.content_type = "text/html";
    silent.chunks = {"<title>Slow</title>"};
    silent.stall_before_head = 300s;
    stub.set_fallback("GET /no-head", silent);
    StubReply endless;
    endless.content_type = "text/html";
    endless.chunks = {"<title>Slow</title><p>Loading", "</p>"};
    endless.hold_before = 1;
    stub.set_fallback("GET /no-end", endless);
    std::vector<std::string> pages = {"/no-head", "/no-end"};
    std::size_t asked = 0;
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("Done.");
        return tool_reply("toolu_" + std::to_string(asked), "browser_open",
                          {{"url", stub.base_url() + pages[asked++ % pages.size()]}});
    });
    auto app = start({{"VANTREL_BROWSER_NO_SANDBOX", "1"}});
    for (std::size_t run = 1; run <= pages.size(); ++run) {
        SCOPED_TRACE(pages[run - 1]);
        auto took = stop_during_tool(
            *app, run, [&] { return stub.request_count("GET " + pages[run - 1]) >= 1; });
        EXPECT_LE(took, 2s) << seconds(took) << " s";
        expect_cancelled(*app, run);
    }
    EXPECT_EQ(stub.request_count("POST /v1/messages"), pages.size());  // no turn went on
    EXPECT_TRUE(vantrel::testing::eventually(
        [&] { return app->invoke("run_list").value == Json::array(); }, 10s));

    // The browser's lock is free again: quitting ends the browser with the program.
    const std::string profile = home.data_dir().string();
    EXPECT_FALSE(vantrel::testing::pids_with_cmdline(profile).empty());
    EXPECT_EQ(app->stop().value_or(-1), 0);
    EXPECT_TRUE(vantrel::testing::eventually(
        [&] { return vantrel::testing::pids_with_cmdline(profile).empty(); }, 10s));
}

// Stop while the browser is still starting (a browser that never opens its debugging port):
// the run ends at once, not after the start's own time limit, and the half-started program
// is gone.
TEST_F(Stops, StopWhileTheBrowserStarts) {
    const fs::path fake = home.root / "slow-browser";
    std::ofstream(fake) << "#!/bin/sh\nsleep 600\n";
    fs::permissions(fake, fs::perms::owner_all);
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("Done.");
        return tool_reply("toolu_1", "browser_open", {{"url", stub.base_url() + "/page"}});
    });
    auto app = start();
    auto config = app->invoke("config_get");
    ASSERT_TRUE(config.ok);
    config.value["tools"]["browserPath"] = fake.string();
    ASSERT_TRUE(app->invoke("config_set", {{"config", config.value}}).ok);
    auto took = stop_during_tool(
        *app, 1, [&] { return !vantrel::testing::pids_with_cmdline(fake.string()).empty(); });
    EXPECT_LE(took, 2s) << seconds(took) << " s";
    expect_cancelled(*app, 1);
    EXPECT_TRUE(vantrel::testing::eventually(
        [&] { return vantrel::testing::pids_with_cmdline(fake.string()).empty(); }, 10s));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// mail_search against a mailbox server whose processes are all stopped: the connection is
// taken by the kernel and then nothing answers. Stop ends the run at once, not after the
// mail code's own time limits.
TEST_F(Stops, StopDuringAMailToolOnAStalledServer) {
    test::DovecotPeer imap;
    imap.set_password(kOwner, "at-google");
    peers::StubMailProvider provider;
    provider.answer_token_next(
        "google", 200, R"({"access_token":"at-google","expires_in":3600,"token_type":"Bearer"})");
    seed_google_mail_account(home, kOwner);
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("Looked.");
        return tool_reply("toolu_1", "mail_search", {{"days", 3}});
    });
    auto app =
        start({{"AGENT_GOOGLE_CLIENT_ID", "client-1"},
               {"AGENT_GOOGLE_CLIENT_SECRET", "secret-1"},
               {"VANTREL_ENDPOINT_GOOGLE", provider.base_url()},
               {"VANTREL_ENDPOINT_GOOGLE_IMAP", "127.0.0.1:" + std::to_string(imap.port())}});

    // While the server answers, the search goes through.
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "mail?"}}).ok);
    ASSERT_TRUE(app->wait_event("finished", 1, 60s));
    auto ends = of_type(app->agent_events(), "toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["output"], "No matching emails.") << ends[0];

    imap.stall();
    // Stopped once the program's connection to the server is up (and nothing answers it).
    auto took = stop_during_tool(*app, 2, [&] { return connected_to(imap.port()); });
    EXPECT_LE(took, 2s) << seconds(took) << " s";
    expect_cancelled(*app, 2);
    EXPECT_FALSE(connected_to(imap.port())) << "the stopped call kept its connection";
    imap.resume();
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// Calls of the maker's tool server (through the connector, for a signed-in user) that the
// server never answers: a hosted tool, and the image tool's poll for its generation. Stop
// ends each run at once, not after the call's own 300 s, and the link stays.
TEST_F(Stops, StopDuringHostedCallsOnAStalledServer) {
    peers::StubAccountService account;
    account.add_access_token("at-1");
    // The signed-in user as the last start left it; the service cannot renew the session
    // now (its answer is no refusal), so that user stays signed in.
    seed([&](core::Db& db) {
        SQLite::Statement q(*db, "INSERT INTO settings(key, value) VALUES ('cachedUser', ?)");
        q.bind(1, Json{{"id", "u1"}, {"email", kOwner}}.dump());
        q.exec();
    });
    ASSERT_TRUE(core::store_secret("refresh-token", "rt-account"));
    ASSERT_TRUE(core::store_secret(
        "connector-tokens", R"({"clientId":"c1","access":"at-1","refresh":null,"expiresAt":0})"));
    const std::string started = Json{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"result",
         {{"content", {{{"type", "text"}, {"text", "Started gen_e2e1"}}}},
          {"isError", false}}}}.dump();
    const struct Case {
        const char* tool;
        Json input;
        std::size_t calls;    // the tools/call that stalls
        const char* stopped;  // the call's answer
    } cases[] = {
        {"quorvane__mail_search", Json::object(), 1, "Stopped"},
        {"image_generate", {{"prompt", "a fox"}}, 2, "Cancelled"},
    };
    std::size_t asked = 0;
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("Done.");
        // The turn has listed the hosted tools by now: its calls are the next requests.
        const Case& c = cases[asked++ % std::size(cases)];
        if (c.calls == 2) account.answer_next("/mcp", {200, started});
        account.answer_next("/mcp", peers::ScriptedAnswer{.hold = true});
        return tool_reply("toolu_" + std::to_string(asked), c.tool, c.input);
    });
    auto app = start({{"QUORVANE_API_URL", account.base_url()}});
    auto config = app->invoke("config_get");
    ASSERT_TRUE(config.ok);
    config.value["connectorEnabled"] = true;
    ASSERT_TRUE(app->invoke("config_set", {{"config", config.value}}).ok);

    for (std::size_t n = 1; n <= std::size(cases); ++n) {
        const Case& c = cases[n - 1];
        SCOPED_TRACE(c.tool);
        account.clear_requests();
        auto took = stop_during_tool(*app, n, [&] {
            std::size_t calls = 0;
            for (const auto& r : account.requests_to("/mcp")) calls += r.rpc_method == "tools/call";
            return calls >= c.calls;
        });
        EXPECT_LE(took, 2s) << seconds(took) << " s";
        EXPECT_EQ(of_type(app->agent_events(), "finished").at(n - 1),
                  (Json{{"type", "finished"}, {"status", "cancelled"}, {"text", ""}}));
        const Json end = of_type(app->agent_events(), "toolEnd").at(n - 1);
        EXPECT_EQ(end["output"], c.stopped);
        EXPECT_EQ(end["isError"], true);
    }
    EXPECT_EQ(stub.request_count("POST /v1/messages"), std::size(cases));  // no turn went on
    EXPECT_EQ(app->invoke("connector_status").value, (Json{{"connected", true}, {"toolCount", 3}}));
    account.release_holds();
    EXPECT_EQ(app->stop().value_or(-1), 0);
    core::delete_secret("refresh-token");
    core::delete_secret("connector-tokens");
}

// A turn on a coding CLI for a signed-in user whose hosted-services token has expired: the
// turn's start renews it against an account service that stalls, at its discovery, at its
// token request, or while another conversation's turn renews it. Stop ends the turn within a
// second, before any CLI starts, and the stored link stays as it was.
TEST_F(Stops, StopDuringACliTurnsTokenRenewalOnAStalledServer) {
    peers::StubAccountService account;
    account.add_refresh_token("c1", "rt-connector");
    seed([&](core::Db& db) {
        SQLite::Statement q(*db, "INSERT INTO settings(key, value) VALUES ('cachedUser', ?)");
        q.bind(1, Json{{"id", "u1"}, {"email", kOwner}}.dump());
        q.exec();
    });
    seed_conversation(home, {.session_id = "s2",
                             .agent_id = "coder2",
                             .agent_name = "Coder 2",
                             .engine = "claude-code",
                             .workdir = work.string()});
    seed_conversation(home, {.session_id = "s3",
                             .agent_id = "coder",
                             .agent_name = "Coder",
                             .engine = "claude-code",
                             .workdir = work.string()});
    // The CLI the turns would start: it leaves a mark, so a turn that got past its start shows.
    const fs::path cli = home.root / "claude";
    const fs::path started_mark = home.root / "cli-started";
    std::ofstream(cli) << "#!/bin/sh\ntouch '" << started_mark.string() << "'\nexit 1\n";
    fs::permissions(cli, fs::perms::owner_all);
    ASSERT_TRUE(core::store_secret("refresh-token", "rt-account"));
    const std::string expired =
        R"({"clientId":"c1","access":"at-old","refresh":"rt-connector","expiresAt":1})";
    ASSERT_TRUE(core::store_secret("connector-tokens", expired));
    auto app = start({{"QUORVANE_API_URL", account.base_url()}});
    auto config = app->invoke("config_get");
    ASSERT_TRUE(config.ok);
    config.value["connectorEnabled"] = true;
    config.value["claudePath"] = cli.string();
    ASSERT_TRUE(app->invoke("config_set", {{"config", config.value}}).ok);

    const std::string metadata = "/.well-known/oauth-authorization-server";
    auto finished_of = [](const std::string& session, const std::vector<Json>& events) {
        std::vector<Json> out;
        for (const auto& e : events)
            if (e["sessionId"] == session && e["event"]["type"] == "finished")
                out.push_back(e["event"]);
        return out;
    };
    auto send = [&](const std::string& session) {
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] {
                for (const auto& r : app->invoke("run_list").value)
                    if (r == session) return false;
                return true;
            },
            10s));
        auto sent = app->invoke("run_send", {{"sessionId", session}, {"prompt", "go"}});
        EXPECT_TRUE(sent.ok) << sent.value;
    };
    // Stop of the session's n-th turn: how long until its "finished" came.
    auto stop = [&](const std::string& session, std::size_t n) {
        const auto pressed = Clock::now();
        EXPECT_EQ(app->invoke("run_cancel", {{"sessionId", session}}).value, true);
        EXPECT_TRUE(app->wait_events(
            [&](const std::vector<Json>& events) {
                return finished_of(session, events).size() >= n;
            },
            10s))
            << "no finished event after Stop";
        const auto took = Clock::now() - pressed;
        std::cout << session << " Stop -> finished: " << seconds(took) << " s\n";
        const auto finished = finished_of(session, app->agent_events());
        if (finished.size() >= n) {
            EXPECT_EQ(finished[n - 1],
                      (Json{{"type", "finished"}, {"status", "cancelled"}, {"text", ""}}));
        }
        return took;
    };
    auto asked = [&](const std::string& path, std::size_t n) {
        return vantrel::testing::eventually([&] { return account.requests_to(path).size() >= n; },
                                            30s);
    };

    // The turn's own renewal: discovery, then the token request, never answered.
    account.answer_next(metadata, peers::ScriptedAnswer{.hold = true});
    send("s3");
    ASSERT_TRUE(asked(metadata, 1));
    EXPECT_LT(stop("s3", 1), 1s);

    account.answer_next("/token", peers::ScriptedAnswer{.hold = true});
    send("s3");
    ASSERT_TRUE(asked("/token", 1));
    EXPECT_LT(stop("s3", 2), 1s);

    // Another conversation's turn renews (its discovery stalls): this one waits for it.
    account.answer_next(metadata, peers::ScriptedAnswer{.hold = true});
    send("s2");
    ASSERT_TRUE(asked(metadata, 3));
    send("s3");
    ASSERT_TRUE(app->wait_events(
        [](const std::vector<Json>& events) {
            std::size_t started = 0;
            for (const auto& e : events)
                started += e["sessionId"] == "s3" && e["event"]["type"] == "started";
            return started >= 3;
        },
        10s));
    EXPECT_LT(stop("s3", 3), 1s);
    EXPECT_EQ(finished_of("s2", app->agent_events()).size(), 0u) << "the renewing turn ended too";
    EXPECT_LT(stop("s2", 1), 1s);

    EXPECT_EQ(account.requests_to(metadata).size(), 3u) << "the waiting turn renewed too";
    EXPECT_FALSE(fs::exists(started_mark)) << "a stopped turn went on to its CLI";
    EXPECT_EQ(core::get_secret("connector-tokens"), expired);
    account.release_holds();
    EXPECT_EQ(app->stop().value_or(-1), 0);
    core::delete_secret("refresh-token");
    core::delete_secret("connector-tokens");
}

// A turn moves a named pipe onto a new path and ends: the end of the turn hashes what it
// recorded without waiting on the pipe. The rewind onto that turn answers (the pipe is left
// alone and said so) while other commands keep answering.
TEST_F(Stops, ANamedPipeNeitherHoldsATurnsEndNorARewind) {
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0644), 0);
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("Moved it.");
        return tool_reply("toolu_1", "move_path", {{"from", "pipe"}, {"to", "pipe2"}});
    });
    auto app = start();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "move the pipe"}}).ok);
    ASSERT_TRUE(app->wait_event("finished", 1, 30s)) << Json(app->agent_events()).dump();
    EXPECT_EQ(of_type(app->agent_events(), "finished")[0]["status"], "done");
    EXPECT_TRUE(fs::is_fifo(work / "pipe2"));
    ASSERT_TRUE(vantrel::testing::eventually(
        [&] { return app->invoke("run_list").value == Json::array(); }, 10s));

    SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
    const std::int64_t message =
        db.execAndGet("SELECT id FROM messages WHERE session_id = 's1' AND role = 'user'")
            .getInt64();
    auto rewind = std::async(std::launch::async, [&] {
        return app->invoke("session_rewind", {{"id", "s1"}, {"messageId", message}});
    });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(app->invoke("run_list").ok);
    auto answer = rewind.get();
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["prompt"], "move the pipe");
    EXPECT_EQ(answer.value["files"]["restored"], Json::array());
    EXPECT_EQ(answer.value["files"]["skipped"],
              Json::array({Json::array({(work / "pipe2").string(), "not a regular file"}),
                           Json::array({(work / "pipe").string(), "not a regular file"})}));
    EXPECT_TRUE(fs::is_fifo(work / "pipe2"));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// delete_path of a node_modules of 100,000 files: the call answers and the turn's end (the
// checkpoint's manifest written) follows right after; Stop during the delete of another such
// folder ends the run at once.
TEST_F(Stops, DeletingFoldersOfAHundredThousandFiles) {
    const std::vector<fs::path> folders = {work / "node_modules", work / "old" / "node_modules"};
    for (const auto& modules : folders)
        for (int d = 0; d < 1000; ++d) {
            const fs::path dir = modules / ("pkg" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f)
                std::ofstream(dir / ("index" + std::to_string(f) + ".js"))
                    << "module.exports = 1;\n";
        }
    std::size_t turns = 0;
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("Deleted.");
        const fs::path& target = folders[turns++ % folders.size()];
        return tool_reply("toolu_" + std::to_string(turns), "delete_path",
                          {{"path", target.string()}, {"recursive", true}});
    });
    auto app = start();

    const auto sent = Clock::now();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "clean up"}}).ok);
    ASSERT_TRUE(app->wait_event("toolEnd", 1, 300s)) << "the delete never answered";
    const auto answered = Clock::now();
    ASSERT_TRUE(app->wait_event("finished", 1, 60s)) << "the turn never finished";
    std::cout << "delete_path of 100,000 files answered " << seconds(answered - sent)
              << " s after the prompt; finished " << seconds(Clock::now() - answered)
              << " s after that\n";
    EXPECT_EQ(of_type(app->agent_events(), "toolEnd")[0]["output"],
              "Deleted folder " + folders[0].string());
    EXPECT_EQ(of_type(app->agent_events(), "finished")[0]["status"], "done");
    EXPECT_FALSE(fs::exists(folders[0]));
    ASSERT_TRUE(vantrel::testing::eventually(
        [&] { return app->invoke("run_list").value == Json::array(); }, 10s));

    auto took = stop_during_tool(*app, 2, [] { return true; });
    EXPECT_LE(took, 3s) << seconds(took) << " s";
    EXPECT_EQ(of_type(app->agent_events(), "finished")[1]["status"], "cancelled");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e
