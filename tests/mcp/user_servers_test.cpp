// User MCP servers over a scripted stdio child: the handshake past noise, parallel calls,
// a late reply skipped, a closed server; start failures; an HTTP server whose handshake
// hangs past the connect limit; the run's set and its names.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/secrets.hpp"
#include "mcp/user_servers.hpp"
#include "native/turn_setup.hpp"
#include "net/http_server.hpp"

namespace vantrel::mcp {
namespace {

core::McpServerConfig stdio_fixture() {
    core::McpServerConfig c;
    c.name = "fx";
    c.kind = "stdio";
    c.command = MCP_STDIO_FIXTURE;
    return c;
}

std::vector<std::string> names(const std::vector<McpTool>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.name);
    return out;
}

TEST(UserMcpStdio, HandshakeSkipsNoiseAndCallsRunInTurn) {
    StdioLimits limits;
    limits.call = std::chrono::milliseconds(2000);
    auto connected = connect_user_mcp_server(stdio_fixture(), nullptr, limits);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(names(connected->tools), (std::vector<std::string>{"echo", "slow", "quit"}));
    auto& conn = connected->connection;

    auto r = conn->call_tool("echo", {{"text", "hi"}}, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "echo: hi");

    // Two calls at once each get their own reply.
    auto a = std::async(std::launch::async, [&] {
        return conn->call_tool("slow", {{"ms", 100}, {"text", "a"}}, nullptr);
    });
    auto b = std::async(std::launch::async, [&] {
        return conn->call_tool("echo", {{"text", "b"}}, nullptr);
    });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->text, "slow: a");
    EXPECT_EQ(rb->text, "echo: b");

    // A call that times out leaves its reply behind; the next call skips it by id.
    auto late = conn->call_tool("slow", {{"ms", 2600}, {"text", "late"}}, nullptr);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "tools/call timed out");
    auto next = conn->call_tool("echo", {{"text", "next"}}, nullptr);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->text, "echo: next");

    // A cancelled wait gives the turn back.
    rt::CancelToken cancel;
    cancel.cancel();
    EXPECT_FALSE(conn->call_tool("echo", {{"text", "x"}}, &cancel));

    auto quit = conn->call_tool("quit", json::object(), nullptr);
    ASSERT_FALSE(quit);
    EXPECT_EQ(quit.error(), kServerClosed);
    EXPECT_FALSE(conn->call_tool("echo", json::object(), nullptr));
}

TEST(UserMcpStdio, StartFailures) {
    core::McpServerConfig c = stdio_fixture();
    c.command = "/nonexistent/x";
    auto r = connect_user_mcp_server(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not start /nonexistent/x: No such file or directory");

    c.command = "no-such-program-vantrel";
    r = connect_user_mcp_server(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not start no-such-program-vantrel: No such file or directory");

    core::McpServerConfig http;
    http.name = "web";
    http.kind = "http";
    EXPECT_FALSE(connect_user_mcp_server(http));
}

// An HTTP server whose handshake hangs (its answer is an event stream that never sends) is
// stopped at the connect limit; a tool list slower than that limit is still waited for, on
// its own request limit; an initialized notification that is never answered holds the
// handshake only briefly, well inside the limit.
TEST(UserMcpHttp, TheHandshakeEndsAtTheLimitAndTheToolListHasItsOwn) {
    for (const std::string slow : {"initialize", "tools/list", "notifications/initialized"}) {
        std::mutex mu;
        std::vector<std::shared_ptr<net::SseStream>> held;
        net::HttpServer http;
        http.route("POST", "/mcp", [&](const net::HttpRequest& r) {
            const json body = json::parse(r.body, nullptr, false);
            const std::string method = body.value("method", "");
            if (method == slow && slow != "tools/list") {
                net::HttpResponse hung;
                hung.events = net::SseStream::make();
                std::lock_guard lock(mu);
                held.push_back(hung.events);
                return hung;
            }
            if (!body.contains("id")) return net::HttpResponse::empty(202);
            // Past the 2 s connect limit, inside the list's own 20 s.
            if (method == slow) std::this_thread::sleep_for(std::chrono::seconds(3));
            json result = method == "initialize"
                              ? json{{"protocolVersion", "2025-06-18"},
                                     {"capabilities", json::object()},
                                     {"serverInfo", {{"name", "slow"}, {"version", "1"}}}}
                              : json{{"tools", json::array({{{"name", "echo"}}})}};
            return net::HttpResponse::json(
                200, json{{"id", body["id"]}, {"jsonrpc", "2.0"}, {"result", result}}.dump());
        });
        const std::uint16_t port = *http.start();
        core::McpServerConfig c;
        c.name = "slow";
        c.kind = "http";
        c.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
        StdioLimits limits;
        limits.http_connect = std::chrono::seconds(slow == "notifications/initialized" ? 8 : 2);
        auto r = connect_user_mcp_server(c, nullptr, limits);
        if (slow == "initialize") {
            // Each request alone may take 20 s: only the handshake's bound ends it sooner.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), kConnectionTimedOut);
        } else {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(r->tools.size(), 1u);
            EXPECT_EQ(r->tools[0].name, "echo");
        }
        std::lock_guard lock(mu);
        for (auto& s : held) s->close();
    }
}

TEST(UserMcpSet, RoutesCallsToTheirServer) {
    class Fixed : public model::McpConnection {
      public:
        McpResult<McpToolResult> call_tool(const std::string& tool, const json&,
                                           const rt::CancelToken*) override {
            if (tool == "fail") return std::unexpected(std::string("broke"));
            return McpToolResult{tool == "empty" ? "" : "ran " + tool, tool == "flag"};
        }
    };
    UserMcpTools set({{"srv", std::make_shared<Fixed>()}}, {{"mcp__srv__a", {"srv", "a.b"}},
                                                            {"mcp__srv__e", {"srv", "empty"}},
                                                            {"mcp__srv__f", {"srv", "fail"}},
                                                            {"mcp__srv__g", {"srv", "flag"}},
                                                            {"mcp__gone__x", {"gone", "x"}}});
    EXPECT_FALSE(set.call("mcp__srv__zzz", {}, nullptr));
    auto out = [&](const char* n) { return *set.call(n, json::object(), nullptr); };
    EXPECT_EQ(out("mcp__srv__a").text, "ran a.b");
    EXPECT_EQ(out("mcp__srv__e").text, "(no output)");
    EXPECT_EQ(out("mcp__srv__f").text, "broke");
    EXPECT_TRUE(out("mcp__srv__f").is_error);
    EXPECT_TRUE(out("mcp__srv__g").is_error);
    EXPECT_EQ(out("mcp__gone__x").text, "MCP server is not connected");
}

TEST(UserMcpSet, ToolNames) {
    EXPECT_EQ(native::mcp_tool_name("srv", "get item.v2"), "mcp__srv__get_item_v2");
    EXPECT_EQ(native::mcp_tool_name("srv", "a-b_c"), "mcp__srv__a-b_c");
    EXPECT_EQ(native::mcp_tool_name("srv", "é"), "mcp__srv___");
    const std::string long_name(80, 'x');
    EXPECT_EQ(native::mcp_tool_name("srv", long_name).size(), 64u);
    EXPECT_EQ(native::mcp_tool_name("srv", long_name),
              native::mcp_tool_name("srv", long_name + "y"));
}

TEST(UserMcpSet, PortConnectsAndFailsPerServer) {
    install_user_mcp();
    auto port = model::mcp_port();
    core::RunContext ctx;
    auto good = port->connect_user_server(nullptr, stdio_fixture(), ctx);
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->tools.size(), 3u);
    core::McpServerConfig bad = stdio_fixture();
    bad.command = "/nonexistent/x";
    auto failed = port->connect_user_server(nullptr, bad, ctx);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error(), model::kMcpUnavailable);
    EXPECT_TRUE(port->make_user_mcp_set({{"fx", good->connection}}, {}));
}

}  // namespace
}  // namespace vantrel::mcp
