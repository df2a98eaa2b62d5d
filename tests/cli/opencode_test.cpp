// The OpenCode driver: version numbers, the configuration document and command line, the
// event reader on made transcripts, and whole turns against a fake CLI script
// (tests/fixtures/cli/fake_cli) that records how it was started.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/cli_recorder.hpp"
#include "cli/opencode.hpp"
#include "cli/resume.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"

namespace vantrel::cli::opencode_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_env;
using testing::read_file;
using testing::read_lines;
using testing::Recorder;
namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// An empty result means that no usable number was found, which is different from 0, the major of
// "0.15.31". Repeated v letters are skipped ("vv3" gives 3) and no dot is needed, but "1-beta" is
// refused because its number runs into other text. 4294967296 is one more than a 32-bit unsigned
// value can hold, so it yields nothing instead of wrapping to 0. The no-break space in the last
// row separates words just as a plain space does.
TEST(OpenCodeVersion, MajorOfTheFirstNumber) {
    const struct {
        std::string text;
        std::optional<std::uint32_t> major;
    } cases[] = {
        {"opencode v2.2.5", 2}, {"1.4.2", 1},       {"0.15.31\n", 0},   {"1-beta", std::nullopt},
        {"v2.0.0", 2},          {"vv3", 3},          {"", std::nullopt}, {"opencode dev", std::nullopt},
        {"beta 12.1", 12},      {"4294967296.1", std::nullopt},          {"x\u00a07.0", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version_major(c.text), c.major) << c.text;
}

// Fills only the members every case needs. The url, command and args stay at their defaults unless
// the caller sets them, which is how the config test gets its incomplete servers.
core::McpServerConfig server(std::string name, std::string kind, bool enabled = true) {
    core::McpServerConfig s;
    s.name = std::move(name);
    s.kind = std::move(kind);
    s.enabled = enabled;
    return s;
}

// The whole document is compared as text, so key order and spacing count as well. Servers come out
// sorted by name, not in the order given, and the disabled "off" entry is dropped. The local port
// produces the "agent" entry and the cloud address the "quorvane" entry. An incomplete server is
// still written: "bare" gets an empty url and "nocmd" a command list holding one empty string.
TEST(OpenCodeConfig, ServersPermissionsAndNoToken) {
    auto web = server("web", "http");
    web.url = "https://w/mcp";
    auto bare = server("bare", "http");  // no url, no token
    auto notes = server("notes", "stdio");
    notes.command = "srv";
    notes.args = {"-v", "x y"};
    auto nocmd = server("nocmd", "stdio");
    OpencodeConfigInput in;
    in.permission_mode = "acceptEdits";
    in.instructions_file = "/run/id-system.md";
    in.local_port = 4321;
    in.cloud_url = "https://q/mcp";
    in.servers = {web, bare, notes, nocmd, server("off", "http", false)};
    // The builder can only ask whether a secret exists, never read its value. The answer is yes
    // for web alone, so web gets an Authorization header, which names an environment variable,
    // while bare gets none.
    in.has_secret = [](std::string_view name) { return name == "mcp-token:web"; };
    EXPECT_EQ(
        build_opencode_config(in),
        R"({"instructions":["/run/id-system.md"],"mcp":{)"
        R"("agent":{"headers":{"Authorization":"Bearer {env:QUORVANE_AGENT_LOCAL_MCP_TOKEN}"},"oauth":false,"timeout":900000,"type":"remote","url":"http://127.0.0.1:4321/mcp"},)"
        R"("bare":{"oauth":false,"type":"remote","url":""},)"
        R"("nocmd":{"command":[""],"type":"local"},)"
        R"("notes":{"command":["srv","-v","x y"],"type":"local"},)"
        R"("quorvane":{"headers":{"Authorization":"Bearer {env:QUORVANE_AGENT_QUORVANE_MCP_TOKEN}"},"oauth":false,"timeout":900000,"type":"remote","url":"https://q/mcp"},)"
        R"("web":{"headers":{"Authorization":"Bearer {env:QUORVANE_AGENT_MCP_WEB_TOKEN}"},"oauth":false,"type":"remote","url":"https://w/mcp"}},)"
        R"("permission":{"bash":"allow","edit":"allow","external_directory":"ask"}})");

    // Mode names are matched exactly. "Auto" with a capital is not "auto": it gets the same
    // permissions as "acceptEdits" above, so directories outside the project still need a
    // question.
    const struct {
        const char* mode;
        const char* permission;
    } modes[] = {
        {"ask", R"({"bash":"ask","edit":"ask","external_directory":"ask"})"},
        {"auto", R"({"bash":"allow","edit":"allow","external_directory":"allow"})"},
        {"Auto", R"({"bash":"allow","edit":"allow","external_directory":"ask"})"},
    };
    for (const auto& m : modes) {
        // With no port, cloud address or servers, the "mcp" member is still written, as an empty
        // object.
        OpencodeConfigInput bare_in;
        bare_in.permission_mode = m.mode;
        bare_in.instructions_file = "f";
        EXPECT_EQ(build_opencode_config(bare_in),
                  std::string(R"({"instructions":["f"],"mcp":{},"permission":)") + m.permission +
                      "}")
            << m.mode;
    }
}

// The mode adds a flag only for "auto"; "acceptEdits" and "ask" leave no trace on the command
// line, since their permissions travel in the configuration document.
TEST(OpenCodeArgs, OptionsInOrder) {
    EXPECT_EQ(opencode_run_args(std::nullopt, std::nullopt, "acceptEdits", true, {}),
              (Args{"run", "--format", "json", "--standalone"}));
    // An empty session id or model counts as absent. Otherwise the command line would carry -s or
    // -m followed by an empty value.
    EXPECT_EQ(opencode_run_args("", "", "ask", false, {}), (Args{"run", "--format", "json"}));
    // Each attachment gets an -f of its own, in the order given.
    EXPECT_EQ(opencode_run_args("ses_1", "stub/m", "auto", true, {"/a.png", "/b.png"}),
              (Args{"run", "--format", "json", "--standalone", "-s", "ses_1", "-m", "stub/m",
                    "--auto", "-f", "/a.png", "-f", "/b.png"}));
}

// What one made transcript leaves behind: the reader's state, the events it sent out and the
// result of the turn.
struct Played {
    OpencodeRunState state;
    Recorder rec;
    // Starts as an error, so an outcome that was never assigned cannot pass for a success.
    Result<CliOutcome> outcome = fail(AppError::internal("not played"));
};

// Runs the reader as a turn would, without a process: every line goes through the same state
// object, and the finish step then judges what has gathered there, so it has to come last. The
// session argument stands for an id known from an earlier turn. An empty transcript makes no line
// calls at all and tests the finish step alone.
Played play(const std::string& transcript, std::string_view error_text = "", bool clean = true,
            std::optional<std::string> session = std::nullopt) {
    Played p;
    p.state.external_id = std::move(session);
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);) handle_opencode_line(p.state, line, p.rec);
    p.outcome = finish_opencode_run(p.state, error_text, clean, p.rec);
    return p;
}

// The line that is not JSON is skipped without failing the turn. The four tool events differ in
// which members they have, so that each fallback for id, name, summary and output is used at least
// once.
TEST(OpenCodeReader, TextToolsUsageAndSession) {
    auto p = play(R"(not json
{"type":"step_start","sessionID":"ses_1","part":{"type":"step-start"}}
{"type":"text","sessionID":"ses_1","part":{"type":"text","text":"Let me look."}}
{"type":"text","sessionID":"","part":{"type":"text","text":" \n "}}
{"type":"tool_use","sessionID":"ses_2","part":{"tool":"bash","callID":"c1","state":{"status":"completed","input":{"description":"d","command":"ls"},"output":"a\n","metadata":{"exit":0}}}}
{"type":"tool_use","part":{"tool":"bash","id":"p2","state":{"status":"completed","input":{},"title":"Run it","output":"","metadata":{"exit":2}}}}
{"type":"tool_use","part":{"tool":"edit","state":{"status":"error","input":{"filePath":"/x"},"output":null,"error":"denied","metadata":{"exit":0}}}}
{"type":"tool_use","part":{"state":{"status":"completed","metadata":{"metadata":{"exit":1.0}},"error":"ignored?"}}}
{"type":"step_finish","part":{"tokens":{"input":10,"output":7,"reasoning":3,"cache":{"read":5,"write":2}},"cost":0.25}}
{"type":"text","part":{"type":"text","text":"One."}}
{"type":"text","part":{"type":"text","text":"Two."}}
{"type":"step_finish","part":{"tokens":{"input":10,"output":7,"reasoning":3,"cache":{"read":5,"write":2}},"cost":-0.05}}
)");
    ASSERT_TRUE(p.outcome) << p.outcome.error().message;
    // A tool event discards the text gathered so far, so "Let me look." was shown as an event but
    // is not part of the answer. The texts after the last tool are joined with a blank line.
    EXPECT_EQ(p.outcome->text, "One.\n\nTwo.");
    // The latest id wins, so ses_2 replaces ses_1. The empty sessionID in between did not erase
    // what was known.
    EXPECT_EQ(p.outcome->external_id, "ses_2");
    EXPECT_EQ(p.rec.of("text").size(), 3u);  // the blank one is not shown
    // A command is preferred to a description as the summary; with an empty input the title
    // serves, and for the edit tool the file path. The error text becomes the output only when
    // there is no output member: the third event has a null output, so it stays empty and "denied"
    // is not used. Either an error status or a non-zero exit marks a failure, as exit 2 does on a
    // completed call, but the deeper exit of 1.0 in the fourth does not.
    std::vector<json> records;
    for (const auto& [content, payload] : p.rec.tools) records.push_back(payload["cliTool"]);
    EXPECT_EQ(records,
              (std::vector<json>{
                  {{"name", "bash"}, {"summary", "ls"}, {"output", "a\n"}, {"isError", false}},
                  {{"name", "bash"}, {"summary", "Run it"}, {"output", ""}, {"isError", true}},
                  {{"name", "edit"}, {"summary", "/x"}, {"output", ""}, {"isError", true}},
                  {{"name", "tool"}, {"summary", ""}, {"output", "ignored?"}, {"isError", false}},
              }));
    EXPECT_EQ(p.rec.tools[0].first, "bash: ls");
    // The call id comes first, then the part's own id. With neither, the start event is still
    // sent, with an empty id.
    std::vector<std::string> ids;
    for (const auto& e : p.rec.of("toolStart")) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "p2", "", ""}));
    // Usage is summed over the steps and sent once at the end. Input counts cached tokens too: 10
    // + 5 + 2 = 17 a step, 34 for two. Output includes reasoning: 7 + 3 = 10 a step, 20 for two.
    // The negative cost is added as it stands: 0.25 - 0.05 = 0.2.
    ASSERT_EQ(p.rec.of("usage").size(), 1u);
    const json usage = p.rec.of("usage")[0];
    EXPECT_EQ(usage["inputTokens"], 34);
    EXPECT_EQ(usage["outputTokens"], 20);
    EXPECT_DOUBLE_EQ(usage["costUsd"].get<double>(), 0.2);
}

// An error event decides the turn even when a finished step follows it. In these cases a clean
// exit that still failed gives status 502 and a failed exit gives 500, while the code depends on
// the message: "401 Unauthorized" becomes CLI_AUTH and "Rate limit reached" CLI_LIMIT. A message
// that is present but empty is kept; the fixed text is used only when there is none.
// Auto-rejecting lines are removed from the error text first, and if nothing remains the no-finish
// message takes its place.
TEST(OpenCodeReader, HowATurnEnds) {
    const std::string step = R"({"type":"step_finish","part":{"tokens":{},"cost":0}})";
    const struct Case {
        const char* name;
        std::string transcript;
        std::string error_text;
        bool clean;
        const char* code;
        const char* message;
        int status;
    } cases[] = {
        {"error then a normal end",
         R"({"type":"error","error":{"name":"APIError","data":{"message":"Incorrect API key provided"}}})"
         "\n" + step,
         "", true, "CLI_FAILED", "Incorrect API key provided", 502},
        {"a refused sign-in", R"({"type":"error","error":{"message":"401 Unauthorized"}})", "",
         true, "CLI_AUTH", "401 Unauthorized", 502},
        {"an empty data message wins",
         R"({"type":"error","error":{"data":{"message":""},"message":"other"}})", "", true,
         "CLI_FAILED", "", 502},
        {"no message at all", R"({"type":"error","error":{"data":{}}})", "", true, "CLI_FAILED",
         "OpenCode failed", 502},
        {"the top message", R"({"type":"error","message":"Rate limit reached"})", "", true,
         "CLI_LIMIT", "Rate limit reached", 502},
        {"no step, only auto-rejecting", "",
         "permission requested: x; auto-rejecting\r\n", true, "CLI_FAILED", kOpencodeNoFinish,
         502},
        {"exit code and error text", "", "Error: boom\nauto-rejecting y\n  more  \n", false,
         "CLI_FAILED", "Error: boom\n  more", 500},
        {"steps but a failed exit", step, "", false, "CLI_FAILED", kOpencodeNoFinish, 500},
    };
    for (const auto& c : cases) {
        auto p = play(c.transcript, c.error_text, c.clean);
        // This has to stop the test, because the lines below read the error, which a successful
        // outcome does not have.
        ASSERT_FALSE(p.outcome) << c.name;
        EXPECT_EQ(p.outcome.error().code, c.code) << c.name;
        EXPECT_EQ(p.outcome.error().message, c.message) << c.name;
        EXPECT_EQ(p.outcome.error().status, c.status) << c.name;
    }
    // Without a finished step there is nothing to sum, so no usage event is sent.
    auto none = play("");
    EXPECT_TRUE(none.rec.of("usage").empty());
    // The events carry no session id here, so the one known beforehand survives. A total cost of 0
    // is reported as null, not as a price of zero.
    auto free_steps = play(step, "", true, "ses_0");
    ASSERT_TRUE(free_steps.outcome);
    EXPECT_EQ(free_steps.outcome->external_id, "ses_0");
    EXPECT_EQ(free_steps.rec.of("usage").at(0)["costUsd"], nullptr);
    // The marker removes its line wherever it stands in it, not just at the start.
    EXPECT_EQ(strip_auto_rejecting_lines("a\nb auto-rejecting\nc"), (Args{"a", "c"}));
}

const fs::path kFake = fs::path(VANTREL_FIXTURES) / "cli/fake_cli";

// Runs whole turns against the copied script. The files in rec are numbered by start: start n
// plays n.jsonl and leaves n.argv, n.stdin and similar records, so a test can tell a second turn
// or a retry from the first start. A test writes its scripts with play, runs a turn with send and
// then reads the records.
class OpenCodeDriver : public ::testing::Test {
  protected:
    // Must stay the first member: rec and program are built from its directory, and members are
    // initialised in the order of their declaration.
    test_support::RunFixture fx;
    fs::path rec = fx.dir / "fake";
    fs::path program = fx.dir / "bin/opencode";
    model::TurnRequest req;

    void SetUp() override {
        // The directories have to exist first, since neither opening an output stream nor copying
        // a file creates them.
        fs::create_directories(rec);
        fs::create_directories(program.parent_path());
        // A copy of its own: the version cache is keyed by path and modification time.
        fs::copy_file(kFake, program);
        ::setenv("FAKE_CLI_DIR", rec.c_str(), 1);
        core::use_memory_secret_store();
        store::Session s;
        s.id = "s1";
        s.engine = "opencode";
        // The row comes before any turn because send stores messages and looks up the engine's
        // session id under "s1". A failure here also keeps the test body from running.
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        fx.core->workspace = fx.dir / "workspace";
        req.core = fx.core;
        req.session = s;
        req.context.session_id = "s1";
        req.context.permission_mode = "acceptEdits";
        req.agent.id = "a1";
        req.settings.opencode_path = program.string();
        req.settings.soul = "SOUL-MARKER";
    }
    // The variable belongs to the whole process, so it would otherwise reach later tests that
    // start the script.
    void TearDown() override { ::unsetenv("FAKE_CLI_DIR"); }
    void play(int n, const std::string& text) {
        std::ofstream(rec / (std::to_string(n) + ".jsonl")) << text;
    }
    // One full turn: store the prompt, load the engine's session id, run, then mark the rows. The
    // id is loaded afresh each time because this is how a second turn learns of the session the
    // first one saved.
    Result<std::string> send(const std::string& prompt) {
        EXPECT_TRUE(store::insert_message(*fx.core, "s1", "user", prompt, std::nullopt));
        req.prompt = prompt;
        {
            // The inner scope gives the database lock back before run_turn, which stores its own
            // rows through the same core.
            auto guard = fx.core->lock_db();
            // The star unwraps the result of the query; the value inside is itself optional and is
            // empty on a first turn.
            req.session.external_id = *load_engine_external_id(**guard, "s1", "a1", "opencode");
        }
        auto r = make_cli_engines()->run_turn(req);
        // What the run entry does after every turn: the turn's rows are the agent's.
        fx.query([](SQLite::Database& db) {
            // The NULL test leaves alone the rows that an earlier turn has already marked.
            return db.exec(
                "UPDATE messages SET agent_id = 'a1' WHERE role != 'user' AND agent_id IS NULL");
        });
        return r;
    }
};

TEST_F(OpenCodeDriver, TwoTurnsOnAStandaloneOpenCode) {
    // Major version 2 is what brings --standalone into the command line below; the test with 1.4.2
    // expects none. The temporary stream closes at the end of the statement, so the file is
    // complete before the script reads it.
    std::ofstream(rec / "version.txt") << "opencode v2.2.5\n";
    // The secret's name is "mcp-token:" plus the server's name, the same key the configuration
    // builder asks about.
    ASSERT_TRUE(core::set_secret("mcp-token:web", "web-secret"));
    fx.core->local_mcp.set(core::LocalMcpEndpoint{"server-own-token", 4321});
    auto web = server("web", "http");
    web.url = "https://w/mcp";
    req.settings.mcp_servers = {web};
    play(1, R"({"type":"text","sessionID":"ses_1","part":{"text":"Looking."}}
{"type":"tool_use","sessionID":"ses_1","part":{"tool":"bash","callID":"c1","state":{"status":"completed","input":{"command":"ls"},"output":"f\n","metadata":{"exit":0}}}}
{"type":"text","sessionID":"ses_1","part":{"text":"Found f."}}
{"type":"step_finish","sessionID":"ses_1","part":{"tokens":{"input":5,"output":2},"cost":0}}
)");
    play(2, R"({"type":"text","part":{"text":"Again."}}
{"type":"step_finish","part":{"tokens":{}}}
)");
    auto first = send("hello");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, "Found f.");
    EXPECT_EQ(read_lines(rec / "1.argv"), (Args{"run", "--format", "json", "--standalone"}));
    EXPECT_EQ(read_file(rec / "1.stdin"), "hello");

    const std::string config = read_file(rec / "1.config");
    const json doc = json::parse(config);
    // Parsing sorts the keys and dump adds no spaces, so equality shows that the written text was
    // already in that form.
    EXPECT_EQ(doc.dump(), config);  // compact, keys in byte order
    EXPECT_EQ(doc["permission"],
              (json{{"bash", "allow"}, {"edit", "allow"}, {"external_directory", "ask"}}));
    const std::string instructions = doc["instructions"][0];
    // The script noted the path and mode while it ran. Together with the next two checks this
    // shows that the instructions file existed for the run, readable by its owner alone, and was
    // removed afterwards.
    EXPECT_EQ(read_file(rec / "1.modes"), instructions + " 600\n");
    EXPECT_FALSE(fs::exists(instructions));
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));
    auto env = read_env(rec / "1.env");
    EXPECT_EQ(env["QUORVANE_AGENT_MCP_WEB_TOKEN"], "web-secret");
    const std::string run_token = env["QUORVANE_AGENT_LOCAL_MCP_TOKEN"];
    // Needed for the search below: an empty string is found at position 0 of any text.
    ASSERT_FALSE(run_token.empty());
    // Tokens reach the program through its environment, and the configuration holds just the
    // variable names.
    EXPECT_EQ(config.find("web-secret"), std::string::npos);
    EXPECT_EQ(config.find(run_token), std::string::npos);
    EXPECT_EQ(doc["mcp"]["agent"]["url"], "http://127.0.0.1:4321/mcp");

    auto rows = *store::load_session_messages(*fx.core, "s1");
    // The prompt, the tool call and the final answer. "Looking." came before the tool and leaves
    // no row.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].content, "bash: ls");
    EXPECT_EQ(rows[2].content, "Found f.");

    auto second = send("again");
    ASSERT_TRUE(second) << second.error().message;
    // The second turn resumes ses_1, which the first turn read from its events and saved.
    EXPECT_EQ(read_lines(rec / "2.argv"),
              (Args{"run", "--format", "json", "--standalone", "-s", "ses_1"}));
    EXPECT_EQ(read_file(rec / "2.stdin"), "again");
    // One line is added per version question, so the second turn used the cached answer.
    EXPECT_EQ(read_lines(rec / "version.calls").size(), 1u);

    // A replaced program is asked again.
    std::ofstream(rec / "version.txt") << "1.4.2\n";
    // Only the time changes, not the program's content, and that alone is enough to make the
    // cached version stale.
    fs::last_write_time(program, fs::last_write_time(program) + 2s);
    EXPECT_FALSE(opencode_standalone_supported(program));
    EXPECT_EQ(read_lines(rec / "version.calls").size(), 2u);
}

// The first start tries to resume ses_gone and fails because that session is unknown. The driver
// then starts once more without -s, and the error of this second start is the one the caller sees.
TEST_F(OpenCodeDriver, OlderOpenCodeErrorsAndALostSession) {
    std::ofstream(rec / "version.txt") << "1.4.2\n";
    {
        auto guard = fx.core->lock_db();
        // The guard's scope ends before send, which takes the database lock itself.
        ASSERT_TRUE(save_engine_external_id(**guard, "s1", "a1", "opencode", "ses_gone"));
    }
    // Lines starting with #! direct the script: this one writes to the error stream and exits with
    // 1.
    play(1, "#!stderr Error: Session not found: ses_gone\n#!exit 1\n");
    play(2,
         R"({"type":"error","sessionID":"ses_new","error":{"name":"APIError","data":{"message":"Incorrect API key provided"}}})"
         "\n");
    auto r = send("hello");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CLI_FAILED");
    EXPECT_EQ(r.error().message, "Incorrect API key provided");
    // The status is 502, not 500, because the second start exited cleanly after reporting its
    // error.
    EXPECT_EQ(r.error().status, 502);
    EXPECT_EQ(read_lines(rec / "1.argv"), (Args{"run", "--format", "json", "-s", "ses_gone"}));
    EXPECT_EQ(read_lines(rec / "2.argv"), (Args{"run", "--format", "json"}));
    EXPECT_FALSE(fs::exists(rec / "3.argv"));  // no accounts, no second attempt
    auto guard = fx.core->lock_db();
    // Neither the lost id nor ses_new from the failed start is kept, so a next turn would begin a
    // new session.
    EXPECT_EQ(*load_engine_external_id(**guard, "s1", "a1", "opencode"), std::nullopt);
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));
}

// The readiness question and an attempted turn both notice the missing program, each with its own
// text. The path lies in the test's own directory, so an installed OpenCode does not affect the
// result.
TEST_F(OpenCodeDriver, NotInstalled) {
    req.settings.opencode_path = (fx.dir / "missing").string();
    EXPECT_EQ(make_cli_engines()->unready_reason("opencode", req.settings),
              "OpenCode is not installed");
    auto r = send("hello");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "OPENCODE_NOT_INSTALLED");
    EXPECT_EQ(r.error().message, kOpencodeNotInstalled);
    EXPECT_EQ(r.error().status, 424);
}

}  // namespace
}  // namespace vantrel::cli::opencode_test
