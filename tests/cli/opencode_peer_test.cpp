// The real OpenCode CLIs (npm, pinned in tests/peers/cli: 2.x with "--standalone" and 1.x
// without) driven by the engine against the stub model server's chat completions route, with
// a fresh HOME whose opencode.json names the stub as the user's provider: text and a bash
// call, the session resumed, the application's tools over MCP, the hosted tools for a
// signed-in user, and a refused key.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/opencode.hpp"
#include "cli/resume.hpp"
#include "cli/scoped_env.hpp"
#include "cli/turn.hpp"
#include "core/mcp_tokens.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "mcp/connector.hpp"
#include "mcp/user_servers.hpp"
#include "peers/mcp_stub.hpp"
#include "peers/need_file.hpp"
#include "peers/stub_model_server.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "util/random.hpp"

namespace vantrel::cli::opencode_peer_test {
namespace {

using nlohmann::json;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
namespace fs = std::filesystem;
using cli::testing::ScopedEnv;

// Set as the agent's soul and later searched for in the requests to the model, which shows that
// the instructions got through.
constexpr const char* kSoulMarker = "You are the probe agent of the OpenCode peer test.";

// An unset variable gives an empty path, which the file check in start() then deals with, instead
// of a null pointer in a std::string.
std::string bin(const char* var) {
    const char* v = std::getenv(var);
    return v ? v : "";
}

StubReply text_reply(const std::string& text) {
    return StubModelServer::openai_sse(
        StubModelServer::openai_chunks(StubModelServer::openai_completion(text)));
}
// The arguments are dumped to a string, because the chat completions format carries them as JSON
// text inside the JSON. The finish reason "tool_calls" tells the client to run the tool and ask
// again.
StubReply tool_reply(const std::string& name, const json& args) {
    json calls = json::array({{{"id", "call_1"},
                               {"type", "function"},
                               {"function", {{"name", name}, {"arguments", args.dump()}}}}});
    return StubModelServer::openai_sse(StubModelServer::openai_chunks(
        StubModelServer::openai_completion("", calls, "tool_calls")));
}

// Searches the raw request body, so the text must be one that JSON leaves as it is: a quote or
// newline in it would be escaped there and not match.
bool any_holds(const std::vector<StubRequest>& requests, const std::string& text) {
    return std::any_of(requests.begin(), requests.end(),
                       [&](const StubRequest& r) { return r.body.find(text) != std::string::npos; });
}
// OpenCode asks the model for a session title by itself. Such requests are known by their prompt
// and kept away from the test's script, which would otherwise answer them as turns.
bool title_request(const StubRequest& r) {
    return r.body.find("You are a title generator") != std::string::npos;
}
// True once the conversation holds a tool result. Scripts use it to choose between calling the
// tool and finishing, which does not depend on how many requests come or in what order.
bool answers_a_tool(const StubRequest& r) {
    const json body = r.json();
    if (!body.contains("messages")) return false;
    for (const auto& m : body["messages"])
        if (m.value("role", "") == "tool") return true;
    return false;
}

// Connects three parties: the engine starts the real CLI, the CLI talks to the stub server, and
// the stub asks the test's script for each answer. A test calls start(), sets the script and then
// sends.
class OpenCodePeer : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    peers::StubScript script;  // outlives the server that calls it
    StubModelServer model;
    // The member named model does not get in the way here: a name in front of :: is looked up
    // among namespaces and types, not variables.
    model::TurnRequest req;
    fs::path home_dir;
    // Optional because the values are known only in start(), after the home directory has been
    // chosen.
    std::optional<ScopedEnv> home, xdg_config, xdg_data, xdg_state, xdg_cache;

    // A test goes on after it only when it neither failed nor was skipped here.
    void start(const std::string& program) {
        VANTREL_NEED_FILE(program, vantrel::testing::kInstallPinnedClis);
        // A new name for each run, so neither settings nor sessions of an earlier run can leak
        // into this one.
        home_dir = fs::current_path() / ("opencode-peer-home-" + util::uuid_v4());
        fs::create_directories(home_dir / ".config/opencode");
        // The base address ends in /v1, to which the client adds /chat/completions; together they
        // give the route handled below. The model is then addressed as provider and name, stub/m.
        const json provider = {
            {"npm", "@ai-sdk/openai-compatible"},
            {"name", "Stub"},
            {"options", {{"baseURL", model.base_url() + "/v1"}, {"apiKey", "sk-stub"}}},
            {"models", {{"m", {{"name", "M"}}}}}};
        // The small model is set as well, so that side requests such as titles also go to the
        // stub. Updates are switched off so that the pinned program stays the one under test.
        std::ofstream(home_dir / ".config/opencode/opencode.json")
            << json{{"provider", {{"stub", provider}}},
                    {"model", "stub/m"},
                    {"small_model", "stub/m"},
                    {"autoupdate", false},
                    {"share", "disabled"}}
                   .dump();
        home.emplace("HOME", home_dir.string());
        // The XDG variables take precedence over HOME. If the developer's own were left set, the
        // CLI would read that person's settings and data.
        xdg_config.emplace("XDG_CONFIG_HOME", std::nullopt);
        xdg_data.emplace("XDG_DATA_HOME", std::nullopt);
        xdg_state.emplace("XDG_STATE_HOME", std::nullopt);
        xdg_cache.emplace("XDG_CACHE_HOME", std::nullopt);
        // The handler looks at the script member on each request, so a test can change the script
        // between turns without registering the route again.
        model.set_handler("POST /v1/chat/completions", [this](const StubRequest& r) {
            return title_request(r) ? text_reply("Peer title") : script(r);
        });
        fs::create_directories(fx.dir / "work");
        fx.core->workspace = fx.dir / "workspace";
        fs::create_directories(fx.core->workspace);

        store::Session s;
        s.id = "s1";
        s.engine = "opencode";
        // An assertion in a helper leaves just the helper, which is why each test checks for a
        // fatal failure right after start().
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        req.core = fx.core;
        req.session = s;
        req.session.workdir = (fx.dir / "work").string();
        req.context.session_id = "s1";
        req.context.workdir = fx.dir / "work";
        req.context.permission_mode = "acceptEdits";
        req.agent.id = "a1";
        req.settings.opencode_path = program;
        req.settings.soul = kSoulMarker;
    }
    void TearDown() override {
        std::error_code ec;
        // The path is still empty when start() stopped at the missing program. The error code
        // overload keeps a failed removal from throwing.
        if (!home_dir.empty()) fs::remove_all(home_dir, ec);
    }
    Result<std::string> send(const std::string& prompt) {
        EXPECT_TRUE(store::insert_message(*fx.core, "s1", "user", prompt, std::nullopt));
        req.prompt = prompt;
        // Read afresh for each turn, so that the second send() resumes the session the first one
        // stored. The lock taken in stored_id() is released before the turn begins.
        req.session.external_id = stored_id();
        auto r = make_cli_engines()->run_turn(req);
        // What the run entry does after every turn: the turn's rows are the agent's.
        fx.query([](SQLite::Database& db) {
            return db.exec(
                "UPDATE messages SET agent_id = 'a1' WHERE role != 'user' AND agent_id IS NULL");
        });
        return r;
    }
    std::optional<std::string> stored_id() {
        auto guard = fx.core->lock_db();
        return *load_engine_external_id(**guard, "s1", "a1", "opencode");
    }
    std::vector<store::Message> rows() { return *store::load_session_messages(*fx.core, "s1"); }
    // Text for failure messages: the path and the first 400 bytes of each request, enough to see
    // what the CLI asked.
    std::string bodies() {
        std::string out;
        for (const auto& r : model.requests()) out += r.path + " " + r.body.substr(0, 400) + "\n";
        return out;
    }
    std::vector<StubRequest> turns() {
        std::vector<StubRequest> out;
        for (auto& r : model.requests())
            if (r.path == "/v1/chat/completions" && !title_request(r)) out.push_back(r);
        return out;
    }
};

TEST_F(OpenCodePeer, StandaloneTextBashAndResume) {
    start(bin("OPENCODE2_BIN"));
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_TRUE(opencode_standalone_supported(req.settings.opencode_path.value()));
    // Traced: the first request has no tool result and gets the bash call, the CLI runs the
    // command, and the next request carries its output and gets the closing text.
    script = [](const StubRequest& r) {
        return answers_a_tool(r)
                   ? text_reply("All done.")
                   : tool_reply("bash", {{"command", "echo probe-ok"}, {"description", "Print"}});
    };
    auto first = send("hello");
    ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
    EXPECT_EQ(*first, "All done.");
    auto stored = rows();
    // The user's message, the bash call and the answer. Title requests leave no row.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].content, "bash: echo probe-ok");
    EXPECT_EQ(stored[1].payload->get()["cliTool"]["output"], "probe-ok\n");
    EXPECT_EQ(stored[1].payload->get()["cliTool"]["isError"], false);
    auto seen = turns();
    ASSERT_FALSE(seen.empty());
    // The instructions file reaches the model (OpenCode may send requests of its own too).
    EXPECT_TRUE(any_holds(seen, kSoulMarker)) << bodies();
    const auto session = stored_id();
    ASSERT_TRUE(session);
    // The files written for the run are gone once the turn is over.
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));

    // Clears the first turn's requests, so that the searches below see the second turn alone. The
    // route is registered again afterwards.
    model.reset();
    model.set_handler("POST /v1/chat/completions", [this](const StubRequest& r) {
        return title_request(r) ? text_reply("Peer title") : script(r);
    });
    script = [](const StubRequest&) { return text_reply("Second."); };
    auto second = send("again");
    ASSERT_TRUE(second) << second.error().code << ": " << second.error().message;
    EXPECT_EQ(*second, "Second.");
    seen = turns();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(any_holds(seen, "probe-ok")) << bodies();  // the session's own history
    // The earlier output has to come from the session the CLI kept. This heading would mean that
    // the engine had started afresh and pasted the conversation into the prompt.
    EXPECT_FALSE(any_holds(seen, "Conversation so far")) << bodies();
    EXPECT_EQ(stored_id(), session);
}

TEST_F(OpenCodePeer, OlderOpenCodeReachesTheApplicationToolsAndFailsOnARefusedKey) {
    start(bin("OPENCODE1_BIN"));
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_FALSE(opencode_standalone_supported(req.settings.opencode_path.value()));
    // The stub accepts a token just while it is registered for a run, so the application's own
    // token, set below, would be refused.
    peers::McpStubServer mcp([](const std::string& token) {
        return core::find_run_mcp_token(token).has_value();
    });
    fx.core->local_mcp.set(
        core::LocalMcpEndpoint{"server-own-token", static_cast<std::uint16_t>(mcp.port())});
    // The model sees the tool under the server's name and its own, joined by an underscore: agent
    // and echo give agent_echo.
    script = [](const StubRequest& r) {
        return answers_a_tool(r) ? text_reply("Echoed.") : tool_reply("agent_echo", {{"text", "hi"}});
    };
    auto r = send("hello");
    ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
    EXPECT_EQ(*r, "Echoed.");
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[1].content.starts_with("agent_echo")) << stored[1].content;
    EXPECT_NE(stored[1].payload->get()["cliTool"]["output"].get<std::string>().find("echo: hi"),
              std::string::npos)
        << stored[1].payload->get().dump();
    auto calls = mcp.calls();
    auto call = std::find_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.method == "tools/call"; });
    ASSERT_NE(call, calls.end());
    EXPECT_NE(call->token, "server-own-token");
    // The token worked during the turn, or the stub would have refused the call, and is no longer
    // known after it.
    EXPECT_FALSE(core::find_run_mcp_token(call->token));

    // Replaces the script alone: title requests are still answered, and the turn's own requests
    // get the 401.
    script = [](const StubRequest&) {
        return StubModelServer::openai_error(401, "Incorrect API key provided");
    };
    auto refused = send("again");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 502);
    // The provider's own words have to reach the user, not just a general failure.
    EXPECT_NE(refused.error().message.find("Incorrect API key provided"), std::string::npos)
        << refused.error().message;
}

// Signed in with the connector linked, OpenCode reaches the hosted tool server "quorvane"
// with the connector's token, which travels in its own variable, and the answer comes back.
// OpenCode 2 offers MCP tools inside its Code Mode tool "execute".
TEST_F(OpenCodePeer, HostedToolsForASignedInUserWithTheConnectorLinked) {
    start(bin("OPENCODE2_BIN"));
    if (HasFatalFailure() || IsSkipped()) return;
    auto secrets = core::use_memory_secret_store();
    mcp::install_user_mcp();
    // Accepts the connector's token and no other. The account's session below has different
    // tokens, so sending one of those would be counted as refused.
    peers::McpStubServer hosted([](const std::string& token) { return token == "conn-access"; });
    fx.core->connector->base_url = "http://127.0.0.1:" + std::to_string(hosted.port());
    mcp::save_connector_tokens({"client-1", "conn-access", std::nullopt, 0});
    {
        // The lock is confined to this block, because the turn needs the account state itself.
        std::lock_guard lock(fx.core->account_api->state_mu);
        fx.core->account_api->state =
            core::SessionState{"at-1", "rt-1", core::User{"u-ada", "ada@example.com"}};
    }
    req.settings.connector_enabled = true;
    // Under load OpenCode may run the code before its runtime holds the server's tools, and
    // answers "Unknown tool"; the stub then asks again, as a model would, for up to a minute
    // (how many tries that takes is the machine's), a tenth of a second apart.
    using namespace std::chrono_literals;
    // Taken once and captured by value, so the minute covers the whole turn and does not start
    // again with each request.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    script = [give_up](const StubRequest& r) {
        // Earlier answers stay in the conversation, so the last one counts: an old "Unknown tool"
        // must not hide a later success. The content is dumped because it may be a string or a
        // list.
        std::string last;
        for (const auto& m : r.json().value("messages", json::array()))
            if (m.value("role", "") == "tool") last = m.value("content", json()).dump();
        const bool unknown = last.find("Unknown tool") != std::string::npos;
        if (unknown) std::this_thread::sleep_for(100ms);  // a model's think time, not a wait
        // Three cases: no answer yet, so call the tool; an unknown tool before the deadline, so
        // call again; else finish. After the deadline the turn ends normally, and the check for a
        // tools/call below reports the failure.
        const bool again =
            last.empty() || (unknown && std::chrono::steady_clock::now() < give_up);
        return again ? tool_reply("execute",
                                  {{"code", "return await tools.quorvane.echo({text: \"doc\"})"}})
                     : text_reply("Hosted.");
    };
    auto r = send("make a doc");
    // Done before the first assertion on the result, which would leave the test early and keep the
    // replaced backend in place for later tests.
    core::set_secret_backend(nullptr);
    ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
    EXPECT_EQ(*r, "Hosted.");
    EXPECT_TRUE(any_holds(turns(), "## Quorvane services")) << bodies();
    auto calls = hosted.calls();
    auto call = std::find_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.method == "tools/call"; });
    // Collected for the failure message: if the call never reached the server, the stored rows
    // show what the CLI did instead.
    std::string seen;
    for (const auto& m : rows()) seen += m.content + "; ";
    ASSERT_NE(call, calls.end()) << seen;
    EXPECT_EQ(call->token, "conn-access");
    EXPECT_EQ(hosted.refused(), 0);
    // Closes the circle: the server's answer went back to the model in a later request.
    EXPECT_TRUE(any_holds(turns(), "echo: doc")) << bodies();
}

}  // namespace
}  // namespace vantrel::cli::opencode_peer_test
