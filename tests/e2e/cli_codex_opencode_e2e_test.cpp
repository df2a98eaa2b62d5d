// Agents on Codex and on OpenCode through the real `vantrel --headless`, with codexPath and
// opencodePath set to a fake CLI that records how it was started: the command line, the
// prompt with its context block, a user server's quoted arguments, the stored tool record and
// answer, the resumed thread or session, OpenCode's configuration and a refused key.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"

namespace vantrel::e2e::codex_opencode {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a headless app against a fake engine program and compares what that program recorded with
// what the app stored and reported. The fixture's start seeds agent.db with one agent and one
// session before the app opens it, and configure then points the app at the fake. A turn is a
// transcript written by play, followed by send, which returns the run's final status. Transcripts
// and recordings share a number, so 2.jsonl belongs with 2.argv and 2.stdin. Turns within a test
// build on the same session, so their order matters.
const fs::path kFake = fs::path(VANTREL_SOURCE_DIR) / "tests/fixtures/cli/fake_cli";

// A file that can't be opened gives an empty string, not an error. Line feeds are kept, also the
// last one, which the exact comparison with 1.modes depends on.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line feeds are dropped, so an argument holding a raw one would come back as two entries. The
// search for the MCP arguments in the Codex test relies on that.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class CodexOpenCodeRuns : public ::testing::Test {
  protected:
    PrivateHome home;
    // Must stay below home, because members are initialised in declaration order and this one
    // reads home.root.
    fs::path rec = home.root / "fake";
    std::unique_ptr<HeadlessApp> app;

    // Seeds the database first and launches the app last, so the agent and the session exist when
    // the app comes up. It returns void because the ASSERT macros need that.
    void start(const std::string& engine, const std::string& name) {
        fs::create_directories(rec);
        fs::create_directories(home.data_dir());
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        store::Agent a;
        a.id = "scout";
        a.name = name;
        a.color = "#336699";
        // With a single engine in the list there is no other to turn to, which the refused key
        // test needs for its final notice.
        a.priority = {engine};
        ASSERT_TRUE(store::insert_agent(conn, a));
        store::Session s;
        s.id = "s1";
        s.engine = engine;
        s.agent_id = "scout";
        s.created_at = s.updated_at = 1;
        ASSERT_TRUE(store::insert_session(conn, s));

        app = std::make_unique<HeadlessApp>(home, std::vector<std::pair<std::string, std::string>>{
                                                      {"VANTREL_SECRET_STORE", "memory"},
                                                      {"FAKE_CLI_DIR", rec.string()}});
        auto started = app->start();
        ASSERT_TRUE(started) << started.error().message;
    }
    // Changes one part of the current configuration and sends the whole object back, so the other
    // settings keep their values. The app must be running.
    void configure(const std::function<void(Json&)>& change) {
        auto current = app->invoke("config_get");
        ASSERT_TRUE(current.ok) << current.value;
        Json config = current.value;
        change(config);
        auto saved = app->invoke("config_set", {{"config", config}});
        ASSERT_TRUE(saved.ok) << saved.value;
    }
    void play(int n, const std::string& transcript) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a run can read it.
        std::ofstream(rec / (std::to_string(n) + ".jsonl")) << transcript;
    }
    // Sends once the session's last run has let it go (run_list no longer shows it), and
    // waits for the n-th "finished"; its status.
    std::string send(const std::string& prompt, std::size_t nth) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto running = app->invoke("run_list");
            // The quotes are part of the search, so an id such as "s12" would not count as this
            // session.
            if (running.ok && running.value.dump().find("\"s1\"") == std::string::npos) break;
            std::this_thread::sleep_for(20ms);
        }
        auto sent = app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", prompt}});
        EXPECT_TRUE(sent.ok) << sent.value;
        // The count runs over the app's whole life, not from this send: the second turn of a test
        // passes 2.
        auto at = app->wait_event("finished", nth, 30s);
        EXPECT_TRUE(at) << Json(app->agent_events()).dump();
        // An empty optional must not be dereferenced below. The empty string equals none of the
        // expected statuses, so the caller's check fails as well.
        if (!at) return "";
        return app->agent_events()[*at]["event"]["status"];
    }
    std::vector<std::tuple<std::string, std::string, std::string>> rows() {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        // A missing payload becomes an empty string, and ordering by id lets the tests address
        // rows by position.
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
        // There is no filter on the session, which is enough here because the fixture creates only
        // one.
        SQLite::Statement q(db, "SELECT engine, external_id FROM agent_engine_state");
        std::map<std::string, std::string> out;
        while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
        return out;
    }
};

TEST_F(CodexOpenCodeRuns, ACodexConversation) {
    start("codex", "Scout");
    configure([](Json& c) {
        c["codexPath"] = kFake.string();
        c["mcpServers"] = Json::array({{{"name", "notes"},
                                        {"kind", "stdio"},
                                        {"command", "notes-server"},
                                        {"args", {"a\"b", "c\\d", "x\ny"}},
                                        {"enabled", true}}});
    });
    play(1, R"({"type":"thread.started","thread_id":"th-1"}
{"type":"item.completed","item":{"id":"item_0","type":"error","message":"Model metadata not found."}}
{"type":"turn.started"}
{"type":"item.started","item":{"id":"item_1","type":"command_execution","command":"ls","status":"in_progress"}}
{"type":"item.completed","item":{"id":"item_1","type":"command_execution","command":"ls","aggregated_output":"a.txt\n","exit_code":0,"status":"completed"}}
{"type":"item.completed","item":{"id":"item_2","type":"agent_message","text":"One file."}}
{"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":2,"output_tokens":5,"reasoning_output_tokens":1}}
)");
    ASSERT_EQ(send("hello", 1), "done");

    const auto argv = lines_of(rec / "1.argv");
    const std::string files =
        store::agent_files_dir(home.data_dir() / "workspace", "scout").string();
    // Nine fixed arguments and the closing "-" make ten. The check also keeps the iterator range
    // below within the vector.
    ASSERT_GE(argv.size(), 10u);
    EXPECT_EQ((std::vector<std::string>(argv.begin(), argv.begin() + 9)),
              (std::vector<std::string>{"exec", "--json", "--skip-git-repo-check", "--sandbox",
                                        "workspace-write", "-C", files, "-c",
                                        "web_search=\"live\""}));
    EXPECT_EQ(argv.back(), "-");
    // One argument, with its line feed escaped.
    EXPECT_NE(std::find(argv.begin(), argv.end(),
                        R"(mcp_servers.notes.args=["a\"b", "c\\d", "x\ny"])"),
              argv.end())
        << read_file(rec / "1.argv");
    // Only the two ends of the block and the prompt after it are fixed; the context in between may
    // change freely.
    const std::string input = read_file(rec / "1.stdin");
    EXPECT_TRUE(input.starts_with("<context>\n")) << input;
    EXPECT_TRUE(input.ends_with("\n</context>\n\nhello")) << input;

    auto r = rows();
    ASSERT_EQ(r.size(), 3u);  // the warning item leaves no row
    EXPECT_EQ(std::get<1>(r[1]), "command_execution: ls");
    // Both sides are parsed, so the order of keys doesn't matter. The output comes from
    // aggregated_output, and exit code 0 goes with isError false.
    EXPECT_EQ(Json::parse(std::get<2>(r[1])),
              Json::parse(R"({"cliTool":{"name":"command_execution","summary":"ls",)"
                          R"("output":"a.txt\n","isError":false}})"));
    EXPECT_EQ(std::get<0>(r[2]), "assistant");
    EXPECT_EQ(std::get<1>(r[2]), "One file.");
    EXPECT_EQ(engine_state(), (std::map<std::string, std::string>{{"codex", "th-1"}}));

    // This transcript names no thread and has an empty usage object, and the turn must still end
    // as done.
    play(2, R"({"type":"item.completed","item":{"id":"item_0","type":"agent_message","text":"Again."}}
{"type":"turn.completed","usage":{}}
)");
    ASSERT_EQ(send("again", 2), "done");
    const auto second = lines_of(rec / "2.argv");
    ASSERT_GE(second.size(), 3u);
    // The thread id can only come from the first turn, so this shows that the stored id is used
    // again.
    EXPECT_EQ((std::vector<std::string>(second.end() - 3, second.end())),
              (std::vector<std::string>{"resume", "th-1", "-"}));
    // A resumed thread gets the bare prompt, without the context block of the first turn.
    EXPECT_EQ(read_file(rec / "2.stdin"), "again");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

TEST_F(CodexOpenCodeRuns, AnOpenCodeConversationAndARefusedKey) {
    start("opencode", "Open");
    // A program of its own: which OpenCode takes "--standalone" is remembered per file.
    const fs::path program = home.root / "bin/opencode";
    fs::create_directories(program.parent_path());
    fs::copy_file(kFake, program);
    std::ofstream(rec / "version.txt") << "opencode v2.2.5\n";
    configure([&](Json& c) { c["opencodePath"] = program.string(); });
    play(1, R"({"type":"text","sessionID":"ses_1","part":{"type":"text","text":"Looking."}}
{"type":"tool_use","sessionID":"ses_1","part":{"tool":"bash","callID":"c1","state":{"status":"completed","input":{"command":"ls"},"output":"a.txt\n","metadata":{"exit":0}}}}
{"type":"text","sessionID":"ses_1","part":{"type":"text","text":"One file."}}
{"type":"step_finish","sessionID":"ses_1","part":{"tokens":{"input":4,"output":2},"cost":0}}
)");
    ASSERT_EQ(send("hello", 1), "done");
    EXPECT_EQ(lines_of(rec / "1.argv"),
              (std::vector<std::string>{"run", "--format", "json", "--standalone"}));
    const std::string config = read_file(rec / "1.config");
    EXPECT_NE(config.find(R"("permission":{"bash":"allow","edit":"allow","external_directory":"ask"})"),
              std::string::npos)
        << config;
    const Json doc = Json::parse(config);
    // Parsing and writing the document again must give the same text, so the configuration is
    // compact JSON with nothing around it.
    EXPECT_EQ(doc.dump(), config);
    const std::string instructions = doc["instructions"][0];
    // The recorded mode shows that only the owner could read and write the instructions during the
    // run; the next check shows that they are gone afterwards.
    EXPECT_EQ(read_file(rec / "1.modes"), instructions + " 600\n");
    EXPECT_FALSE(fs::exists(instructions));
    auto r = rows();
    // The prompt, the tool call and the last text make three rows. "Looking.", said before the
    // tool call, gets no row of its own.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(std::get<1>(r[1]), "bash: ls");
    EXPECT_EQ(std::get<1>(r[2]), "One file.");
    EXPECT_EQ(engine_state(), (std::map<std::string, std::string>{{"opencode", "ses_1"}}));

    play(2,
         R"({"type":"error","sessionID":"ses_1","error":{"name":"APIError","data":{"message":"Incorrect API key provided"}}})"
         "\n#!exit 1\n");
    ASSERT_EQ(send("again", 2), "error");
    EXPECT_EQ(lines_of(rec / "2.argv"),
              (std::vector<std::string>{"run", "--format", "json", "--standalone", "-s", "ses_1"}));
    EXPECT_FALSE(fs::exists(rec / "3.argv"));  // no second attempt
    // Two turns ran but the version was asked for once, so the answer was remembered for this
    // program file.
    EXPECT_EQ(lines_of(rec / "version.calls").size(), 1u);
    r = rows();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(std::get<0>(r.back()), "notice");
    // The text joins the agent's name, the engine and the message inside the error event: "Open",
    // "opencode" and "Incorrect API key provided".
    EXPECT_EQ(std::get<1>(r.back()),
              "Open: No engine could answer (opencode: Incorrect API key provided)");
    EXPECT_EQ(std::get<2>(r.back()), R"({"code":"NO_ENGINE_READY"})");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e::codex_opencode
