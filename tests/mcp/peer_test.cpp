// User MCP servers against the real peers: the reference server over stdio and over
// Streamable HTTP with sessions (the same tools in the same order), and the SDK's stateless
// server answering in JSON and in event streams.
#include <gtest/gtest.h>

#include "mcp/http_client.hpp"
#include "mcp/user_servers.hpp"

namespace vantrel::mcp {
namespace {

const std::string kDir = MCP_NODE_DIR;

// tests/node/everything_http.mjs in one of its modes, until the test ends.
struct HttpPeer {
    std::optional<platform::Process> proc;
    std::string url;

    explicit HttpPeer(const std::string& mode) {
        platform::ProcessSpec spec;
        spec.argv = {MCP_NODE, kDir + "/everything_http.mjs", mode};
        spec.cwd = kDir;
        spec.stdin_io = platform::Io::pipe;
        spec.stderr_io = platform::Io::inherit;
        auto p = platform::Process::spawn(spec);
        if (!p) throw std::runtime_error(p.error().message);
        proc.emplace(std::move(*p));
        auto line = proc->read_line(platform::OutStream::out, rt::after(std::chrono::seconds(60)));
        if (!line || !*line || !(*line)->starts_with("PORT ")) throw std::runtime_error("no PORT line");
        url = "http://127.0.0.1:" + (*line)->substr(5) + "/mcp";
    }
};

std::vector<std::string> names(const std::vector<McpTool>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.name);
    return out;
}

TEST(McpPeer, ReferenceServerOverStdioAndHttp) {
    core::McpServerConfig stdio;
    stdio.name = "everything";
    stdio.kind = "stdio";
    stdio.command = MCP_NODE;
    stdio.args = {kDir + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js", "stdio"};
    auto s = connect_user_mcp_server(stdio);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->tools.size(), 13u);
    auto echo = s->connection->call_tool("echo", {{"message", "hello"}}, nullptr);
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_NE(echo->text.find("hello"), std::string::npos) << echo->text;

    HttpPeer peer("everything");
    core::McpServerConfig http;
    http.name = "web";
    http.url = peer.url;
    auto h = connect_user_mcp_server(http);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(names(h->tools), names(s->tools));
    auto hecho = h->connection->call_tool("echo", {{"message", "over http"}}, nullptr);
    ASSERT_TRUE(hecho) << hecho.error();
    EXPECT_NE(hecho->text.find("over http"), std::string::npos) << hecho->text;
}

TEST(McpPeer, StatelessServerInJsonAndEventStreams) {
    for (const char* mode : {"stateless", "stateless-sse"}) {
        HttpPeer peer(mode);
        core::McpServerConfig http;
        http.name = "two";
        http.url = peer.url;
        auto h = connect_user_mcp_server(http);
        ASSERT_TRUE(h) << mode << ": " << h.error();
        EXPECT_EQ(names(h->tools), (std::vector<std::string>{"echo", "add"})) << mode;
        auto sum = h->connection->call_tool("add", {{"a", 2}, {"b", 3}}, nullptr);
        ASSERT_TRUE(sum) << sum.error();
        EXPECT_EQ(sum->text, "5") << mode;
        auto bad = h->connection->call_tool("add", {{"a", "x"}}, nullptr);
        ASSERT_TRUE(bad);
        EXPECT_TRUE(bad->is_error) << mode << ": " << bad->text;
    }
}

// The SDK's server asking us inside a streamed tools/call answer: "ping" is answered, what the
// client does not offer (elicitation) is refused at once, and a JSON-RPC error that comes as
// an event after a notification is the call's error.
TEST(McpPeer, RequestsInsideAStreamedAnswerAreAnsweredAtOnce) {
    HttpPeer peer("asks");
    McpHttpEndpoint e(peer.url, "");
    auto init = mcp_initialize(e);
    ASSERT_TRUE(init) << init.error();
    auto ask = mcp_call_tool(e, "ask", json::object());
    ASSERT_TRUE(ask) << ask.error();
    EXPECT_EQ(ask->text, "refused -32601");
    auto ping = mcp_call_tool(e, "ping-back", json::object());
    ASSERT_TRUE(ping) << ping.error();
    EXPECT_EQ(ping->text, "pong");
    auto broken = mcp_call_tool(e, "broken", json::object());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "MCP error -32603: the tool broke");  // the SDK writes the code in
}

// The SDK's server settling on protocol 2025-03-26: every later request carries that
// version; a server that answers a version this client does not speak is refused.
TEST(McpPeer, TheNegotiatedProtocolVersionIsUsed) {
    HttpPeer peer("protocol:2025-03-26");
    core::McpServerConfig http;
    http.name = "older";
    http.url = peer.url;
    auto h = connect_user_mcp_server(http);
    ASSERT_TRUE(h) << h.error();
    auto header = h->connection->call_tool("protocol-header", json::object(), nullptr);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->text, "2025-03-26");

    HttpPeer unknown("protocol:1999-01-01");
    McpHttpEndpoint e(unknown.url, "");
    auto init = mcp_initialize(e);
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error(),
              "The MCP server answered with protocol version 1999-01-01, which this client does "
              "not speak (it speaks 2025-06-18, 2025-03-26)");
}

}  // namespace
}  // namespace vantrel::mcp
