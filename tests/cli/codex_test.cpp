// The Codex driver: its command line and quoting, the JSON-lines reader on made transcripts,
// and whole turns against a fake CLI script (tests/fixtures/cli/fake_cli) that
// records how it was started.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/cli_recorder.hpp"
#include "cli/codex.hpp"
#include "cli/resume.hpp"
#include "core/mcp_tokens.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::cli::codex_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_env;
using testing::read_file;
using testing::read_lines;
using testing::Recorder;
namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// These are pure string checks with no process started. The expected values matter byte for byte,
// because each result is handed to the CLI as one argument of the form key=value, and the quotes
// have to arrive with it.
TEST(CodexQuoting, ConfigStringsTokenNamesAndAccountArgs) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"live", R"("live")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(c\d)", R"("c\\d")"},
        {"x\r\ny", R"("x\r\ny")"},
        {"\b\t\f", R"("\b\t\f")"},
        {std::string("a\x01z\x1f\x7f", 5), R"("a\u0001z\u001F\u007F")"},
        {"ünï", "\"ünï\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_config_string(c.in), c.out) << c.in;
    // The server name is upper-cased and its dash becomes an underscore, so that my-notes gives
    // MY_NOTES, which is valid inside a variable name.
    EXPECT_EQ(mcp_token_env_name("my-notes"), "QUORVANE_AGENT_MCP_MY_NOTES_TOKEN");
    EXPECT_EQ(mcp_token_env_name("n2"), "QUORVANE_AGENT_MCP_N2_TOKEN");
    EXPECT_EQ(codex_account_args(false), Args{});
    // An account with its own home adds exactly one -c pair. The length of 33 is 26 for the key, 1
    // for the equals sign and 6 for the quoted word, which proves that the quotes are part of the
    // argument.
    const Args home = codex_account_args(true);
    ASSERT_EQ(home.size(), 2u);
    EXPECT_EQ(home[0], "-c");
    EXPECT_EQ(home[1], R"(cli_auth_credentials_store="file")");
    EXPECT_EQ(home[1].size(), 33u);
}

// Leaves the http flag at its default, whereas stdio() has to clear it. A nullopt bearer means
// that neither a bearer_token_env_var argument nor a variable is expected for the server.
CliMcpServer http(std::string name, std::string url, std::optional<std::string> bearer) {
    CliMcpServer s;
    s.name = std::move(name);
    s.url = std::move(url);
    s.bearer = std::move(bearer);
    return s;
}

CliMcpServer stdio(std::string name, std::string command, std::vector<std::string> args) {
    CliMcpServer s;
    s.name = std::move(name);
    s.http = false;
    s.command = std::move(command);
    s.args = std::move(args);
    return s;
}

// Compares whole argument vectors, so a change in the order of options fails here as surely as a
// missing one. The same input is used first as a new thread and then as a resumed one, which shows
// what moves between the two.
TEST(CodexArgs, NewThreadResumedThreadAndAsk) {
    CodexArgsInput in;
    in.has_home = true;
    in.images = {"/i/a.png", "/i/b.png"};
    in.permission_mode = "auto";
    in.workdir = "/w";
    in.model = "gpt-x";
    // Each entry takes a different path: agent gets the run's local token variable and a tool
    // timeout, quorvane has a token variable of its own, notes is a stdio server with awkward
    // arguments, and web has no token.
    in.servers = {http("agent", "http://127.0.0.1:7/mcp", "run-token"),
                  http("quorvane", "https://q/mcp", "cloud-token"),
                  stdio("notes", "srv", {R"(a"b)", R"(c\d)", "x\ny"}),
                  http("web", "https://w/mcp", std::nullopt)};
    // The servers keep the order of the input. The args value is a raw literal, so its \n is a
    // backslash and a letter: the real newline in the input has to come out escaped.
    const Args servers = {
        "-c", R"(mcp_servers.agent.url="http://127.0.0.1:7/mcp")",
        "-c", R"(mcp_servers.agent.bearer_token_env_var="QUORVANE_AGENT_LOCAL_MCP_TOKEN")",
        "-c", "mcp_servers.agent.tool_timeout_sec=900",
        "-c", R"(mcp_servers.agent.default_tools_approval_mode="approve")",
        "-c", R"(mcp_servers.quorvane.url="https://q/mcp")",
        "-c", R"(mcp_servers.quorvane.bearer_token_env_var="QUORVANE_AGENT_QUORVANE_MCP_TOKEN")",
        "-c", R"(mcp_servers.quorvane.default_tools_approval_mode="approve")",
        "-c", R"(mcp_servers.notes.command="srv")",
        "-c", R"(mcp_servers.notes.args=["a\"b", "c\\d", "x\ny"])",
        "-c", R"(mcp_servers.notes.default_tools_approval_mode="approve")",
        "-c", R"(mcp_servers.web.url="https://w/mcp")",
        "-c", R"(mcp_servers.web.default_tools_approval_mode="approve")"};
    // In a new thread the images follow exec directly, each joined to its option with an equals
    // sign. The server settings come after the web search setting, and the closing dash, which
    // stands for a prompt read from stdin, is last.
    Args fresh = {"-c", R"(cli_auth_credentials_store="file")", "exec", "--image=/i/a.png",
                  "--image=/i/b.png", "--json", "--skip-git-repo-check", "--sandbox",
                  "workspace-write", "-C", "/w", "-m", "gpt-x", "-c", R"(web_search="live")"};
    fresh.insert(fresh.end(), servers.begin(), servers.end());
    fresh.push_back("-");
    EXPECT_EQ(codex_args(in), fresh);
    // The notes server carries a real newline, so this loop would catch it unescaped. Both token
    // values end in lower-case "token", and quoting one would put a quote right behind it; the
    // variable names end in upper-case TOKEN and do not match.
    for (const auto& a : codex_args(in)) {
        EXPECT_EQ(a.find('\n'), std::string::npos) << a;
        EXPECT_EQ(a.find("token\""), std::string::npos) << a;  // names, never values
    }

    // The CLI takes no option after the id of the thread it resumes.
    in.resume = "th-1";
    Args resumed = {"-c", R"(cli_auth_credentials_store="file")", "exec", "--json",
                    "--skip-git-repo-check", "--sandbox", "workspace-write", "-C", "/w", "-m",
                    "gpt-x", "-c", R"(web_search="live")"};
    resumed.insert(resumed.end(), servers.begin(), servers.end());
    // The images move from behind exec to behind the thread id here, and the dash stays last.
    resumed.insert(resumed.end(), {"resume", "th-1", "--image=/i/a.png", "--image=/i/b.png", "-"});
    EXPECT_EQ(codex_args(in), resumed);

    // "ask": read-only, and a user server's calls are left to the CLI's own approval.
    CodexArgsInput ask;
    // Apart from the mode, this input shows what is left out: with no home, images or working
    // directory their options vanish, and an empty resume id or model counts as not given instead
    // of producing an empty argument.
    ask.permission_mode = "ask";
    ask.resume = "";
    ask.model = "";
    // The agent server keeps its approve line even in this mode, while the user's server n gets
    // none. Its empty command and argument list are still written out, as "" and [].
    ask.servers = {http("agent", "http://127.0.0.1:7/mcp", "t"), stdio("n", "", {})};
    EXPECT_EQ(codex_args(ask),
              (Args{"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "-c",
                    R"(web_search="live")", "-c", R"(mcp_servers.agent.url="http://127.0.0.1:7/mcp")",
                    "-c",
                    R"(mcp_servers.agent.bearer_token_env_var="QUORVANE_AGENT_LOCAL_MCP_TOKEN")",
                    "-c", "mcp_servers.agent.tool_timeout_sec=900", "-c",
                    R"(mcp_servers.agent.default_tools_approval_mode="approve")", "-c",
                    R"(mcp_servers.n.command="")", "-c", "mcp_servers.n.args=[]", "-"}));

    // The counterpart of the bearer_token_env_var arguments: the values travel as environment
    // pairs, in the order of the servers. notes and web have no bearer and so add no pair.
    EXPECT_EQ(codex_token_env(in.servers),
              (std::vector<std::pair<std::string, std::string>>{
                  {"QUORVANE_AGENT_LOCAL_MCP_TOKEN", "run-token"},
                  {"QUORVANE_AGENT_QUORVANE_MCP_TOKEN", "cloud-token"}}));
    // The context goes in front of the prompt between its own tags. A context of white space alone
    // is treated like a missing one, so the CLI then gets the bare prompt.
    EXPECT_EQ(codex_input("sys", "hi"), "<context>\nsys\n</context>\n\nhi");
    EXPECT_EQ(codex_input(" \n\t", "hi"), "hi");
    EXPECT_EQ(codex_input(std::nullopt, "hi"), "hi");
}

// What one replayed transcript leaves behind. The outcome starts as an error, so a result that
// finish_codex_run never replaced cannot pass for a success.
struct Played {
    CodexRunState state;
    Recorder rec;
    Result<CliOutcome> outcome = fail(AppError::internal("not played"));
};

// Runs the reader as the driver would, but from a string: each line goes to handle_codex_line,
// which collects in the state, and finish_codex_run then judges the collected state together with
// the error text.
Played play(const std::string& transcript, std::string_view error_text = "",
            std::optional<std::string> resume = std::nullopt) {
    Played p;
    // A resumed run knows its thread before the first line arrives, so the id is put in the state
    // up front. A thread.started line may still set it.
    p.state.thread_id = std::move(resume);
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);) handle_codex_line(p.state, line, p.rec);
    p.outcome = finish_codex_run(p.state, error_text);
    return p;
}

// One transcript with a sample of many item types, checked through the final text, the recorded
// tool rows and the live events.
TEST(CodexReader, ItemsTextUsageAndThread) {
    // The first line is not JSON and has to be skipped without ending the turn. The completed item
    // of type error is a warning: it neither fails the turn nor leaves a tool row.
    auto p = play(R"(warning: not json
{"type":"thread.started","thread_id":"th-9"}
{"type":"turn.started"}
{"type":"item.started","item":{"id":"r0","type":"reasoning","text":"hm"}}
{"type":"item.completed","item":{"id":"w0","type":"error","message":"model fell back"}}
{"type":"item.started","item":{"id":"c1","type":"command_execution","command":"ls","status":"in_progress"}}
{"type":"item.completed","item":{"id":"c1","type":"command_execution","command":"ls","aggregated_output":"a\nb\n","exit_code":0,"status":"completed"}}
{"type":"item.completed","item":{"id":"c2","type":"command_execution","command":"false","aggregated_output":"","exit_code":1,"status":"completed"}}
{"type":"item.completed","item":{"id":"c3","type":"command_execution","command":"x","exit_code":2.0,"status":"completed"}}
{"type":"item.completed","item":{"id":"m1","type":"mcp_tool_call","server":"agent","tool":"echo","result":{"content":[{"type":"text","text":"echo: hi"}]},"status":"completed"}}
{"type":"item.completed","item":{"id":"m2","type":"mcp_tool_call","server":"agent","tool":"echo","result":null,"error":{"message":"tool call cancelled"},"status":"failed"}}
{"type":"item.completed","item":{"id":"f1","type":"file_change","changes":[{"path":"/a"},7,{"kind":"x"},{"path":"/b"}],"status":"completed"}}
{"type":"item.completed","item":{"id":"s1","type":"web_search","query":"weather"}}
{"type":"item.completed","item":{"id":"n1"}}
{"type":"item.completed","item":{"id":"a1","type":"agent_message","text":"First."}}
{"type":"item.completed","item":{"id":"a2","type":"agent_message","text":"  \n"}}
{"type":"item.completed","item":{"id":"a3","type":"agent_message","text":"Second."}}
{"type":"item.completed","item":{"id":"t1","type":"todo_list","items":[]}}
{"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":4,"output_tokens":5,"reasoning_output_tokens":2}}
)");
    ASSERT_TRUE(p.outcome) << p.outcome.error().message;
    // The last message that is not blank wins. The order is "First.", a blank one, "Second.", so
    // the blank one neither replaces the text nor shows up among the text events below.
    EXPECT_EQ(p.outcome->text, "Second.");
    EXPECT_EQ(p.outcome->external_id, "th-9");

    std::vector<std::string> contents;
    for (const auto& [content, payload] : p.rec.tools) contents.push_back(content);
    EXPECT_EQ(contents,
              (std::vector<std::string>{"command_execution: ls", "command_execution: false",
                                        "command_execution: x", "mcp_tool_call: agent.echo",
                                        "mcp_tool_call: agent.echo", "file_change: /a, /b",
                                        "web_search: weather", "item: "}));
    // Uses at(), so a missing row throws and fails the test instead of reading past the end.
    auto tool = [&](std::size_t i) { return p.rec.tools.at(i).second["cliTool"]; };
    EXPECT_EQ(tool(0), (json{{"name", "command_execution"},
                             {"summary", "ls"},
                             {"output", "a\nb\n"},
                             {"isError", false}}));
    // The second command has the status "completed" but exit code 1, so the exit code decides here
    // and not the status.
    EXPECT_TRUE(tool(1)["isError"]);
    EXPECT_FALSE(tool(2)["isError"]);  // an exit code written as a fraction
    // The result object is kept as compact JSON. The JSON library sorts object keys, hence text
    // stands before type although the transcript has them the other way round.
    EXPECT_EQ(tool(3)["output"], R"({"content":[{"text":"echo: hi","type":"text"}]})");
    // With a null result, the error's message takes its place as the output.
    EXPECT_EQ(tool(4)["output"], "tool call cancelled");
    EXPECT_TRUE(tool(4)["isError"]);

    // Only c1 has both a start and an end in the transcript. The other tool items arrive already
    // completed and produce an end event alone, so there is one toolStart against eight toolEnd
    // events.
    EXPECT_EQ(p.rec.of("toolStart"), (std::vector<json>{{{"type", "toolStart"},
                                                         {"id", "c1"},
                                                         {"name", "command_execution"},
                                                         {"summary", "ls"}}}));
    EXPECT_EQ(p.rec.of("toolEnd").size(), 8u);
    EXPECT_EQ(p.rec.of("text"), (std::vector<json>{{{"type", "text"}, {"text", "First."}},
                                                   {{"type", "text"}, {"text", "Second."}}}));
    // Reasoning tokens are added to the output, 5 + 2 = 7, while the 4 cached tokens are not added
    // to the input of 10. The two cost fields are sent as null because the transcript gives no
    // figures for them.
    EXPECT_EQ(p.rec.of("usage"), (std::vector<json>{{{"type", "usage"},
                                                     {"inputTokens", 10},
                                                     {"outputTokens", 7},
                                                     {"credits", nullptr},
                                                     {"costUsd", nullptr}}}));
}

// Each case is a short transcript plus the text left on the error stream, and states either a
// success or the exact code and message of the failure.
TEST(CodexReader, HowATurnEnds) {
    const struct Case {
        const char* name;
        std::string transcript;
        std::string error_text;
        std::optional<std::string> resume;
        // An engaged but empty text is still a success: a turn may complete without saying
        // anything. The reconnecting case depends on this, since an error event followed by
        // turn.completed must not fail the turn.
        std::optional<std::string> text;  // success, else the code and message
        // The code is picked from the message text: a usage limit gives CLI_LIMIT, while a 401 or
        // "Not logged in" gives CODEX_AUTH. The error stream is consulted when no failure event
        // came, and is trimmed first. An empty failure message leads to the general no-finish text
        // and not to the error stream.
        const char* code;
        const char* message;
    } cases[] = {
        {"failed turn", R"({"type":"turn.failed","error":{"message":"stream disconnected"}})",
         "", {}, {}, "CLI_FAILED", "stream disconnected"},
        {"failed turn without message", R"({"type":"turn.failed"})", "", {}, {}, "CLI_FAILED",
         "Codex failed"},
        {"error then completed",
         R"({"type":"error","message":"Reconnecting... 1/5"})"
         "\n"
         R"({"type":"turn.completed","usage":{}})",
         "", {}, "", "", ""},
        {"usage limit", R"({"type":"error","message":"You've hit your usage limit."})", "", {},
         {}, "CLI_LIMIT", "You've hit your usage limit."},
        {"sign-in", R"({"type":"turn.failed","error":{"message":"401 Unauthorized"}})", "", {},
         {}, "CODEX_AUTH", "401 Unauthorized"},
        {"no turn event, not logged in", "", "  Error: Not logged in\n", {}, {}, "CODEX_AUTH",
         "Error: Not logged in"},
        {"no turn event, nothing said", "", "", {}, {}, "CLI_FAILED", kCodexNoFinish},
        {"an empty failure message", R"({"type":"error","message":""})", "stderr text", {}, {},
         "CLI_FAILED", kCodexNoFinish},
        {"resumed without thread.started", R"({"type":"turn.completed"})", "", "th-1", "", "",
         ""},
    };
    for (const auto& c : cases) {
        auto p = play(c.transcript, c.error_text, c.resume);
        if (c.text) {
            ASSERT_TRUE(p.outcome) << c.name << ": " << p.outcome.error().message;
            EXPECT_EQ(p.outcome->text, *c.text) << c.name;
            // The id expected is the one the run began with, as none of the successful transcripts
            // has a thread.started line: nullopt for the reconnecting case, th-1 for the resumed
            // one.
            EXPECT_EQ(p.outcome->external_id, c.resume) << c.name;
            continue;
        }
        ASSERT_FALSE(p.outcome) << c.name;
        EXPECT_EQ(p.outcome.error().code, c.code) << c.name;
        EXPECT_EQ(p.outcome.error().message, c.message) << c.name;
        // The status stays 502 for limit and sign-in failures too, so callers have to tell them
        // apart by the code.
        EXPECT_EQ(p.outcome.error().status, 502) << c.name;
    }
}

const fs::path kFake = fs::path(VANTREL_FIXTURES) / "cli/fake_cli";

// Runs whole turns through the engine with the script in place of the CLI. The script reads its
// transcripts from the directory in FAKE_CLI_DIR and leaves its records there, under file names
// that begin with the number of the start.
class CodexDriver : public ::testing::Test {
  protected:
    // Has to stay the first member: the two paths below are built from its directory, and members
    // are initialised in the order of their declaration.
    test_support::RunFixture fx;
    fs::path rec = fx.dir / "fake";
    fs::path work = fx.dir / "work";
    model::TurnRequest req;

    void SetUp() override {
        fs::create_directories(rec);
        fs::create_directories(work);
        ::setenv("FAKE_CLI_DIR", rec.c_str(), 1);
        core::use_memory_secret_store();
        store::Session s;
        s.id = "s1";
        s.engine = "codex";
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        fx.core->workspace = fx.dir / "workspace";
        req.core = fx.core;
        req.session = s;
        // Set after the session was stored, so the working directory is in the request and not in
        // the stored row.
        req.session.workdir = work.string();
        req.context.session_id = "s1";
        req.context.workdir = work;
        // This mode has to lead to the workspace-write sandbox, as the first test checks on the
        // recorded command line.
        req.context.permission_mode = "acceptEdits";
        req.agent.id = "a1";
        req.settings.codex_path = kFake.string();
        req.settings.soul = "SOUL-MARKER";
        req.settings.cli_accounts = {{"default", "codex", "", true}};
    }
    void TearDown() override {
        ::unsetenv("FAKE_CLI_DIR");
        // These marks are kept by engine and account name, outside the fixture. Left in place, the
        // 401 of one test would make a later test pass over the default account.
        core::clear_cli_limit_mark("codex", "default");
        core::clear_cli_auth_failure("codex", "default");
    }
    // Writes what the nth start of the script prints. The number counts starts and not turns: one
    // send() that retries or changes account uses up two files. Lines that begin with #! are
    // directives to the script, such as an exit code, text for the error stream or a hang.
    void play(int n, const std::string& text) {
        std::ofstream(rec / (std::to_string(n) + ".jsonl")) << text;
    }
    // Plays the part of the application around one turn: stores the user's message, loads the
    // thread id saved by the turn before, runs the engine and tags the new rows.
    Result<std::string> send(const std::string& prompt) {
        EXPECT_TRUE(store::insert_message(*fx.core, "s1", "user", prompt, std::nullopt));
        req.prompt = prompt;
        {
            // The lock ends with this block. The turn stores its own rows in the same database, so
            // the lock must not be held while it runs.
            auto guard = fx.core->lock_db();
            req.session.external_id = *load_engine_external_id(**guard, "s1", "a1", "codex");
        }
        // A new engine is made for each turn, so whatever the second turn knows of the first has
        // to come from the database.
        auto r = make_cli_engines()->run_turn(req);
        // What the run entry does after every turn: the turn's rows are the agent's.
        fx.query([](SQLite::Database& db) {
            return db.exec(
                "UPDATE messages SET agent_id = 'a1' WHERE role != 'user' AND agent_id IS NULL");
        });
        return r;
    }
    // Reads the id of the default account, whose key is the bare engine name. Other accounts use a
    // key such as codex@work1 and are not seen here.
    std::optional<std::string> stored_id() {
        auto guard = fx.core->lock_db();
        return *load_engine_external_id(**guard, "s1", "a1", "codex");
    }
};

TEST_F(CodexDriver, AConversationOfTwoTurns) {
    play(1, R"({"type":"thread.started","thread_id":"th-1"}
{"type":"item.completed","item":{"id":"w","type":"error","message":"a warning"}}
{"type":"item.started","item":{"id":"c1","type":"command_execution","command":"ls"}}
{"type":"item.completed","item":{"id":"c1","type":"command_execution","command":"ls","aggregated_output":"x\n","exit_code":0,"status":"completed"}}
{"type":"item.completed","item":{"id":"a","type":"agent_message","text":"Listed."}}
{"type":"turn.completed","usage":{"input_tokens":3,"output_tokens":1}}
)");
    // This transcript has no thread.started, so the id stored by the first turn has to survive the
    // second.
    play(2, R"({"type":"item.completed","item":{"id":"a","type":"agent_message","text":"Again."}}
{"type":"turn.completed","usage":{}}
)");
    auto first = send("hello");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, "Listed.");
    const auto argv = read_lines(rec / "1.argv");
    // Guards the iterator arithmetic below, which would be undefined on a shorter list.
    ASSERT_GE(argv.size(), 9u);
    // Only the first nine arguments are compared, since server settings may follow them. There is
    // no credentials setting in front of exec, because the default account has no home of its own.
    EXPECT_EQ((Args(argv.begin(), argv.begin() + 9)),
              (Args{"exec", "--json", "--skip-git-repo-check", "--sandbox", "workspace-write", "-C",
                    work.string(), "-c", R"(web_search="live")"}));
    EXPECT_EQ(argv.back(), "-");
    const std::string input = read_file(rec / "1.stdin");
    EXPECT_TRUE(input.starts_with("<context>\n")) << input;
    EXPECT_NE(input.find("SOUL-MARKER"), std::string::npos);
    EXPECT_TRUE(input.ends_with("\n</context>\n\nhello")) << input;

    auto rows = *store::load_session_messages(*fx.core, "s1");
    ASSERT_EQ(rows.size(), 3u);  // the warning leaves no row
    EXPECT_EQ(rows[1].role, "tool");
    EXPECT_EQ(rows[1].content, "command_execution: ls");
    EXPECT_EQ(rows[1].payload->get()["cliTool"]["output"], "x\n");
    EXPECT_EQ(rows[2].role, "assistant");
    EXPECT_EQ(rows[2].content, "Listed.");
    EXPECT_EQ(stored_id(), "th-1");

    auto second = send("again");
    ASSERT_TRUE(second) << second.error().message;
    const auto argv2 = read_lines(rec / "2.argv");
    ASSERT_GE(argv2.size(), 3u);
    EXPECT_EQ((Args(argv2.end() - 3, argv2.end())), (Args{"resume", "th-1", "-"}));
    // The whole input is the prompt: a resumed thread already holds the context, so neither the
    // tags nor the soul text are sent again.
    EXPECT_EQ(read_file(rec / "2.stdin"), "again");
    EXPECT_EQ(stored_id(), "th-1");
}

TEST_F(CodexDriver, ServersReachTheCliByNameTheirTokensOnlyByVariable) {
    // The token of a user's server is looked up by name under this prefix. It belongs to web, the
    // one http server that is switched on.
    ASSERT_TRUE(core::set_secret("mcp-token:web", "web-secret"));
    // The port must show up in the agent server's address. The token is the application's own, and
    // the run must be given a different one.
    fx.core->local_mcp.set(core::LocalMcpEndpoint{"server-own-token", 4321});
    core::McpServerConfig notes;
    notes.name = "notes";
    notes.kind = "stdio";
    notes.command = "notes-server";
    notes.args = {R"(a"b)", R"(c\d)", "x\ny"};
    notes.enabled = true;
    core::McpServerConfig web;
    web.name = "web";
    web.kind = "http";
    web.url = "https://example.test/mcp";
    web.enabled = true;
    // A copy of web that differs in its name and in being switched off, so nothing but the flag
    // can keep it out.
    core::McpServerConfig off = web;
    off.name = "off";
    off.enabled = false;
    req.settings.mcp_servers = {notes, web, off};
    play(1, R"({"type":"turn.completed"})");
    auto r = send("hello");
    ASSERT_TRUE(r) << r.error().message;

    const auto argv = read_lines(rec / "1.argv");
    // The raw text serves for substring searches over the whole command line, the split list for
    // comparing a whole argument. The escaped newline in the notes arguments is what keeps that
    // argument on one line of the record.
    const std::string joined = read_file(rec / "1.argv");
    EXPECT_NE(std::find(argv.begin(), argv.end(), R"(mcp_servers.notes.args=["a\"b", "c\\d", "x\ny"])"),
              argv.end())
        << joined;
    EXPECT_EQ(joined.find("off"), std::string::npos);
    EXPECT_EQ(joined.find("web-secret"), std::string::npos);
    EXPECT_NE(joined.find(R"(mcp_servers.web.bearer_token_env_var="QUORVANE_AGENT_MCP_WEB_TOKEN")"),
              std::string::npos);
    EXPECT_NE(joined.find(R"(mcp_servers.agent.url="http://127.0.0.1:4321/mcp")"),
              std::string::npos);
    auto env = read_env(rec / "1.env");
    EXPECT_EQ(env["QUORVANE_AGENT_MCP_WEB_TOKEN"], "web-secret");
    // Must come before the lookup, because operator[] would insert an empty token, and an empty
    // string is found in any text.
    ASSERT_TRUE(env.contains("QUORVANE_AGENT_LOCAL_MCP_TOKEN"));
    const std::string run_token = env["QUORVANE_AGENT_LOCAL_MCP_TOKEN"];
    EXPECT_NE(run_token, "server-own-token");
    EXPECT_EQ(joined.find(run_token), std::string::npos);
    EXPECT_FALSE(core::find_run_mcp_token(run_token));  // gone with the attempt
    EXPECT_FALSE(env.contains("QUORVANE_AGENT_QUORVANE_MCP_TOKEN"));
}

TEST_F(CodexDriver, AccountHomeAndALostThread) {
    ::setenv("OPENAI_API_KEY", "sk-app", 1);
    fs::create_directories(fx.dir / "cli-accounts/codex/work1");
    req.settings.cli_accounts = {{"work1", "codex", "Work", true}};
    {
        auto guard = fx.core->lock_db();
        // Saved under the account's own key, while send() asks for the plain one. That the first
        // start still resumes th-gone shows that the engine looks the id up by account.
        ASSERT_TRUE(save_engine_external_id(**guard, "s1", "a1", "codex@work1", "th-gone"));
    }
    ASSERT_TRUE(store::insert_message(*fx.core, "s1", "user", "earlier", std::nullopt));
    // The first start fails the way the CLI does for a thread it no longer has: a message on the
    // error stream, exit code 1 and no event at all. That has to lead to a second start within the
    // same turn.
    play(1, "#!stderr Error: thread/resume: no rollout found for thread id th-gone\n#!exit 1\n");
    play(2, R"({"type":"thread.started","thread_id":"th-new"}
{"type":"turn.completed"})");
    auto r = send("now");
    ::unsetenv("OPENAI_API_KEY");
    ASSERT_TRUE(r) << r.error().message;
    const auto argv1 = read_lines(rec / "1.argv");
    EXPECT_EQ((Args(argv1.begin(), argv1.begin() + 3)),
              (Args{"-c", R"(cli_auth_credentials_store="file")", "exec"}));
    // The id stands just before the closing dash.
    EXPECT_EQ(argv1[argv1.size() - 2], "th-gone");
    auto env = read_env(rec / "1.env");
    EXPECT_EQ(env["CODEX_HOME"], (fx.dir / "cli-accounts/codex/work1").string());
    // The key set in this process must not be inherited by the CLI, which is to use the account's
    // own sign-in from CODEX_HOME.
    EXPECT_FALSE(env.contains("OPENAI_API_KEY"));
    // The second start is a new thread with the whole conversation.
    const auto argv2 = read_lines(rec / "2.argv");
    EXPECT_EQ(std::find(argv2.begin(), argv2.end(), "resume"), argv2.end());
    const std::string input = read_file(rec / "2.stdin");
    EXPECT_NE(input.find("Conversation so far (for context):"), std::string::npos) << input;
    EXPECT_NE(input.find("earlier"), std::string::npos);
    // The new thread's id has replaced the lost one under the same key, so the next turn resumes
    // th-new.
    auto guard = fx.core->lock_db();
    EXPECT_EQ(*load_engine_external_id(**guard, "s1", "a1", "codex@work1"), "th-new");
}

TEST_F(CodexDriver, AuthFailureFallsBackAndStopEndsTheTree) {
    fs::create_directories(fx.dir / "cli-accounts/codex/work1");
    req.settings.cli_accounts = {{"default", "codex", "", true}, {"work1", "codex", "Work", true}};
    // The raw string needs the delimiter j, since the message has a closing parenthesis right
    // before a quote, which would end a plain raw literal.
    play(1, R"j({"type":"error","message":"Reconnecting... 5/5 (unexpected status 401 Unauthorized)"}
{"type":"turn.failed","error":{"message":"unexpected status 401 Unauthorized"}})j");
    play(2, R"({"type":"item.completed","item":{"id":"a","type":"agent_message","text":"From work."}}
{"type":"turn.completed"})");
    auto r = send("hello");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "From work.");
    // The failed account is marked for a while, which lets later turns pass over it without
    // another failed start.
    EXPECT_TRUE(core::read_cli_marks("codex", "default").auth_until);
    auto rows = *store::load_session_messages(*fx.core, "s1");
    // The user's message, the notice of the change of account and the answer. The default account
    // has an empty label and appears as "Default" in the notice.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].content,
              "Codex account \"Default\" is not signed in; continuing with \"Work\"");

    // The third start in this test, after the two of the fallback. It opens a command and then
    // hangs, so the turn can end by cancelling alone.
    play(3, R"({"type":"item.started","item":{"id":"c","type":"command_execution","command":"sleep"}}
#!hang)");
    req.settings.cli_accounts = {{"default", "codex", "", true}};
    // Without this the mark from the first half would still hold, and the one account left would
    // not be tried.
    core::clear_cli_auth_failure("codex", "default");
    auto running = std::async(std::launch::async, [&] { return send("wait"); });
    // A future from std::async waits for its thread when destroyed. Declared after it, this object
    // is destroyed first, so an assertion that returns early still cancels the turn and the test
    // does not hang.
    struct StopOnExit {
        rt::CancelToken token;
        ~StopOnExit() { token.cancel(); }
    } stop_on_exit{req.context.cancel};
    ASSERT_TRUE(vantrel::testing::eventually([&] { return fs::exists(rec / "3.pids"); }, 20s));
    std::istringstream pids(read_file(rec / "3.pids"));
    pid_t grandchild = 0, fake = 0;
    // The script writes the id of its child first and its own second.
    pids >> grandchild >> fake;
    req.context.cancel.cancel();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    auto stopped = running.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, "CANCELLED");
    EXPECT_EQ(stopped.error().status, 499);
    // Both processes have to go: ending just the direct child would leave the command it had
    // started running on.
    EXPECT_TRUE(vantrel::testing::eventually([&] {
        return !vantrel::testing::process_alive(grandchild) &&
               !vantrel::testing::process_alive(fake);
    }, 5s));
}

TEST_F(CodexDriver, NotInstalled) {
    req.settings.codex_path = (fx.dir / "missing").string();
    // The check for readiness gives a short reason, while a turn that is run anyway fails with the
    // longer message and status 424, unlike the 502 of a CLI that started and failed.
    EXPECT_EQ(make_cli_engines()->unready_reason("codex", req.settings), "Codex is not installed");
    auto r = send("hello");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CODEX_NOT_INSTALLED");
    EXPECT_EQ(r.error().message, kCodexNotInstalled);
    EXPECT_EQ(r.error().status, 424);
    req.settings.codex_path = kFake.string();
    EXPECT_EQ(make_cli_engines()->unready_reason("codex", req.settings), std::nullopt);
}

}  // namespace
}  // namespace vantrel::cli::codex_test
