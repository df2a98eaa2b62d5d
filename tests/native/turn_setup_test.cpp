// The native turn's preparation: outside tool names, the connector and the user's MCP
// servers through fake ports, the system prompt's inputs and the checkpoint's user message.
#include <gtest/gtest.h>

#include "mcp/user_servers.hpp"
#include "model/fake_ports.hpp"
#include "model/mcp_port.hpp"
#include "native/turn_setup.hpp"
#include "store/memories.hpp"
#include "turn_fixture.hpp"

namespace vantrel::native {
namespace {

using model::testing::FakeMcp;
using model::testing::SignedIn;
using nlohmann::json;
using testing::TurnFixture;

// Each character other than an ASCII letter, a digit, _ or - becomes one underscore, counted by
// character and not by byte: "größe" gives gr__e although ö and ß take two bytes each. Both
// prefixes used with the long names, "mcp__srv__" and "quorvane__", are 10 bytes, which leaves 54
// of the 64 for the tool's own name.
TEST(OutsideToolNames, CleanedAndCutTo64Bytes) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {mcp_tool_name("files", "read.file"), "mcp__files__read_file"},
        {mcp_tool_name("files", "a-b_C9"), "mcp__files__a-b_C9"},
        {mcp_tool_name("files", "größe"), "mcp__files__gr__e"},
        {mcp_tool_name("srv", std::string(80, 'x')), "mcp__srv__" + std::string(54, 'x')},
        {connector_tool_name("docs.create"), "quorvane__docs_create"},
        {connector_tool_name("a b/ü"), "quorvane__a_b__"},
        {connector_tool_name(std::string(70, 'z')), "quorvane__" + std::string(54, 'z')},
        {connector_tool_name(""), "quorvane__"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
        // Checked against the constant too, so that the literal lengths above and the limit in the
        // code cannot drift apart.
        EXPECT_LE(c.got.size(), kMaxToolNameBytes);
    }
}

// A minimal tool definition in the shape the model is offered, for filling the fake port's list.
json def(const std::string& name) {
    return {
        {"name", name}, {"description", name + " tool"}, {"input_schema", {{"type", "object"}}}};
}

// Holds the session fixture and a fake MCP port that a test must install itself. The prompt
// callback made by input() writes down what it was given, which is how the tests learn whether the
// connector counted as present and how many memories were loaded.
class TurnSetup : public ::testing::Test {
  protected:
    TurnFixture t;
    std::shared_ptr<FakeMcp> mcp = std::make_shared<FakeMcp>();
    // Empty until the prompt callback has run, which tells "not asked" from "asked with false". A
    // later preparation in the same test overwrites it.
    std::optional<bool> cloud_seen;
    std::size_t memories_seen = 0;

    // The ports are installed outside the fixture object and would otherwise stay in place for the
    // next test. The tool port is taken away by TurnFixture's own destructor.
    void TearDown() override {
        model::install_mcp_port(nullptr);
        model::install_account_port(nullptr);
    }
    // Gives a fresh input on each call, so a test can change settings without touching the next
    // one. The prompt callback captures this, so the input must not be used after the fixture is
    // gone.
    NativeTurnInput input() {
        NativeTurnInput in;
        in.core = t.fx.core;
        in.context = t.ctx;
        in.session.id = "s1";
        in.settings = core::default_settings();
        in.backend = model::AnthropicBackend{"k", "m", "high", "http://127.0.0.1:9"};
        in.system_prompt = [this](const std::vector<store::Memory>& m, bool cloud) {
            cloud_seen = cloud;
            memories_seen = m.size();
            return std::string("PROMPT");
        };
        return in;
    }
    // Keeps the order of the list, since the tests compare the order as well as the names.
    static std::vector<std::string> names(const std::vector<store::JsonValue>& tools) {
        std::vector<std::string> out;
        for (auto& d : tools) out.push_back((*d)["name"]);
        return out;
    }
};

// Follows one full preparation. The port's tools come first, then the connector's, then those of
// the MCP servers, and delegate_task last. Names that turn out equal after cleaning are offered
// once, and the first one wins.
TEST_F(TurnSetup, ToolOrderConnectorAndMcpServers) {
    t.port->offered = {def("read_file"), def("computer_screenshot")};
    model::install_account_port(std::make_shared<SignedIn>());
    // "docs.create" and "docs_create" both clean to quorvane__docs_create, so the second is
    // dropped.
    mcp->connector = std::vector<model::McpToolInfo>{{"docs.create", "Make a doc", json::object()},
                                                     {"docs_create", "Same name", json::object()},
                                                     {"mail", "Send", json::object()}};
    // The prefix "mcp__files__" takes 12 bytes and leaves 52 for the name. The "2" added below
    // sits at position 71 of the tool's name, so the cut removes it and both long names become the
    // same.
    const std::string long_name(70, 'q');
    mcp->servers["files"] = {{"read.file", "Reads", json{{"type", "object"}}},
                             {"read_file", "Dup", json::object()},
                             {long_name, "Long", json::object()},
                             {long_name + "2", "Long too", json::object()}};
    model::install_mcp_port(mcp);
    auto in = input();
    // "broken" fails to connect, "files" answers, and "off" differs from "broken" only in its last
    // flag, which keeps it from being tried at all.
    in.settings.mcp_servers = {{"broken", "http", "http://127.0.0.1:9", {}, {}, true},
                               {"off", "http", "http://127.0.0.1:9", {}, {}, false},
                               {"files", "stdio", {}, "files-server", {}, true}};
    store::add_memory(*t.fx.core, "user", "likes tea");

    auto prepared = prepare_native_turn(in);
    ASSERT_TRUE(prepared) << prepared.error().message;
    const auto& turn = *prepared->turn;
    std::string cut = mcp_tool_name("files", long_name);
    EXPECT_EQ(names(turn.tools),
              (std::vector<std::string>{"read_file", "computer_screenshot", "quorvane__docs_create",
                                        "quorvane__mail", "mcp__files__read_file", cut,
                                        "delegate_task"}));
    // Sub-agents get the same list in the same order without computer_screenshot.
    EXPECT_EQ(names(turn.tools_for_sub_agents),
              (std::vector<std::string>{"read_file", "quorvane__docs_create", "quorvane__mail",
                                        "mcp__files__read_file", cut, "delegate_task"}));
    // The description is prefixed with where the tool comes from, and for the connector with the
    // fact that it costs credits.
    EXPECT_EQ((*turn.tools[2])["description"], "[Quorvane, uses credits] Make a doc");
    EXPECT_EQ((*turn.tools[4])["description"], "[files MCP] Reads");
    EXPECT_EQ((*turn.tools[4])["input_schema"], json({{"type", "object"}}));
    EXPECT_EQ(turn.system_prompt, "PROMPT");
    EXPECT_EQ(cloud_seen, true);
    EXPECT_EQ(memories_seen, 1u);

    ASSERT_TRUE(prepared->context.connector_tools);
    // Maps the cleaned name the model uses back to the real one. Cleaning cannot be undone from
    // the name alone: the dot in "docs.create" is lost.
    EXPECT_EQ(*prepared->context.connector_tools,
              (std::map<std::string, std::string>{{"quorvane__docs_create", "docs.create"},
                                                  {"quorvane__mail", "mail"}}));
    EXPECT_EQ(mcp->connected, std::vector<std::string>{"files"});
    // Two routes for four tools: a dropped duplicate gets no route, so a call by the shared name
    // reaches the first tool. The size is checked first because operator[] on a map would add a
    // missing entry.
    ASSERT_EQ(mcp->routes_seen.size(), 2u);
    EXPECT_EQ(mcp->routes_seen["mcp__files__read_file"].tool, "read.file");
    EXPECT_EQ(mcp->routes_seen[cut].tool, long_name);

    auto notices = t.events_of("notice");
    // One notice for "broken" and none for the disabled server. The failure did not stop the
    // preparation or the other server's tools.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["code"], "MCP_SERVER_FAILED");
    EXPECT_EQ(notices[0]["message"], "broken: connection refused");
}

// The server entry is of the same kind as "broken" above, which does raise a notice. With the
// token cancelled beforehand the preparation still succeeds but stays silent, so that a user's
// stop is not reported as a fault of the server.
TEST_F(TurnSetup, AConnectTheRunsStopCutShortIsNoServerFailure) {
    model::install_mcp_port(mcp);
    auto in = input();
    in.settings.mcp_servers = {{"slow", "http", "http://127.0.0.1:9", {}, {}, true}};
    in.context.cancel.cancel();  // Stop while the servers connect
    ASSERT_TRUE(prepare_native_turn(in));
    EXPECT_TRUE(t.events_of("notice").empty());
}

TEST_F(TurnSetup, ConnectorOnlyWhenSignedInEnabledAndWithTokens) {
    mcp->connector = std::vector<model::McpToolInfo>{{"docs", "Docs", json::object()}};
    model::install_mcp_port(mcp);
    // One row has all three conditions met, and each of the others takes away exactly one, so each
    // condition is shown to be needed by itself.
    struct Case {
        bool signed_in, enabled, tokens;
        bool offered;
    } cases[] = {{true, true, true, true},
                 {false, true, true, false},
                 {true, false, true, false},
                 {true, true, false, false}};
    for (auto& c : cases) {
        model::install_account_port(c.signed_in ? std::make_shared<SignedIn>() : nullptr);
        mcp->tokens = c.tokens;
        auto in = input();
        in.settings.connector_enabled = c.enabled;
        auto prepared = prepare_native_turn(in);
        ASSERT_TRUE(prepared);
        // The fake tool port offers nothing here, so delegate_task is the one tool left without
        // the connector, and "docs" makes two.
        EXPECT_EQ(names(prepared->turn->tools).size(), c.offered ? 2u : 1u);
        EXPECT_EQ(cloud_seen, c.offered);
    }
    // An empty list offers nothing; a failure is a notice with the error's code.
    model::install_account_port(std::make_shared<SignedIn>());
    mcp->tokens = true;
    // A successful answer with no tools counts as no connector for the prompt too, and raises no
    // notice.
    mcp->connector = std::vector<model::McpToolInfo>{};
    ASSERT_TRUE(prepare_native_turn(input()));
    EXPECT_EQ(cloud_seen, false);
    mcp->connector = fail(AppError{"refresh failed", "", 401, nullptr});
    // A connector failure costs the turn its connector tools but does not fail the preparation.
    ASSERT_TRUE(prepare_native_turn(input()));
    EXPECT_EQ(cloud_seen, false);
    auto notices = t.events_of("notice");
    // Events add up over the whole test, so a count of one also proves that the five preparations
    // before this failure raised no notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["code"], "CONNECTOR_ERROR");
    EXPECT_EQ(notices[0]["message"], "refresh failed");
}

// The program's own MCP layer. It installs itself once per process, and each test here takes
// the ports away again, so the port it installed is kept to be put back by each test that uses it.
std::shared_ptr<model::McpPort> user_mcp_port() {
    // The initialiser of a local static runs once, on the first call; later calls return the kept
    // pointer without installing anything, so the caller has to install the port itself.
    static const std::shared_ptr<model::McpPort> port = [] {
        mcp::install_user_mcp();
        return model::mcp_port();
    }();
    return port;
}

// With the program's own MCP layer, a server nobody answers is a failed server, and nobody
// signed in means no connector: nothing from outside is offered.
TEST_F(TurnSetup, AServerNobodyAnswersFailsAndNothingFromOutsideIsOffered) {
    ASSERT_TRUE(user_mcp_port());
    model::install_mcp_port(user_mcp_port());
    auto in = input();
    in.settings.mcp_servers = {{"notes", "http", "http://127.0.0.1:9", {}, {}, true}};
    // Gives the session a row that is not a user message, so the checkpoint test below runs on a
    // history that is not empty.
    t.add("notice", "n");
    auto prepared = prepare_native_turn(in);
    ASSERT_TRUE(prepared);
    // No tools were offered by the fake port, no account port is installed and the server fails,
    // which leaves the built-in delegate_task.
    EXPECT_EQ(names(prepared->turn->tools), std::vector<std::string>{"delegate_task"});
    EXPECT_EQ(cloud_seen, false);
    auto notices = t.events_of("notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["code"], "MCP_SERVER_FAILED");
    // The server's name, then the connection's own failure text.
    EXPECT_TRUE(notices[0]["message"].get<std::string>().starts_with("notes: Failed to connect"))
        << notices[0];
    // No user message yet: the checkpoint belongs to message 0.
    auto cp = prepared->turn->checkpoint.lock();
    ASSERT_TRUE(cp);
    EXPECT_EQ((**cp).user_message_id, 0);
}

}  // namespace
}  // namespace vantrel::native
