// The real Claude Code CLI (npm, pinned in tests/peers/cli) driven by the engine against the
// stub model server, with a fresh HOME: text, a Bash tool call, resume and a lost resume
// id, a usage limit that moves to a second account, a failed sign-in, a call of the
// application's tools through the MCP run token, and Stop during a Bash command.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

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
#include "tools/shell/proc_check.hpp"
#include "util/random.hpp"

namespace vantrel::cli {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
namespace fs = std::filesystem;

// SetUp() sends this as the agent's soul setting, and the first test looks for the exact sentence
// in the system prompt the CLI sends, so it must be wording the CLI would not write by itself.
constexpr const char* kSoulMarker = "You are the probe agent of the peer test.";

// An unset CLAUDE_BIN gives an empty path, since building a std::string from a null pointer is
// undefined. SetUp() hands the result to its file check before anything else runs.
std::string claude_bin() {
    const char* bin = std::getenv("CLAUDE_BIN");
    return bin ? bin : "";
}

using cli::testing::ScopedEnv;

// Wraps the content blocks in one complete streamed assistant message with a fixed token usage.
// The stop reason steers the CLI: "end_turn" closes the turn, while "tool_use" makes it run the
// tool and send another request with the result.
StubReply sse(const json& content, const std::string& stop = "end_turn") {
    return StubModelServer::anthropic_sse(
        StubModelServer::anthropic_events(StubModelServer::anthropic_message(
            content, stop, {{"input_tokens", 11}, {"output_tokens", 7}})));
}
StubReply text_reply(const std::string& text) {
    return sse(json::array({{{"type", "text"}, {"text", text}}}));
}
// One fixed tool id is enough because a script asks for a tool once and answers with text as soon
// as answers_a_tool() sees the result.
StubReply tool_reply(const std::string& name, const json& input) {
    return sse(
        json::array(
            {{{"type", "tool_use"}, {"id", "toolu_peer1"}, {"name", name}, {"input", input}}}),
        "tool_use");
}

// The last message of a Messages request: its role, and whether it carries a tool result.
bool answers_a_tool(const StubRequest& req) {
    const json body = req.json();
    // operator[] on a const json must not be given a missing key, and back() needs an element, so
    // both are ruled out first.
    if (!body.contains("messages") || body["messages"].empty()) return false;
    const json& content = body["messages"].back()["content"];
    // Content may be a plain string, which cannot hold a tool_result block.
    if (!content.is_array()) return false;
    for (const auto& block : content)
        if (block.value("type", "") == "tool_result") return true;
    return false;
}

// Every text of the user turns of a request, in order.
std::string user_texts(const StubRequest& req) {
    std::string out;
    const json body = req.json();
    // Expects "messages" to be present. Content comes either as one string or as a list of blocks,
    // and both forms are read; blocks that are not text, such as tool results, are left out.
    for (const auto& m : body["messages"]) {
        if (m.value("role", "") != "user") continue;
        if (m["content"].is_string()) out += m["content"].get<std::string>() + "\n";
        if (m["content"].is_array())
            for (const auto& b : m["content"])
                if (b.value("type", "") == "text") out += b.value("text", "") + "\n";
    }
    return out;
}

// The system prompt is either one string or a list of text blocks. Blocks are joined with no
// separator, so a search can also match across a block boundary. The request must have a "system"
// field.
std::string system_text(const StubRequest& req) {
    const json body = req.json();
    if (body["system"].is_string()) return body["system"];
    std::string out;
    for (const auto& b : body["system"]) out += b.value("text", "");
    return out;
}

// A process whose command line holds `marker`, if any is still running.
bool marker_running(const std::string& marker) {
    return !vantrel::testing::alive_of(vantrel::testing::pids_with_cmdline(marker)).empty();
}

template <typename F>
bool eventually(F&& ok, std::chrono::milliseconds limit) {
    return vantrel::testing::eventually(std::forward<F>(ok), limit);
}

// Runs the real engine and CLI against a local stub. A test sets `script`, calls send(), then
// inspects the stored rows, the published events and the requests the stub recorded. The stub's
// handler looks `script` up at each request, so a test can swap the replies between turns without
// touching the engine.
class ClaudePeer : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    peers::StubScript script;  // outlives the server that calls it
    StubModelServer model;
    model::TurnRequest req;
    // Optional because their values, the temporary home and the stub's address, are only put
    // together in SetUp(). Each lives as long as the fixture object, so the variables cover the
    // whole test body.
    std::optional<ScopedEnv> home, base, key, retries;

    void SetUp() override {
        VANTREL_NEED_FILE(claude_bin(), vantrel::testing::kInstallPinnedClis);
        fs::create_directories(fx.dir / "home");
        fs::create_directories(fx.dir / "work");
        fx.core->workspace = fx.dir / "workspace";
        fs::create_directories(fx.core->workspace);
        // The home directory is new and empty, so settings or a sign-in of the person running the
        // tests cannot take part.
        home.emplace("HOME", (fx.dir / "home").string());
        base.emplace("ANTHROPIC_BASE_URL", model.base_url());
        key.emplace("ANTHROPIC_API_KEY", "sk-test");
        // With no retries by the CLI, a 429 or 401 from the stub surfaces at once instead of after
        // a series of waits.
        retries.emplace("CLAUDE_CODE_MAX_RETRIES", "0");
        model.set_handler("POST /v1/messages", [this](const StubRequest& r) { return script(r); });

        store::Session s;
        s.id = "s1";
        s.engine = "claude-code";
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        req.core = fx.core;
        // The request gets a copy of the session. The working directory is set on that copy only,
        // after the row was inserted.
        req.session = s;
        req.session.workdir = (fx.dir / "work").string();
        // "s1" and "a1" are repeated in send(), stored_id() and rows(); change them together or
        // the lookups find nothing.
        req.context.session_id = "s1";
        req.context.workdir = fx.dir / "work";
        req.agent.id = "a1";
        req.settings.claude_path = claude_bin();
        req.settings.soul = kSoulMarker;
        // The only account unless a test adds one. Its name is empty, yet the usage limit notice
        // calls it "Default".
        req.settings.cli_accounts = {{"default", "claude", "", true}};
    }
    // Limit and sign-in marks are reached by account id through free functions, not through
    // fx.core. They are cleared for both ids used here so that a mark set by one test does not
    // influence the account choice in the next.
    void TearDown() override {
        for (const char* id : {"default", "work1"}) {
            core::clear_cli_limit_mark("claude", id);
            core::clear_cli_auth_failure("claude", id);
        }
    }
    // Runs one whole turn as the application would: the user message is stored first, then the
    // engine runs with the same text as its prompt. The turn blocks until it ends, which is why
    // the Stop test does not use this helper.
    Result<std::string> send(const std::string& prompt) {
        EXPECT_TRUE(store::insert_message(*fx.core, "s1", "user", prompt, std::nullopt));
        req.prompt = prompt;
        auto r = make_cli_engines()->run_turn(req);
        // What the run entry does after every turn: the turn's rows are the agent's.
        fx.query([](SQLite::Database& db) {
            // Only rows that have no agent yet are changed, so rows of earlier turns keep theirs
            // and user messages stay without one.
            return db.exec(
                "UPDATE messages SET agent_id = 'a1' WHERE role != 'user' AND agent_id IS NULL");
        });
        return r;
    }
    // Keeps the model calls in the order they arrived and drops other requests the CLI may send to
    // the same address.
    std::vector<StubRequest> messages_requests() {
        std::vector<StubRequest> out;
        for (auto& r : model.requests())
            if (r.method == "POST" && r.path == "/v1/messages") out.push_back(r);
        return out;
    }
    // The resume id kept for this session and agent, or nullopt if there is none. The key differs
    // by account: "claude-code" for the default one, "claude-code@work1" for the second. The
    // database lock is held until the value has been read.
    std::optional<std::string> stored_id(const std::string& key_name = "claude-code") {
        auto guard = fx.core->lock_db();
        return *load_engine_external_id(**guard, "s1", "a1", key_name);
    }
    std::vector<store::Message> rows() { return *store::load_session_messages(*fx.core, "s1"); }
    // Each published payload wraps the agent event under "event"; the wrapper is dropped and the
    // order of publishing kept.
    std::vector<json> events_of(const std::string& type) {
        std::vector<json> out;
        for (auto& [name, payload] : fx.app->events()) {
            auto e = json::parse(payload)["event"];
            if (e["type"] == type) out.push_back(e);
        }
        return out;
    }
};

// Three turns in one session: a new start with a tool call, a resume, and a resume with an id that
// leads nowhere. Each turn builds on the rows and the id left by the one before.
TEST_F(ClaudePeer, TextBashResumeAndALostSession) {
    // The first request ends with the prompt, so it gets the Bash call. The CLI runs the command
    // and sends the result back, and that request gets the final text.
    script = [](const StubRequest& r) {
        return answers_a_tool(r) ? text_reply("All done.")
                                 : tool_reply("Bash", {{"command", "echo probe-ok"}});
    };
    auto first = send("hello");
    ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
    EXPECT_EQ(*first, "All done.");
    auto stored = rows();
    // The user's "hello", the record of the Bash call and the answer, in that order.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].content, "Bash: echo probe-ok");
    // echo prints a line break after the text, but the output arrives without it.
    EXPECT_EQ(stored[1].payload->get()["cliTool"]["output"], "probe-ok");
    EXPECT_EQ(stored[2].content, "All done.");
    ASSERT_FALSE(events_of("usage").empty());
    auto seen = messages_requests();
    // A tool call takes two model requests at the least; the lower bound leaves room for further
    // ones from the CLI.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("x-api-key"), "sk-test");
    EXPECT_NE(system_text(seen[0]).find(kSoulMarker), std::string::npos);
    // Kept to compare with the ids after the second and third turn.
    const auto session = stored_id();
    ASSERT_TRUE(session);

    // The next turn resumes: the CLI brings the history and gets the bare prompt.
    model.reset();
    model.set_handler("POST /v1/messages", [this](const StubRequest& r) { return script(r); });
    script = [](const StubRequest&) { return text_reply("Second."); };
    auto second = send("again");
    ASSERT_TRUE(second) << second.error().message;
    seen = messages_requests();
    ASSERT_FALSE(seen.empty());
    const std::string users = user_texts(seen.back());
    EXPECT_NE(users.find("hello"), std::string::npos);
    // This heading opens the context the engine adds when it starts a fresh CLI session. In a
    // resumed one it would give the model the history twice.
    EXPECT_EQ(users.find("Conversation so far"), std::string::npos);
    EXPECT_EQ(stored_id(), session);

    // A session id the CLI never saw: forgotten, and the turn starts fresh with the context.
    {
        // The block releases the database lock before send() needs the database again.
        auto guard = fx.core->lock_db();
        ASSERT_TRUE(save_engine_external_id(**guard, "s1", "a1", "claude-code", util::uuid_v4()));
    }
    model.reset();
    model.set_handler("POST /v1/messages", [this](const StubRequest& r) { return script(r); });
    script = [](const StubRequest&) { return text_reply("Fresh."); };
    auto third = send("third");
    ASSERT_TRUE(third) << third.error().code << ": " << third.error().message;
    EXPECT_EQ(*third, "Fresh.");
    seen = messages_requests();
    ASSERT_FALSE(seen.empty());
    // The match covers the heading and the first entry together, so it also proves that the
    // context starts with the oldest message.
    EXPECT_NE(user_texts(seen.back()).find("Conversation so far (for context):\n\n[User] hello"),
              std::string::npos);
    ASSERT_TRUE(stored_id());
    EXPECT_NE(stored_id(), session);
}

// The two accounts are told apart by their API key: the default one uses the fixture's "sk-test",
// the second one "sk-acct" from its own settings file.
TEST_F(ClaudePeer, UsageLimitMovesToTheSecondAccount) {
    const fs::path work = fx.dir / "cli-accounts/claude/work1";
    fs::create_directories(work);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the CLI reads it. The CLI runs the apiKeyHelper command and uses what it prints as the key.
    std::ofstream(work / "settings.json")
        << json{{"apiKeyHelper", "echo sk-acct"},
                {"env", {{"ANTHROPIC_BASE_URL", model.base_url()}}}}
               .dump();
    // Added behind the default account, which is therefore tried first.
    req.settings.cli_accounts.push_back({"work1", "claude", "Work", true});
    // The reply depends on the key alone, so the default account fails however often it is tried,
    // and only a real switch can produce "From work.".
    script = [](const StubRequest& r) {
        if (r.header("x-api-key") == "sk-test")
            return StubModelServer::anthropic_error(429, "rate_limit_error",
                                                    "Number of request tokens has exceeded your "
                                                    "per-minute rate limit");
        return text_reply("From work.");
    };
    auto r = send("hello");
    ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
    EXPECT_EQ(*r, "From work.");
    auto seen = messages_requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().header("x-api-key"), "sk-acct");
    auto notices = events_of("notice");
    // One switch gives one notice. Only its start is compared because the reset time changes from
    // run to run.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0]["message"].get<std::string>().starts_with(
        "Claude Code account \"Default\" hit its usage limit (resets "));
    EXPECT_TRUE(core::read_cli_marks("claude", "default").limit_until);
    // Resume ids are kept per account. The second account has one under its own key, and the
    // failed attempt left none for the default.
    EXPECT_TRUE(stored_id("claude-code@work1"));
    EXPECT_FALSE(stored_id());
}

// With a single account there is nowhere to move to, so the 401 must end the turn as CLI_AUTH and
// leave a sign-in mark on the account. The message is only checked for being there, as its wording
// is the CLI's.
TEST_F(ClaudePeer, FailedSignIn) {
    script = [](const StubRequest&) {
        return StubModelServer::anthropic_error(401, "authentication_error", "invalid x-api-key");
    };
    auto r = send("hello");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CLI_AUTH");
    EXPECT_EQ(r.error().status, 502);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_TRUE(core::read_cli_marks("claude", "default").auth_until);
}

TEST_F(ClaudePeer, ApplicationToolsThroughTheRunToken) {
    std::vector<std::string> sessions_seen;
    // The stub checks tokens while the turn is running, so the list shared with the test body is
    // guarded.
    std::mutex mu;
    // The stub accepts a token only if it is a registered run token at the moment of the call, and
    // notes which session it stands for.
    peers::McpStubServer mcp([&](const std::string& token) {
        auto ctx = core::find_run_mcp_token(token);
        std::lock_guard lock(mu);
        if (ctx) sessions_seen.push_back(ctx->session_id);
        return ctx.has_value();
    });
    // The endpoint's own token is set as well, so the check further down can show that the CLI was
    // given a different one.
    fx.core->local_mcp.set(
        core::LocalMcpEndpoint{"server-own-token", static_cast<std::uint16_t>(mcp.port())});
    script = [](const StubRequest& r) {
        // Claude Code names MCP tools mcp, server and tool joined by double underscores: this is
        // the tool "echo" of the server "agent".
        return answers_a_tool(r) ? text_reply("Echoed.")
                                 : tool_reply("mcp__agent__echo", {{"text", "hi"}});
    };
    auto r = send("hello");
    ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    // Nothing follows the colon because "text" is not one of the input fields a summary is taken
    // from.
    EXPECT_EQ(stored[1].content, "mcp__agent__echo: ");
    EXPECT_EQ(stored[1].payload->get()["cliTool"]["output"], "echo: hi");

    auto calls = mcp.calls();
    // An MCP client also sends requests such as initialize and tools/list, so the tool call has to
    // be picked out.
    auto call = std::find_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.method == "tools/call"; });
    ASSERT_NE(call, calls.end());
    EXPECT_EQ(call->params["arguments"]["text"], "hi");
    EXPECT_EQ(mcp.refused(), 0);
    {
        std::lock_guard lock(mu);
        ASSERT_FALSE(sessions_seen.empty());
        EXPECT_EQ(sessions_seen.front(), "s1");
    }
    EXPECT_NE(call->token, "server-own-token");
    EXPECT_FALSE(core::find_run_mcp_token(call->token));  // gone with the attempt
}

// Signed in with the connector linked, the real turn offers the hosted tool server: the
// prompt has its section and Claude Code calls "quorvane" with the connector's token.
TEST_F(ClaudePeer, HostedToolsForASignedInUserWithTheConnectorLinked) {
    auto secrets = core::use_memory_secret_store();
    mcp::install_user_mcp();  // the application's MCP layer, as the program installs it
    std::vector<std::string> tokens_seen;
    std::mutex mu;
    peers::McpStubServer hosted([&](const std::string& token) {
        std::lock_guard lock(mu);
        tokens_seen.push_back(token);
        return token == "conn-access";
    });
    fx.core->connector->base_url = "http://127.0.0.1:" + std::to_string(hosted.port());
    // The tokens go to the secret store, so the in-memory store must be in place by now.
    mcp::save_connector_tokens({"client-1", "conn-access", std::nullopt, 0});
    {
        std::lock_guard lock(fx.core->account_api->state_mu);
        fx.core->account_api->state = core::SessionState{
            "at-1", "rt-1", core::User{"u-ada", "ada@example.com", std::nullopt, std::nullopt}};
    }
    req.settings.connector_enabled = true;
    script = [](const StubRequest& r) {
        return answers_a_tool(r) ? text_reply("Hosted.")
                                 : tool_reply("mcp__quorvane__echo", {{"text", "doc"}});
    };
    auto r = send("make a doc");
    // Done before the first ASSERT, which would leave the test on failure with the in-memory
    // backend still installed.
    core::set_secret_backend(nullptr);
    ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
    auto seen = messages_requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(system_text(seen[0]).find("## Quorvane services"), std::string::npos);
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].payload->get()["cliTool"]["output"], "echo: doc");
    auto calls = hosted.calls();
    auto call = std::find_if(calls.begin(), calls.end(),
                             [](const auto& c) { return c.method == "tools/call"; });
    ASSERT_NE(call, calls.end());
    EXPECT_EQ(call->token, "conn-access");
    EXPECT_EQ(hosted.refused(), 0);

    // Signed out: no hosted server and no section, whatever the connector holds. (A fresh
    // CLI session, since a resumed one keeps the prompt it started with.)
    {
        std::lock_guard lock(fx.core->account_api->state_mu);
        fx.core->account_api->state = core::SessionState{};
    }
    {
        auto guard = fx.core->lock_db();
        ASSERT_TRUE(delete_engine_external_id(**guard, "s1", "a1", "claude-code"));
    }
    // The backend was removed after the first turn, so it is installed again and given the same
    // tokens. The sign-in state is then what differs from before.
    secrets = core::use_memory_secret_store();
    mcp::save_connector_tokens({"client-1", "conn-access", std::nullopt, 0});
    model.reset();
    model.set_handler("POST /v1/messages", [this](const StubRequest& req) { return script(req); });
    script = [](const StubRequest&) { return text_reply("Local."); };
    // Calls of the first turn stay in the stub's list, so the test checks that the count does not
    // grow.
    const std::size_t before = hosted.calls().size();
    auto local = send("again");
    core::set_secret_backend(nullptr);
    ASSERT_TRUE(local) << local.error().message;
    seen = messages_requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(system_text(seen[0]).find("## Quorvane services"), std::string::npos);
    EXPECT_EQ(hosted.calls().size(), before);
}

TEST_F(ClaudePeer, StopEndsABashCommandInItsOwnSession) {
    // The marker serves twice: as the duration given to timeout, and as the text marker_running()
    // searches for in command lines.
    const std::string marker = vantrel::testing::own_seconds(300);
    script = [marker](const StubRequest& r) {
        return answers_a_tool(r)
                   ? text_reply("never")
                   : tool_reply("Bash", {{"command", "timeout " + marker + " sleep 301"}});
    };
    // send() would block until the turn ends, so the message is stored by hand and the turn runs
    // on its own thread.
    ASSERT_TRUE(store::insert_message(*fx.core, "s1", "user", "wait", std::nullopt));
    req.prompt = "wait";
    auto running =
        std::async(std::launch::async, [&] { return make_cli_engines()->run_turn(req); });
    // Whatever fails below, the run is stopped before the future waits for it.
    struct StopOnExit {
        // The destructor of a std::async future waits for its thread. This object is declared
        // after `running` and so destroyed before it, which cancels the turn first. The token is a
        // copy and relies on copies sharing one cancelled state.
        rt::CancelToken token;
        ~StopOnExit() { token.cancel(); }
    } stop_on_exit{req.context.cancel};
    // Also ends when the run finishes early, so a turn that failed does not use up the whole
    // minute.
    ASSERT_TRUE(eventually(
        [&] { return marker_running(marker) || running.wait_for(0s) == std::future_status::ready; },
        60s));
    // The wait may have ended for either reason. If the command is not there, the stored rows are
    // printed to show how far the turn came.
    if (!marker_running(marker)) {
        std::string seen;
        for (const auto& m : rows())
            seen +=
                m.role + ": " + m.content + " " + (m.payload ? m.payload->get().dump() : "") + "\n";
        FAIL() << "the command never started:\n" << seen;
    }
    const auto stopped = std::chrono::steady_clock::now();
    req.context.cancel.cancel();
    // Two limits: ten seconds keeps a stuck run from being read with get(), which would block, and
    // the next check demands that Stop really took less than one second.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CANCELLED");
    // The turn may return slightly before the command's processes are gone, so they get a few
    // seconds.
    EXPECT_TRUE(eventually([&] { return !marker_running(marker); }, 5s));
    // The run must leave nothing behind in this directory. The directory itself has to exist, as
    // is_empty throws for a missing path.
    EXPECT_TRUE(fs::is_empty(fx.dir / "run"));
}

}  // namespace
}  // namespace vantrel::cli
