// The real Codex CLI (npm, pinned in tests/peers/cli) driven by the engine against the stub
// model server's Responses route, with a fresh HOME and a temporary folder of its own beside
// it (Codex makes no sandbox helper links in a home under its temporary folder, wherever the
// clone is): text, a sandboxed command, a resumed and a lost thread, a call of the
// application's tools over MCP, a refused key and a usage limit.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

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

namespace vantrel::cli::codex_peer_test {
namespace {

using nlohmann::json;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
namespace fs = std::filesystem;
using cli::testing::ScopedEnv;

constexpr const char* kSoulMarker = "You are the probe agent of the Codex peer test.";

std::string codex_bin() {
    const char* bin = std::getenv("CODEX_BIN");
    return bin ? bin : "";
}

StubReply reply(const json& items) {
    return StubModelServer::responses_sse(StubModelServer::responses_events(items));
}
StubReply text_reply(const std::string& text) {
    return reply(json::array({StubModelServer::responses_message(text)}));
}

// Whether the request carries the output of a tool call.
bool answers_a_tool(const StubRequest& r) {
    const json body = r.json();
    if (!body.contains("input") || !body["input"].is_array()) return false;
    for (const auto& item : body["input"])
        if (item.is_object() && item.value("type", "").ends_with("_output")) return true;
    return false;
}

// Every input text of the user's messages in a request.
std::string user_texts(const StubRequest& r) {
    std::string out;
    const json body = r.json();
    if (!body.contains("input")) return out;
    for (const auto& item : body["input"]) {
        if (!item.is_object() || item.value("role", "") != "user") continue;
        for (const auto& c : item.value("content", json::array()))
            if (c.is_object()) out += c.value("text", "") + "\n";
    }
    return out;
}

// Codex quotes the request's address in its errors, and the error classifier reads "401" and
// "429" anywhere in that text: a server whose port holds one of them would turn a refused key
// into a usage limit. The stand-in listens on a port without them.
std::unique_ptr<StubModelServer> server_on_a_plain_port() {
    for (;;) {
        auto server = std::make_unique<StubModelServer>();
        const std::string port = std::to_string(server->port());
        if (port.find("401") == std::string::npos && port.find("429") == std::string::npos)
            return server;
    }
}

class CodexPeer : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    peers::StubScript script;  // outlives the server that calls it
    std::unique_ptr<StubModelServer> model_server = server_on_a_plain_port();
    StubModelServer& model = *model_server;
    model::TurnRequest req;
    fs::path home_dir;
    std::optional<ScopedEnv> home, key, tmp;

    void SetUp() override {
        VANTREL_NEED_FILE(codex_bin(), vantrel::testing::kInstallPinnedClis);
        home_dir = fs::current_path() / ("codex-peer-home-" + util::uuid_v4());
        fs::create_directories(home_dir / ".codex");
        std::ofstream(home_dir / ".codex/config.toml")
            << "model_provider = \"stub\"\nmodel = \"gpt-5\"\n"
               "[model_providers.stub]\nname = \"stub\"\nbase_url = \""
            << model.base_url() << "/v1\"\nenv_key = \"STUB_KEY\"\nwire_api = \"responses\"\n";
        fs::create_directories(home_dir / "tmp");
        home.emplace("HOME", home_dir.string());
        tmp.emplace("TMPDIR", (home_dir / "tmp").string());
        key.emplace("STUB_KEY", "sk-stub");
        model.set_handler("POST /v1/responses", [this](const StubRequest& r) { return script(r); });
        fs::create_directories(fx.dir / "work");
        fx.core->workspace = fx.dir / "workspace";
        fs::create_directories(fx.core->workspace);

        store::Session s;
        s.id = "s1";
        s.engine = "codex";
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        req.core = fx.core;
        req.session = s;
        req.session.workdir = (fx.dir / "work").string();
        req.context.session_id = "s1";
        req.context.workdir = fx.dir / "work";
        req.context.permission_mode = "acceptEdits";
        req.agent.id = "a1";
        req.settings.codex_path = codex_bin();
        req.settings.soul = kSoulMarker;
        req.settings.cli_accounts = {{"default", "codex", "", true}};
    }
    void TearDown() override {
        core::clear_cli_limit_mark("codex", "default");
        core::clear_cli_auth_failure("codex", "default");
        std::error_code ec;
        fs::remove_all(home_dir, ec);
    }
    Result<std::string> send(const std::string& prompt) {
        EXPECT_TRUE(store::insert_message(*fx.core, "s1", "user", prompt, std::nullopt));
        req.prompt = prompt;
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
        return *load_engine_external_id(**guard, "s1", "a1", "codex");
    }
    std::vector<store::Message> rows() { return *store::load_session_messages(*fx.core, "s1"); }
    std::vector<StubRequest> responses() {
        std::vector<StubRequest> out;
        for (auto& r : model.requests())
            if (r.method == "POST" && r.path == "/v1/responses") out.push_back(r);
        return out;
    }
};

TEST_F(CodexPeer, TextCommandResumeAndALostThread) {
    script = [](const StubRequest& r) {
        if (answers_a_tool(r)) return text_reply("All done.");
        // Codex answers a command still running after the yield time (10 s by default,
        // reachable on a loaded machine) without an item of its own.
        return reply(json::array({StubModelServer::responses_function_call(
            "call_1", "exec_command", {{"cmd", "echo probe-ok"}, {"yield_time_ms", 30000}})}));
    };
    auto first = send("hello");
    ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
    EXPECT_EQ(*first, "All done.");
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u) << [&] {  // Codex's warnings leave no row
        std::string all;
        for (const auto& m : stored) all += m.role + ": " + m.content + "\n";
        // What Codex told the model of the command.
        for (const auto& r : responses())
            for (const auto& item : r.json().value("input", json::array()))
                if (item.is_object() && item.value("type", "").ends_with("_output"))
                    all += "model got: " + item.dump() + "\n";
        return all;
    }();
    EXPECT_EQ(stored[1].role, "tool");
    EXPECT_TRUE(stored[1].content.starts_with("command_execution: ")) << stored[1].content;
    const json tool = stored[1].payload->get()["cliTool"];
    EXPECT_EQ(tool["output"], "probe-ok\n");
    EXPECT_EQ(tool["isError"], false);
    EXPECT_EQ(stored[2].content, "All done.");
    auto seen = responses();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-stub");
    EXPECT_NE(user_texts(seen[0]).find(kSoulMarker), std::string::npos);
    const auto thread = stored_id();
    ASSERT_TRUE(thread);

    // The next turn resumes the thread with the bare prompt.
    model.reset();
    model.set_handler("POST /v1/responses", [this](const StubRequest& r) { return script(r); });
    script = [](const StubRequest&) { return text_reply("Second."); };
    auto second = send("again");
    ASSERT_TRUE(second) << second.error().code << ": " << second.error().message;
    EXPECT_EQ(*second, "Second.");
    seen = responses();
    ASSERT_FALSE(seen.empty());
    const std::string users = user_texts(seen.back());
    EXPECT_NE(users.find("hello"), std::string::npos);  // the thread's own history
    EXPECT_NE(users.find("again"), std::string::npos);
    EXPECT_EQ(users.find("Conversation so far"), std::string::npos);
    EXPECT_EQ(stored_id(), thread);

    // A thread Codex never saw: forgotten, and a new thread gets the conversation.
    {
        auto guard = fx.core->lock_db();
        ASSERT_TRUE(save_engine_external_id(**guard, "s1", "a1", "codex", util::uuid_v4()));
    }
    script = [](const StubRequest&) { return text_reply("Fresh."); };
    auto third = send("third");
    ASSERT_TRUE(third) << third.error().code << ": " << third.error().message;
    EXPECT_EQ(*third, "Fresh.");
    EXPECT_NE(user_texts(responses().back()).find("Conversation so far (for context):"),
              std::string::npos);
    ASSERT_TRUE(stored_id());
    EXPECT_NE(stored_id(), thread);
}

TEST_F(CodexPeer, ApplicationToolsOverMcp) {
    peers::McpStubServer mcp(
        [](const std::string& token) { return core::find_run_mcp_token(token).has_value(); });
    fx.core->local_mcp.set(
        core::LocalMcpEndpoint{"server-own-token", static_cast<std::uint16_t>(mcp.port())});
    script = [](const StubRequest& r) {
        if (answers_a_tool(r)) return text_reply("Echoed.");
        return reply(json::array({StubModelServer::responses_function_call(
            "call_1", "echo", {{"text", "hi"}}, "mcp__agent")}));
    };
    auto r = send("hello");
    ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
    EXPECT_EQ(*r, "Echoed.");
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].content, "mcp_tool_call: agent.echo");
    const json tool = stored[1].payload->get()["cliTool"];
    EXPECT_EQ(tool["isError"], false) << tool.dump();
    EXPECT_NE(tool["output"].get<std::string>().find("echo: hi"), std::string::npos) << tool.dump();
    auto calls = mcp.calls();
    auto call = std::find_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.method == "tools/call"; });
    ASSERT_NE(call, calls.end());
    EXPECT_NE(call->token, "server-own-token");
    EXPECT_FALSE(core::find_run_mcp_token(call->token));  // gone with the attempt
}

// Signed in with the connector linked, Codex reaches the hosted tool server "quorvane"
// with the connector's token, which travels in its own variable.
TEST_F(CodexPeer, HostedToolsForASignedInUserWithTheConnectorLinked) {
    auto secrets = core::use_memory_secret_store();
    mcp::install_user_mcp();
    peers::McpStubServer hosted([](const std::string& token) { return token == "conn-access"; });
    fx.core->connector->base_url = "http://127.0.0.1:" + std::to_string(hosted.port());
    mcp::save_connector_tokens({"client-1", "conn-access", std::nullopt, 0});
    {
        std::lock_guard lock(fx.core->account_api->state_mu);
        fx.core->account_api->state =
            core::SessionState{"at-1", "rt-1", core::User{"u-ada", "ada@example.com"}};
    }
    req.settings.connector_enabled = true;
    script = [](const StubRequest& r) {
        if (answers_a_tool(r)) return text_reply("Hosted.");
        return reply(json::array({StubModelServer::responses_function_call(
            "call_1", "echo", {{"text", "doc"}}, "mcp__quorvane")}));
    };
    auto r = send("make a doc");
    core::set_secret_backend(nullptr);
    ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
    EXPECT_EQ(*r, "Hosted.");
    EXPECT_NE(user_texts(responses().at(0)).find("## Quorvane services"), std::string::npos);
    auto calls = hosted.calls();
    auto call = std::find_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.method == "tools/call"; });
    ASSERT_NE(call, calls.end());
    EXPECT_EQ(call->token, "conn-access");
    EXPECT_EQ(hosted.refused(), 0);
}

TEST_F(CodexPeer, RefusedKeyAndUsageLimit) {
    script = [](const StubRequest&) {
        return StubModelServer::openai_error(401, "Incorrect API key provided");
    };
    auto refused = send("hello");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "CODEX_AUTH") << refused.error().message;
    EXPECT_EQ(refused.error().status, 502);
    EXPECT_TRUE(core::read_cli_marks("codex", "default").auth_until);
    core::clear_cli_auth_failure("codex", "default");

    script = [](const StubRequest&) {
        return StubModelServer::openai_error(429, "You've hit your usage limit.",
                                             "usage_limit_reached");
    };
    auto limited = send("again");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, "CLI_LIMIT") << limited.error().message;
    EXPECT_TRUE(core::read_cli_marks("codex", "default").limit_until);
}

}  // namespace
}  // namespace vantrel::cli::codex_peer_test
