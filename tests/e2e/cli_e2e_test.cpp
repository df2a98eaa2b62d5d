// An agent on Claude Code through the real `vantrel --headless`, with claudePath set to a
// fake CLI that records how it was started: the command line, environment and prompt, the
// stored tool record and answer, resume, a usage limit that moves to a second account, and
// Stop while the CLI's own background process runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Takes one session of a headless app through turns on a fake Claude program, then compares the
// recorded starts with the stored rows and the events. SetUp seeds agent.db, starts the app and
// sets claudePath, in that order. Transcripts are numbered by start of the program and not by
// turn, so a turn that changes account uses up two numbers. Later turns depend on the session ids
// and history that earlier ones left. A derived fixture starts the same app under a limit on open
// files, and the last test ends the app in the middle of a turn.
const fs::path kFake = fs::path(VANTREL_SOURCE_DIR) / "tests/fixtures/cli/fake_claude";

// A file that doesn't exist yet reads as an empty string, which lets the tests poll for the pids
// file until it has content.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Splits at the first equals sign, so "A=b=c" gives the key A with the value "b=c". Lines without
// one are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> env_of(const fs::path& p) {
    std::map<std::string, std::string> out;
    for (const auto& l : lines_of(p))
        if (auto eq = l.find('='); eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1);
    return out;
}

bool process_gone(pid_t pid) {
    return !vantrel::testing::process_alive(pid);
}

template <typename F>
bool eventually(F&& ok, std::chrono::milliseconds limit) {
    return vantrel::testing::eventually(std::forward<F>(ok), limit);
}

// Returns the inner event objects in the order they arrived. Each element must have an "event"
// object, but that object may lack a type, which then reads as empty.
std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e["event"].value("type", "") == type) out.push_back(e["event"]);
    return out;
}

class CliRuns : public ::testing::Test {
  protected:
    PrivateHome home;
    // Must stay below home, whose root it reads while the members are initialised.
    fs::path rec = home.root / "fake";
    std::unique_ptr<HeadlessApp> app;

    // A fatal failure here keeps the test body from running, so the tests can take a started and
    // configured app for granted. The configuration comes last because it goes through the running
    // app.
    void SetUp() override {
        fs::create_directories(rec);
        fs::create_directories(home.data_dir());
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        store::Agent a;
        a.id = "scout";
        a.name = "Scout";
        a.color = "#336699";
        // One engine only, so the change in the usage limit turn is between two accounts of this
        // engine and not between engines.
        a.priority = {"claude-code"};
        ASSERT_TRUE(store::insert_agent(conn, a));
        store::Session s;
        s.id = "s1";
        s.engine = "claude-code";
        s.agent_id = "scout";
        s.created_at = s.updated_at = 1;
        ASSERT_TRUE(store::insert_session(conn, s));

        // The two CLAUDE variables imitate an app that was itself started from within a Claude
        // Code session; they must not reach the CLI. The API key is there to show which account's
        // run receives it.
        app = std::make_unique<HeadlessApp>(home, std::vector<std::pair<std::string, std::string>>{
                                                      {"VANTREL_SECRET_STORE", "memory"},
                                                      {"FAKE_CLAUDE_DIR", rec.string()},
                                                      {"CLAUDECODE", "1"},
                                                      {"CLAUDE_CODE_SESSION_ID", "outer-session"},
                                                      {"ANTHROPIC_API_KEY", "sk-app-key"}});
        // Has to come before start, which launches the program. The virtual call reaches a derived
        // fixture's launcher because SetUp runs after construction is complete.
        app->launch_through(launcher());
        auto started = app->start();
        ASSERT_TRUE(started) << started.error().message;
        configure([](Json& c) { c["claudePath"] = kFake.string(); });
    }
    // What the program is started through (nothing: itself).
    virtual std::vector<std::string> launcher() const { return {}; }

    // Reads the whole configuration, lets the caller alter it and saves it all, so calls build on
    // each other: claudePath survives when a test adds cliAccounts later.
    void configure(const std::function<void(Json&)>& change) {
        auto current = app->invoke("config_get");
        ASSERT_TRUE(current.ok) << current.value;
        Json config = current.value;
        change(config);
        auto saved = app->invoke("config_set", {{"config", config}});
        ASSERT_TRUE(saved.ok) << saved.value;
    }
    void play(int n, const std::string& transcript) {
        // The temporary stream closes at the end of the statement, so the transcript is complete
        // on disk before the next call.
        std::ofstream(rec / (std::to_string(n) + ".jsonl")) << transcript;
    }
    // Sends once the session's last run has let it go (run_list no longer shows it), and
    // waits for the n-th "finished"; its status.
    // The last run's "finished" event comes a moment before the session is free again.
    void wait_idle() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Running out of time is not reported here. The caller goes on, and a session that is
        // still busy shows up in the result of its run_send.
        while (std::chrono::steady_clock::now() < deadline) {
            auto running = app->invoke("run_list");
            if (running.ok && running.value.dump().find("\"s1\"") == std::string::npos) break;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Blocks until the run has ended, so a test that must act during a run calls run_send itself.
    // The number counts finished events since the app started, not since this call.
    std::string send(const std::string& prompt, std::size_t nth) {
        wait_idle();
        auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", prompt}});
        EXPECT_TRUE(sent.ok) << sent.value;
        auto at = app->wait_event("finished", nth, 30s);
        EXPECT_TRUE(at) << Json(app->agent_events()).dump();
        // Leaves before the empty optional is dereferenced; the empty string matches no expected
        // status.
        if (!at) return "";
        return app->agent_events()[*at]["event"]["status"];
    }
    std::vector<std::tuple<std::string, std::string, std::string>> rows() {
        // Opens a read-only connection of its own for each call, so it sees what the running app
        // has committed so far and can't alter it.
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT role, content, COALESCE(payload, '') FROM messages WHERE "
                            "session_id = 's1' ORDER BY id");
        std::vector<std::tuple<std::string, std::string, std::string>> out;
        while (q.executeStep())
            out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString(),
                             q.getColumn(2).getString());
        return out;
    }
    std::map<std::string, std::string> engine_state() {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        // An agent can have several rows in one session, one for each account: the key is
        // "claude-code" for the default account and "claude-code@work1" for the second.
        SQLite::Statement q(db,
                            "SELECT engine, external_id FROM agent_engine_state WHERE session_id "
                            "= 's1' AND agent_id = 'scout'");
        std::map<std::string, std::string> out;
        while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
        return out;
    }
};

// Four turns on one session, in a fixed order. The third takes transcripts 3 and 4, which is why
// the cancelled fourth turn plays number 5.
TEST_F(CliRuns, AClaudeCodeConversation) {
    const fs::path data = home.data_dir();
    // 1: a tool call, a denied write and the answer.
    play(
        1,
        R"({"type":"system","subtype":"init","session_id":"sess-1"})"
        "\n"
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"echo hi"}}]},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":"hi\n","is_error":false}]},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"Done."}]},"parent_tool_use_id":null})"
        "\n"
        R"({"type":"result","result":"Done.","session_id":"sess-1","usage":{"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":2,"output_tokens":7},"permission_denials":[{"tool_name":"Write"}]})"
        "\n");
    ASSERT_EQ(send("hello", 1), "done");

    const auto argv = lines_of(rec / "1.argv");
    // The exact count makes the index below valid and shows that a first turn has no resume
    // arguments.
    ASSERT_EQ(argv.size(), 14u);
    // The pattern of a random, version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string run_dir = (data / "run").string() + "/";
    ASSERT_TRUE(argv[7].starts_with(run_dir));
    // A UUID in text form has 36 characters, 32 digits and 4 hyphens. The rest of the file name
    // follows it.
    const std::string id = argv[7].substr(run_dir.size(), 36);
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    // Compares the full list, so an added, missing or moved argument fails. Both run files must
    // carry the same id.
    EXPECT_EQ(argv, (std::vector<std::string>{
                        "-p", "--output-format", "stream-json", "--verbose", "--permission-mode",
                        "acceptEdits", "--append-system-prompt-file", run_dir + id + "-system.md",
                        "--add-dir", (data / "workspace").string(), "--mcp-config",
                        run_dir + id + "-mcp.json", "--allowedTools",
                        "mcp__agent,mcp__quorvane,WebSearch,WebFetch"}));
    EXPECT_EQ(read_file(rec / "1.stdin"), "hello");
    auto env = env_of(rec / "1.env");
    EXPECT_EQ(env["MCP_TOOL_TIMEOUT"], "900000");
    EXPECT_EQ(env["CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT"], "900000");
    EXPECT_FALSE(env.contains("CLAUDECODE"));
    EXPECT_FALSE(env.contains("CLAUDE_CODE_SESSION_ID"));
    EXPECT_EQ(env["ANTHROPIC_API_KEY"], "sk-app-key");
    // The default account runs without a configuration directory of its own; the second account
    // below must have one.
    EXPECT_FALSE(env.contains("CLAUDE_CONFIG_DIR"));
    // Both files were readable and writable by their owner alone while the CLI ran, and were
    // listed in the order of the arguments.
    EXPECT_EQ(read_file(rec / "1.modes"),
              run_dir + id + "-system.md 600\n" + run_dir + id + "-mcp.json 600\n");
    // The files belong to one run and must be gone once it has finished.
    EXPECT_TRUE(fs::is_empty(data / "run"));

    auto r = rows();
    // The prompt, the tool call and the answer. "Done." comes both as an assistant message and as
    // the result but is stored once, and the denied write adds no row.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(std::get<0>(r[1]), "tool");
    EXPECT_EQ(std::get<1>(r[1]), "Bash: echo hi");
    EXPECT_EQ(
        Json::parse(std::get<2>(r[1])),
        Json::parse(
            R"({"cliTool":{"name":"Bash","summary":"echo hi","output":"hi\n","isError":false}})"));
    EXPECT_EQ(std::get<1>(r[2]), "Done.");
    auto events = app->agent_events();
    // Input tokens are the sum of the fresh, cache read and cache creation counts: 10 + 5 + 2 =
    // 17.
    EXPECT_EQ(of_type(events, "usage").at(0), (Json{{"type", "usage"},
                                                    {"inputTokens", 17},
                                                    {"outputTokens", 7},
                                                    {"credits", nullptr},
                                                    {"costUsd", nullptr}}));
    // Made from the permission_denials entry of the result line, whose tool_name is "Write".
    EXPECT_EQ(of_type(events, "notice").at(0),
              (Json{{"type", "notice"},
                    {"code", "PERMISSION_DENIED"},
                    {"message", "Write was not allowed in this permission mode"}}));
    EXPECT_EQ(engine_state(), (std::map<std::string, std::string>{{"claude-code", "sess-1"}}));

    // 2: the next turn resumes with the bare prompt.
    play(2, R"({"type":"result","result":"Again.","session_id":"sess-1"})"
            "\n");
    ASSERT_EQ(send("again", 2), "done");
    auto second = lines_of(rec / "2.argv");
    // The 14 arguments of a first turn and the two that resume the session.
    ASSERT_EQ(second.size(), 16u);
    EXPECT_EQ(second[14], "--resume");
    EXPECT_EQ(second[15], "sess-1");
    EXPECT_EQ(read_file(rec / "2.stdin"), "again");

    // 3: a second account; the default one hits its usage limit.
    fs::create_directories(data / "cli-accounts/claude/work1");
    // The default account is listed first and is the one tried first. Its label is empty, yet the
    // notice below has to call it "Default".
    configure([](Json& c) {
        c["cliAccounts"] = Json::array(
            {{{"id", "default"}, {"cli", "claude"}, {"label", ""}, {"enabled", true}},
             {{"id", "work1"}, {"cli", "claude"}, {"label", "Work"}, {"enabled", true}}});
    });
    play(
        3,
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"API Error: Request rejected (429) · rate limit"}]},"parent_tool_use_id":null,"error":"rate_limit"})"
        "\n"
        R"({"type":"result","is_error":true,"result":"API Error: Request rejected (429) · rate limit","session_id":"sess-1"})"
        "\n#!exit 1\n");
    play(4, R"({"type":"result","result":"From Work.","session_id":"sess-w"})"
            "\n");
    // The failed attempt and the one that follows it belong to one turn, so there is a single
    // finished event, the third, and its status is done.
    ASSERT_EQ(send("third", 3), "done");
    events = app->agent_events();
    auto notices = of_type(events, "notice");
    // The events cover the app's whole life: the denied write of the first turn and the account
    // change of this one.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1]["code"], "ACCOUNT_FALLBACK");
    const std::string message = notices[1]["message"];
    // The date before the time is optional, so both "resets 14:30" and "resets 03-01 14:30" match.
    EXPECT_TRUE(std::regex_match(
        message, std::regex("Claude Code account \"Default\" hit its usage limit \\(resets "
                            "([0-9]{2}-[0-9]{2} )?[0-9]{2}:[0-9]{2}\\); continuing with \"Work\"")))
        << message;
    r = rows();
    auto stored_notice = std::find_if(r.begin(), r.end(),
                                      [&](const auto& row) { return std::get<1>(row) == message; });
    // Stops the test here if no row has the notice's text, since the iterator is dereferenced
    // next.
    ASSERT_NE(stored_notice, r.end());
    EXPECT_EQ(std::get<2>(*stored_notice), R"({"code":"ACCOUNT_FALLBACK"})");
    auto work_env = env_of(rec / "4.env");
    EXPECT_EQ(work_env["CLAUDE_CONFIG_DIR"], (data / "cli-accounts/claude/work1").string());
    // The default account received the key from the app's environment. The second account must
    // not, or its run would carry a key that isn't its own.
    EXPECT_FALSE(work_env.contains("ANTHROPIC_API_KEY"));
    const std::string prompt = read_file(rec / "4.stdin");
    // The second account has no session to resume, so the earlier conversation travels inside the
    // prompt, with the new message at its end.
    EXPECT_TRUE(
        prompt.starts_with("Conversation so far (for context):\n\n[User] hello\n\n[You] Done."))
        << prompt;
    EXPECT_TRUE(prompt.ends_with("---\nLatest message from the user:\nthird")) << prompt;
    EXPECT_EQ(lines_of(rec / "4.argv").size(), 14u);  // nothing to resume on this account
    // Each account keeps its own session id, so the change to the second one must not overwrite
    // "sess-1".
    EXPECT_EQ(engine_state(), (std::map<std::string, std::string>{
                                  {"claude-code", "sess-1"}, {"claude-code@work1", "sess-w"}}));

    // 4: Stop while the CLI waits on a process in a session of its own.
    play(5, "#!hang\n");
    // The steps of send are done by hand here, because send would wait for a finish that only the
    // cancel below brings about.
    wait_idle();
    auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "wait"}});
    ASSERT_TRUE(sent.ok) << sent.value;
    ASSERT_TRUE(eventually([&] { return !read_file(rec / "5.pids").empty(); }, 30s));
    std::istringstream pids(read_file(rec / "5.pids"));
    pid_t grandchild = 0, fake = 0;
    // The file lists the background process first and the fake CLI second.
    pids >> grandchild >> fake;
    // Without this check, a process that never ran would later pass as one that was ended.
    ASSERT_FALSE(process_gone(grandchild));
    // Taken before the cancel call, so the two seconds cover the call itself as well as the wait
    // for the event.
    const auto stopped = std::chrono::steady_clock::now();
    auto cancel = app->invoke("run_cancel", {{"sessionId", "s1"}});
    ASSERT_TRUE(cancel.ok) << cancel.value;
    auto at = app->wait_event("finished", 4, 10s);
    ASSERT_TRUE(at);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    EXPECT_EQ(app->agent_events()[*at]["event"]["status"], "cancelled");
    // Polled, since the processes may take a moment longer to disappear than the finished event
    // takes to arrive.
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild) && process_gone(fake); }, 5s));
    EXPECT_TRUE(fs::is_empty(data / "run"));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A local program sits on more connections to the channel than a desktop's usual limit of
// 1,024 open files allows: the turn still gets the descriptors for its CLI's pipes and files,
// whether the program may raise its limit (soft 1,024) or not (hard 1,024 too).
class CliAmongManyConnections : public CliRuns, public ::testing::WithParamInterface<const char*> {
  protected:
    // Gives a command such as "prlimit --nofile=1024: --" in front of the program. A value with
    // nothing after the colon sets the soft limit only and leaves the hard one alone.
    std::vector<std::string> launcher() const override {
        return {"prlimit", std::string("--nofile=") + GetParam(), "--"};
    }
};

// The connections are opened before the turn and kept up until the test ends, so the CLI has to
// start while they compete for descriptors.
TEST_P(CliAmongManyConnections, ATurnRuns) {
    // This test's own end of 1,100 connections.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // A process may raise its soft limit up to the hard one without privileges. This affects the
    // test process, not the app, which has already been started.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2048)
        GTEST_SKIP() << "the test needs 2,048 open files of its own; the hard limit is "
                     << files.rlim_cur;

    play(1, R"({"type":"result","result":"Still here.","session_id":"sess-f"})"
            "\n");
    // Created after the transcript is written and destroyed only when the test body ends, so it is
    // active throughout the turn.
    ConnectionFlood flood(app->port(), 1100);
    ASSERT_TRUE(eventually([&] { return flood.made() >= 1100; }, 30s)) << flood.made();
    // While the flood goes on (the connections the program refuses come back at once), what
    // it holds for them stays within a share of its descriptors, where they are few: the rest
    // are the turn's.
    if (const long limit = open_files_limit(app->pid()); limit < 2048) {
        long most_files = 0;
        // The starting point for the 2,000 further connections, so those already made don't count
        // towards them.
        const std::size_t made = flood.made();
        ASSERT_TRUE(eventually(
            [&] {
                // The condition also takes the sample: each poll records the highest number of
                // open files seen so far.
                most_files = std::max(most_files, open_files(app->pid()));
                return flood.made() >= made + 2000;
            },
            30s))
            << flood.made();
        // With a limit of 1,024 the highest sample must stay under 512, which leaves at least half
        // of the descriptors for other work.
        EXPECT_LT(most_files, limit / 2) << "the program held " << most_files << " of " << limit;
    }
    EXPECT_EQ(send("hello", 1), "done") << Json(app->agent_events()).dump();
    auto r = rows();
    // The prompt and the answer. The transcript has only a result line, so the answer is taken
    // from there.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(std::get<1>(r[1]), "Still here.");
    std::cout << "limit " << GetParam() << ": " << flood.made() << " connections made, "
              << flood.most_open() << " open at most\n";
    // The app must also still answer ordinary calls after the turn, with the flood not yet ended.
    EXPECT_TRUE(app->invoke("sessions_list").ok);
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, CliAmongManyConnections, ::testing::Values("1024:", "1024:1024"),
                         [](const auto& info) {
                             // The names go by position, so they must follow the order of the
                             // values above: index 0 is "1024:", where only the soft limit is set.
                             return std::string(info.index == 0 ? "SoftOnly" : "SoftAndHard");
                         });

// A quit while a turn's CLI runs and a daemon it started holds the CLI's output, so the
// turn's reading never ends: the run's files (the MCP configuration holds the run token) are
// gone when the program has ended.
TEST_F(CliRuns, AQuitDuringATurnLeavesNoRunFiles) {
    const fs::path run = home.data_dir() / "run";
    // This transcript has no result line, so nothing in it completes the turn before the app is
    // stopped.
    play(1, R"({"type":"assistant","message":{"content":[{"type":"text","text":"working"}]}})"
            "\n#!daemon\n");
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "work"}}).ok);
    // Once the pids are written the CLI is running, so the quit falls within the turn.
    ASSERT_TRUE(eventually([&] { return !read_file(rec / "1.pids").empty(); }, 30s));
    std::istringstream pids(read_file(rec / "1.pids"));
    pid_t daemon = 0, fake = 0;
    pids >> daemon >> fake;
    // The system prompt and the MCP configuration. Counting them first gives the empty directory
    // at the end its meaning: there was something to remove.
    ASSERT_EQ(std::distance(fs::directory_iterator(run), fs::directory_iterator()), 2);
    auto stopped = app->stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, 0);
    // Checked without polling, because the files must be gone by the time the program has ended.
    EXPECT_TRUE(fs::is_empty(run));
    EXPECT_TRUE(eventually([&] { return process_gone(fake); }, 5s));
    // Nothing is asserted about the daemon, which may outlive the app. The test ends it so that no
    // process is left behind.
    if (!process_gone(daemon)) ::kill(daemon, SIGKILL);
}

}  // namespace
}  // namespace vantrel::e2e
