// The Claude Code driver against a fake CLI script (tests/fixtures/cli/fake_claude)
// that records how it was started and plays a transcript: the command line, environment,
// prompt and run files; output the reader must survive; limits, failures and Stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/claude.hpp"
#include "cli/resume.hpp"
#include "cli/running_on.hpp"
#include "cli/turn.hpp"
#include "core/run_fixture.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Runs whole turns of the Claude Code engine against a fake CLI, which plays a transcript and
// records its arguments, environment, input and process ids in the directory named by
// FAKE_CLAUDE_DIR. A test writes the transcript with script or fixture, calls run, and compares
// the result with the stored messages, the run directory and the records. Records carry the number
// of the start, as in "1.argv" and "2.stdin". Lines that begin with "#!" steer the fake, for
// example to hang or to exit. Where the CLI runs on after its answer, Adoptions receives its
// process, and the test has to end it.
const fs::path kFake = fs::path(VANTREL_FIXTURES) / "cli/fake_claude";

// A missing file reads as an empty string, so a comparison with the expected content fails rather
// than throws.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fake writes one argument or variable to a line, so an index here is the argument's position.
std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool process_gone(pid_t pid) {
    return !vantrel::testing::process_alive(pid);
}

template <typename F>
bool eventually(F&& ok, std::chrono::milliseconds limit = 5s) {
    return vantrel::testing::eventually(std::forward<F>(ok), limit);
}

// Takes over the CLIs that run on after their answer, for the test to look at, while it lives.
struct Adoptions {
    std::vector<LeftRunningChild> children;
    Adoptions() {
        // The child is moved in, so the test owns its process handle from then on and can end it
        // through that.
        install_left_running_adopter(
            [this](LeftRunningChild c) { children.push_back(std::move(c)); });
    }
    // The installed function holds this object's address, so it is replaced before the object
    // goes.
    ~Adoptions() { install_left_running_adopter({}); }
    // A copy would not be the object the adopter fills.
    Adoptions(const Adoptions&) = delete;
    Adoptions& operator=(const Adoptions&) = delete;
};

class ClaudeDriver : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    // Built from fx.dir, so fx has to be declared above it.
    fs::path rec = fx.dir / "fake";
    model::TurnRequest req;
    std::optional<std::string> old_dir_;

    void SetUp() override {
        fs::create_directories(rec);
        ::setenv("FAKE_CLAUDE_DIR", rec.c_str(), 1);
        store::Session s;
        s.id = "s1";
        s.engine = "claude-code";
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        // The user's message is stored before the turn, as in the application. It is rows[0] with
        // id 1, and the row counts below include it.
        ASSERT_TRUE(store::insert_message(*fx.core, "s1", "user", "hello", std::nullopt));
        fx.core->workspace = fx.dir / "workspace";
        req.core = fx.core;
        req.session = s;
        req.context.session_id = "s1";
        req.agent.id = "a1";
        req.prompt = "hello";
        req.settings.claude_path = kFake.string();
        req.settings.cli_accounts = {{"default", "claude", "", true}};
    }
    void TearDown() override {
        ::unsetenv("FAKE_CLAUDE_DIR");
        // These marks are read without a core, so they are not part of fx and outlive it. Left in
        // place, a limit or a failed login would reach the next test's account.
        core::clear_cli_limit_mark("claude", "default");
        core::clear_cli_auth_failure("claude", "default");
    }
    // With n the text is for that start alone: 2 writes "2.jsonl". With 0 it goes into
    // "play.jsonl", which serves runs that have no number of their own.
    void script(const std::string& text, int n = 0) {
        std::ofstream(rec / (n ? std::to_string(n) + ".jsonl" : "play.jsonl")) << text;
    }
    void fixture(const std::string& name) {
        // A transcript already there is replaced, which copy_file would otherwise report as an
        // error.
        fs::copy_file(fs::path(VANTREL_FIXTURES) / "cli" / name, rec / "play.jsonl",
                      fs::copy_options::overwrite_existing);
    }
    // Makes the engines anew for each turn, so whatever one turn leaves to the next must be kept
    // outside them.
    Result<std::string> run() { return make_cli_engines()->run_turn(req); }
    std::map<std::string, std::string> env_of(int n) {
        std::map<std::string, std::string> out;
        for (const auto& line : read_lines(rec / (std::to_string(n) + ".env"))) {
            // Splits at the first "=" since a value may hold more of them: "A=b=c" gives "b=c"
            // under A. A line without one is skipped.
            auto eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }
};

TEST_F(ClaudeDriver, StartsTheCliAsItExpects) {
    ::setenv("CLAUDECODE", "1", 1);
    ::setenv("CLAUDE_CODE_SESSION_ID", "outer", 1);
    ::setenv("ANTHROPIC_API_KEY", "sk-app", 1);
    fs::create_directories(fx.dir / "cli-accounts/claude/work1");
    // The account with the flag set is the one that runs, here work1, whose directory was made
    // above.
    req.settings.cli_accounts = {{"default", "claude", "", false},
                                 {"work1", "claude", "Work", true}};
    fixture("tool_call.jsonl");
    // The variables set above are taken out again before the first ASSERT, so a failure cannot
    // leave them to the later tests.
    auto r = run();
    ::unsetenv("CLAUDECODE");
    ::unsetenv("CLAUDE_CODE_SESSION_ID");
    ::unsetenv("ANTHROPIC_API_KEY");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Done.");

    const auto argv = read_lines(rec / "1.argv");
    // A first turn has 14 arguments. A turn that resumes a session has "--resume" after them, at
    // index 14, which a later test checks.
    ASSERT_EQ(argv.size(), 14u);
    const fs::path run_dir = fx.dir / "run";
    EXPECT_TRUE(argv[7].starts_with(run_dir.string() + "/") && argv[7].ends_with("-system.md"));
    // Both run files share a prefix. Cutting the 9 characters of "system.md" from the first and
    // adding "mcp.json" must give the second: "x-system.md" becomes "x-mcp.json".
    EXPECT_EQ(argv[11], argv[7].substr(0, argv[7].size() - 9) + "mcp.json");
    EXPECT_EQ(argv[9], (fx.dir / "workspace").string());
    // The prompt goes in through standard input, not as an argument.
    EXPECT_EQ(read_file(rec / "1.stdin"), "hello");
    // The fake noted the modes while it ran: both files can be read and written by their owner
    // alone.
    EXPECT_EQ(read_file(rec / "1.modes"), argv[7] + " 600\n" + argv[11] + " 600\n");
    EXPECT_EQ(read_file(rec / "1.mcp.json"), R"({"mcpServers":{}})");
    // Both files are gone once the turn is over, so the copy the fake made is the only way to see
    // their content.
    EXPECT_TRUE(fs::is_empty(run_dir));

    auto env = env_of(1);
    // These two belong to the session the tests themselves may run in, and a CLI started from here
    // must not take itself for part of it.
    EXPECT_FALSE(env.contains("CLAUDECODE"));
    EXPECT_FALSE(env.contains("CLAUDE_CODE_SESSION_ID"));
    EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));  // an account with its own home
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], (fx.dir / "cli-accounts/claude/work1").string());
    EXPECT_EQ(env["MCP_TOOL_TIMEOUT"], "900000");
    EXPECT_EQ(env["CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT"], "900000");

    auto rows = *store::load_session_messages(*fx.core, "s1");
    // The user's message, two tool calls and the answer.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].content, "Bash: echo hi");
    EXPECT_EQ(rows[2].content, "Write: /tmp/x.txt");
    EXPECT_EQ(rows[3].role, "assistant");
    auto guard = fx.core->lock_db();
    // The key holds the account as well as the engine, so a session id of work1 is not looked up
    // for another account.
    EXPECT_EQ(*load_engine_external_id(**guard, "s1", "a1", "claude-code@work1"), "sess-1");
}

TEST_F(ClaudeDriver, OutputTheReaderSurvivesAndFailures) {
    // Each row is one full run. With text set the turn must succeed with it, otherwise code,
    // message and status must all match. In the second row a valid result follows the bad bytes
    // and must stay unseen; in the third the CLI goes on writing after the reader has given up,
    // and the turn must still come to an end.
    const struct Case {
        const char* name;
        std::string transcript;
        std::optional<std::string> text;  // else the error below
        const char* code;
        const char* message;
        int status;
    } cases[] = {
        {"noise between lines",
         "garbage\n\n{\"type\":\"result\",\"result\":\"fine\",\"session_id\":\"x\"}\n", "fine", "",
         "", 0},
        {"invalid UTF-8 ends the reading",
         "#!bytes \\xff\\xfe{}\\n\n{\"type\":\"result\",\"result\":\"unseen\"}\n", std::nullopt,
         "CLI_FAILED", "Claude Code stopped without a result.", 502},
        {"invalid UTF-8 while the CLI writes on", "#!bytes \\xff\\n\n#!flood\n", std::nullopt,
         "CLI_FAILED", "Claude Code stopped without a result.", 500},
        {"error text and exit code", "#!stderr   Error: please log in first\n#!exit 1\n",
         std::nullopt, "CLI_AUTH", "Error: please log in first", 500},
        {"a lost resume id without result text",
         R"({"type":"result","is_error":true,"errors":["first","second"]})"
         "\n",
         std::nullopt, "CLI_FAILED", "first\nsecond", 502},
    };
    for (const auto& c : cases) {
        // The login failure of one row marks the account, so the mark is cleared to let each row
        // start from the same state.
        core::clear_cli_auth_failure("claude", "default");
        script(c.transcript);
        auto r = run();
        if (c.text) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, *c.text) << c.name;
            // Success has nothing more to check; the lines below are for rows that expect an
            // error.
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        EXPECT_EQ(r.error().status, c.status) << c.name;
    }
    // Looked at after all the rows, so a failed turn too must have removed its files.
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));
}

TEST_F(ClaudeDriver, RejectedRateLimitEndsTheChildAndItsTree) {
    // After the rejected limit the fake hangs and prints no result, so the turn can end only by
    // the driver acting on the event.
    script(
        R"({"type":"system","subtype":"init","session_id":"s"})"
        "\n"
        R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected","rateLimitType":"five_hour","resetsAt":4102444800}})"
        "\n#!hang\n");
    const auto started = std::chrono::steady_clock::now();
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CLI_LIMIT");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The event gives seconds and the mark holds milliseconds: 4102444800 becomes 4102444800000.
    EXPECT_EQ(core::read_cli_marks("claude", "default").limit_until, 4'102'444'800'000);
    // The fake may have been killed before it started its grandchild.
    if (fs::exists(rec / "1.pids")) {
        std::istringstream pids(read_file(rec / "1.pids"));
        pid_t grandchild = 0, fake = 0;
        // The fake writes its grandchild's id first and its own second. The same order is read in
        // the tests below.
        pids >> grandchild >> fake;
        EXPECT_TRUE(eventually([&] { return process_gone(grandchild) && process_gone(fake); }));
    }
}

TEST_F(ClaudeDriver, StopEndsTheWholeTreeWithinASecond) {
    script(R"({"type":"assistant","message":{"content":[{"type":"text","text":"working"}]}})"
           "\n#!hang\n");
    // The turn runs in its own thread, because run returns only when the turn is over and Stop has
    // to come in between.
    auto running = std::async(std::launch::async, [&] { return run(); });
    // Whatever fails below, the run is stopped before the future waits for it.
    struct StopOnExit {
        // A copy of the request's token that still cancels the same turn. This object is declared
        // after the future, so it is destroyed first and the future's destructor does not wait for
        // a CLI that hangs.
        rt::CancelToken token;
        ~StopOnExit() { token.cancel(); }
    } stop_on_exit{req.context.cancel};
    // The ids are written once the tree is up, so Stop meets a running CLI with a child and not
    // one about to start.
    ASSERT_TRUE(eventually([&] { return fs::exists(rec / "1.pids"); }, 20s));
    std::istringstream pids(read_file(rec / "1.pids"));
    pid_t grandchild = 0, fake = 0;
    pids >> grandchild >> fake;
    ASSERT_FALSE(process_gone(grandchild));

    const auto stopped = std::chrono::steady_clock::now();
    req.context.cancel.cancel();
    // Five seconds only bound the wait if Stop fails. The limit that counts is the second checked
    // next.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CANCELLED");
    EXPECT_EQ(r.error().status, 499);
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild) && process_gone(fake); }));
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));
    // A stopped turn leaves neither a limit nor a login failure on the account.
    EXPECT_EQ(core::read_cli_marks("claude", "default"), core::CliMarks{});
}

// The CLI prints its result and stays for a task it started in the background: the answer is
// the turn's at once, and the CLI goes on as a background process of the session.
TEST_F(ClaudeDriver, TheResultEndsTheTurnWhileABackgroundTaskRuns) {
    // Installed before the turn, as the CLI is handed over while the turn ends.
    Adoptions adoptions;
    auto& adopted = adoptions.children;
    // A tool call that asks for the background, its reply, then the result, after which the fake
    // hangs. If the driver waited for the CLI's exit, the turn would not return.
    script(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"npm run dev","run_in_background":true}}]}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":"Command running in background with ID: b1"}]}})"
        "\n"
        R"({"type":"result","result":"The server runs.","session_id":"sess-bg"})"
        "\n#!hang\n");
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "The server runs.");
    auto rows = *store::load_session_messages(*fx.core, "s1");
    // The user's message, the tool call and the answer. The tool's own output gets no row.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].content, "Bash: npm run dev");
    EXPECT_EQ(rows[2].content, "The server runs.");
    // The run files are removed with the turn, though the CLI still lives.
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));

    ASSERT_EQ(adopted.size(), 1u);
    // The name shown is the engine's with the command of the task that keeps the CLI running.
    EXPECT_EQ(adopted[0].name, "Claude Code: npm run dev");
    EXPECT_EQ(adopted[0].session_id, "s1");
    // The turn ends at the result, which comes before the hang, so the ids may not be written yet.
    ASSERT_TRUE(eventually([&] { return fs::exists(rec / "1.pids"); }));
    std::istringstream pids(read_file(rec / "1.pids"));
    pid_t grandchild = 0, fake = 0;
    pids >> grandchild >> fake;
    // What is handed over is the CLI itself, not the task below it. Ending its tree then takes
    // both.
    EXPECT_EQ(fake, adopted[0].process.pid());
    EXPECT_FALSE(process_gone(grandchild));
    adopted[0].process.kill_tree();
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild) && process_gone(fake); }));
}

TEST_F(ClaudeDriver, NotInstalledOrNotStartable) {
    req.settings.claude_path = (fx.dir / "missing").string();
    auto missing = run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "CLAUDE_NOT_INSTALLED");
    EXPECT_EQ(missing.error().status, 424);
    EXPECT_EQ(missing.error().message, kClaudeNotInstalled);
    // The reason for not being ready is a short text, separate from the longer message a turn
    // fails with.
    EXPECT_EQ(make_cli_engines()->unready_reason("claude-code", req.settings),
              "Claude Code is not installed");
    EXPECT_EQ(make_cli_engines()->unready_reason("codex", req.settings), "Codex is not installed");

    // A file made this way has no execute permission. The readiness check finds it and gives no
    // reason against it, so the failure comes only when the turn tries to start it.
    const fs::path plain = fx.dir / "claude-not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    req.settings.claude_path = plain.string();
    EXPECT_EQ(make_cli_engines()->unready_reason("claude-code", req.settings), std::nullopt);
    auto start = run();
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().code, "CLI_START_FAILED");
    EXPECT_EQ(start.error().status, 500);
    EXPECT_TRUE(start.error().message.starts_with("Could not start Claude Code: " + plain.string()))
        << start.error().message;
    // Neither of the two failed starts leaves run files behind.
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));
}

// A later turn of the CLI: a task it left running ended, it looked at the task's output and
// said what came of it.
const char* const kLaterTurn =
    R"({"type":"system","subtype":"task_notification","task_id":"b1","status":"completed"})"
    "\n"
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu2","name":"Read","input":{"file_path":"/tmp/build.log"}}]}})"
    "\n"
    R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu2","content":"built"}]}})"
    "\n"
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"The build finished."}]}})"
    "\n"
    R"({"type":"result","result":"The build finished.","session_id":"sess-bg","origin":{"kind":"task-notification"}})"
    "\n";
// Has the same session id as the later turn above, which ties what the CLI prints afterwards to
// the stored conversation.
const char* const kAnswerOfTurn1 =
    R"({"type":"result","result":"The build runs.","session_id":"sess-bg"})"
    "\n";

// What the CLI says after its answer joins the conversation as the agent's, after the
// answer, and is shown by a "refresh"; not once the conversation no longer resumes that CLI
// session (a rewind forgot it). A turn that resumes the session ends the CLI first (not its
// task), with what it printed by then kept.
TEST_F(ClaudeDriver, WhatTheCliSaysAfterItsAnswerIsTheAgentsWhileItsSessionIsResumed) {
    Adoptions adoptions;
    auto& adopted = adoptions.children;
    // Counts across the whole life of the fixture, so the cases below compare with a number taken
    // at their start.
    auto refreshes = [&] {
        std::size_t n = 0;
        for (auto& [name, payload] : fx.app->events())
            n += json::parse(payload)["event"]["type"] == "refresh";
        return n;
    };
    // Role, content and agent id of each row, with an empty string where a row has no agent.
    auto texts = [&] {
        std::vector<std::tuple<std::string, std::string, std::string>> out;
        const auto rows = store::load_session_messages(*fx.core, "s1");
        for (const auto& m : *rows) out.emplace_back(m.role, m.content, m.agent_id.value_or(""));
        return out;
    };
    using Rows = std::vector<std::tuple<std::string, std::string, std::string>>;
    // The turn's own answer is stored without an agent id, while what the CLI says later carries
    // "a1". The expected rows tell the two apart by this.
    const Rows turn1 = {{"user", "hello", ""}, {"assistant", "The build runs.", ""}};
    const Rows later = {{"tool", "Read: /tmp/build.log", "a1"},
                        {"assistant", "The build finished.", "a1"}};

    // Printed while the turn still read its output, by a CLI that ended then.
    script(std::string(kAnswerOfTurn1) + kLaterTurn);
    ASSERT_TRUE(run());
    Rows expected = turn1;
    expected.insert(expected.end(), later.begin(), later.end());
    // The later rows may be stored after run has returned, hence the polling.
    EXPECT_TRUE(eventually([&] { return texts() == expected; }))
        << ::testing::PrintToString(texts());
    // Two refreshes for the two later rows, the tool call and the text.
    EXPECT_TRUE(eventually([&] { return refreshes() == 2; }));

    const struct Case {
        const char* name;
        bool forgotten;  // the conversation no longer resumes the CLI session
    } cases[] = {{"resumed, ended by the next turn", false}, {"forgotten, ended", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t shown = refreshes();
        // Keeps just the user's message, so each case starts from the same conversation.
        fx.query([](SQLite::Database& db) { db.exec("DELETE FROM messages WHERE id > 1"); });
        adopted.clear();
        // Clears the records of the last round. An old "said" or "1.pids" would otherwise satisfy
        // the waits below at once, and the starts are to count from 1 again.
        for (const auto& f : fs::directory_iterator(rec)) fs::remove(f.path());
        // The fake answers, starts a task, waits for the file "go", prints its later turn, creates
        // "said" and stays. The two files let the test decide what happens before that output and
        // know when it is out.
        script(std::string(kAnswerOfTurn1) + "#!task\n#!await go\n" + kLaterTurn +
                   "#!mark said\n#!forever\n",
               1);
        // What the second start plays, needed by the case that runs another turn.
        script(R"({"type":"result","result":"Next.","session_id":"sess-bg"})"
               "\n",
               2);
        ASSERT_TRUE(run());
        ASSERT_EQ(adopted.size(), 1u);
        ASSERT_TRUE(eventually([&] { return fs::exists(rec / "1.pids"); }));
        std::istringstream pids(read_file(rec / "1.pids"));
        pid_t task = 0, cli = 0;
        pids >> task >> cli;
        // The session is forgotten before "go", so the later output is printed at a time when
        // nothing resumes it any more.
        if (c.forgotten)
            fx.query([](SQLite::Database& db) { db.exec("DELETE FROM agent_engine_state"); });
        std::ofstream(rec / "go").put('\n');
        ASSERT_TRUE(eventually([&] { return fs::exists(rec / "said"); }));
        if (c.forgotten) {
            // With no next turn to do it, the CLI is ended directly. The call returns success only
            // after it has dealt with what was printed.
            ASSERT_TRUE(end_running_on("s1", "sess-bg", rt::CancelToken()));
            // The later turn is dropped: just the first turn's rows remain, and no refresh was
            // sent.
            EXPECT_EQ(texts(), turn1);
            EXPECT_EQ(refreshes(), shown);
        } else {
            req.prompt = "and now?";
            // The stored session id makes this turn resume, so it first has to end the CLI that
            // still holds the session.
            ASSERT_TRUE(run());
            // Ended before the next CLI started, with its later turn in the conversation
            // ahead of the new answer; the next CLI, resuming, was told only the new message.
            EXPECT_EQ(read_lines(rec / "2.argv")[14], "--resume");
            EXPECT_EQ(read_file(rec / "2.stdin"), "and now?");
            Rows next = turn1;
            next.insert(next.end(), later.begin(), later.end());
            // The new answer comes last, behind the rows of the old CLI, and has no agent id like
            // other answers of a turn.
            next.emplace_back("assistant", "Next.", "");
            EXPECT_EQ(texts(), next);
            EXPECT_TRUE(eventually([&] { return refreshes() == shown + 2; }));
        }
        EXPECT_TRUE(eventually([&] { return process_gone(cli); }));
        // Ending the CLI for the next turn must spare the task it started. It is the test that
        // ends the task, through the handle it adopted.
        EXPECT_FALSE(process_gone(task)) << "the task went with its CLI";
        adopted[0].process.kill_tree();
        EXPECT_TRUE(eventually([&] { return process_gone(task); }));
    }
}

// A CLI that runs on whose output a daemon it started keeps open: ending it takes Stop (the
// CLI is ended all the same) and waits for the CLI's end, not for its output's. The program's
// quit ends the reading of such output, and with it what the background process shows.
TEST_F(ClaudeDriver, EndingACliThatRunsOnTakesStopAndTheQuit) {
    Adoptions adoptions;
    auto& adopted = adoptions.children;
    // Plays the n-th start and gives the ids of the daemon and the CLI. It returns a value, so it
    // has to use EXPECT, as ASSERT works only in functions that return nothing.
    auto start = [&](int n) {
        script(std::string(kAnswerOfTurn1) + "#!daemon\n", n);
        EXPECT_TRUE(run());
        EXPECT_TRUE(eventually([&] { return fs::exists(rec / (std::to_string(n) + ".pids")); }));
        std::istringstream pids(read_file(rec / (std::to_string(n) + ".pids")));
        std::pair<pid_t, pid_t> daemon_and_cli;
        pids >> daemon_and_cli.first >> daemon_and_cli.second;
        return daemon_and_cli;
    };
    const auto [daemon, cli] = start(1);
    ASSERT_EQ(adopted.size(), 1u);
    rt::CancelToken stopped;
    // The token is cancelled before the call, so no part of the wait can hide a Stop that is
    // ignored.
    stopped.cancel();
    auto r = end_running_on("s1", "sess-bg", stopped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CANCELLED");
    // The call reported CANCELLED, yet the CLI still comes to its end.
    EXPECT_TRUE(eventually([&] { return process_gone(cli); }));
    const auto ending = std::chrono::steady_clock::now();
    // A second call with a fresh token succeeds. The daemon still holds the output open, so
    // staying under the limit shows that the wait is for the process and not for the end of its
    // output.
    EXPECT_TRUE(end_running_on("s1", "sess-bg", rt::CancelToken()));
    EXPECT_LT(std::chrono::steady_clock::now() - ending, kRunningOnEndWait);
    // The daemon survives, as only the CLI was to be ended.
    EXPECT_FALSE(process_gone(daemon));

    // A second pair, because the first CLI is gone and the quit needs one that still runs.
    const auto [daemon2, cli2] = start(2);
    ASSERT_EQ(adopted.size(), 2u);
    fx.core->quit.cancel();
    // The background process's view of the output closes; the CLI is the exit sweep's.
    char piece[256];
    // Starts at 1 to enter the loop. A read of 0 bytes is the end of the output; an error, such as
    // a passed deadline, ends the loop too and is caught by the ASSERT after it.
    Result<std::size_t> n = std::size_t{1};
    const auto deadline = rt::after(5s);
    while (n && *n > 0) n = adopted[1].out->read(piece, sizeof piece, deadline);
    ASSERT_TRUE(n) << n.error().message;
    // The quit closes the reading alone and leaves the process running.
    EXPECT_FALSE(process_gone(cli2));
    // The daemons left their CLIs' trees before anything looked: they are ended by hand.
    for (pid_t pid : {daemon, daemon2}) ::kill(pid, SIGKILL);
    // Takes whatever is still left in the CLIs' own trees, so the test leaves no process running.
    for (auto& a : adopted) a.process.kill_tree();
    EXPECT_TRUE(eventually(
        [&] { return process_gone(daemon) && process_gone(daemon2) && process_gone(cli2); }));
}

}  // namespace
}  // namespace vantrel::cli
