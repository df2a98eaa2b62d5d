// The local MCP server over HTTP with a fake tool host: routes and methods, the access
// check, batches, the methods and what a run token or the server token may call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/mcp_tokens.hpp"
#include "core/run_fixture.hpp"
#include "mcp/local_server.hpp"
#include "net/http_client.hpp"
#include "net/raw_socket.hpp"
#include "tools/approval.hpp"

namespace vantrel::mcp {
namespace {

using json = nlohmann::json;

// Builds a definition in the host's spelling, with "input_schema";
// ServerTokenServesOnlyRunFreeTools checks that clients get it as "inputSchema".
json def(const std::string& name) {
    return {
        {"name", name}, {"description", name + " tool"}, {"input_schema", {{"type", "object"}}}};
}

// Calls leave a record and get a canned answer, so nothing real happens. Tests set output and
// approve_answer before a request and read the records once its response is in.
class FakeHost : public ToolHost {
  public:
    // One entry per execute_tool call, session id first, as in "s1 read_file", so a test can see
    // which run the call was made for.
    std::vector<std::string> executed;
    // One entry per run_agent_tool call, the name followed by the arguments as JSON, as in "memory
    // {}".
    std::vector<std::string> agent_calls;
    model::ToolOutput output = model::tool_ok("done");
    // Set to false by a test that needs the user's refusal.
    bool approve_answer = true;
    int approvals = 0;

    std::vector<store::JsonValue> run_tools(const std::shared_ptr<core::Core>&,
                                            const core::ToolContext&) override {
        // Two tools against the twelve of run_free_tools, so the length of a tools/list answer
        // tells which list was served.
        return {def("read_file"), def("memory")};
    }
    std::vector<store::JsonValue> run_free_tools() override {
        std::vector<store::JsonValue> out;
        for (auto n : kRunFree) out.push_back(def(n));
        return out;
    }
    bool is_run_free(std::string_view name) override {
        for (auto n : kRunFree)
            if (name == n) return true;
        return false;
    }
    model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>&, const std::string& name,
                                     const store::JsonValue& args) override {
        // Dumping the arguments shows what the server passes when the client gave none: an empty
        // object.
        agent_calls.push_back(name + " " + args->dump());
        return model::tool_ok("agent " + name);
    }
    std::optional<std::string> tool_group(std::string_view name) override {
        // read_file is known but not run-free, while a name such as mcp__x__y has no group and is
        // on no list. The tests expect a different error message for each.
        if (name == "read_file") return "files";
        return std::nullopt;
    }
    model::ToolOutput execute_tool(const std::shared_ptr<core::Core>&, const core::ToolContext& ctx,
                                   const model::ToolCall& call) override {
        executed.push_back(ctx.session_id + " " + call.name);
        return output;
    }
    bool approve(const std::shared_ptr<core::Core>&, const core::ToolContext&, const std::string&,
                 const store::JsonValue&) override {
        // Counted before answering, so refusals count too.
        ++approvals;
        return approve_answer;
    }

    // The order and the length matter: a test expects twelve tools with memory first.
    static constexpr const char* kRunFree[] = {
        "memory",          "skill_view",    "skill_save",      "session_search",
        "schedule_create", "schedule_list", "schedule_delete", "send_message",
        "mail_search",     "mail_read",     "mail_draft",      "calendar_events"};
};

// Each test gets its own Core, host, server and client. Members are destroyed in reverse order, so
// the server goes before the host and the Core it was started with.
class LocalMcp : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::unique_ptr<LocalMcpServer> server;
    net::HttpClient http;

    void SetUp() override {
        // The token is a fixed text the tests can write into headers; the port is asked from the
        // server afterwards.
        auto s = LocalMcpServer::start({fx.core, "server-token", host});
        // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a
        // null server.
        ASSERT_TRUE(s) << s.error().message;
        server = std::move(*s);
    }

    std::string url(std::string_view path = "/mcp") const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
    }

    // Sends one request and hands back whatever status came. Passing std::nullopt as the token
    // leaves the Authorization header out, which differs from sending a wrong one.
    net::HttpClientResponse send(std::string method, std::string body,
                                 std::optional<std::string> token = "server-token",
                                 net::HeaderList extra = {}, std::string path = "/mcp") {
        net::HttpClientRequest r;
        r.method = std::move(method);
        r.url = url(path);
        if (token) r.header("Authorization", "Bearer " + *token);
        for (auto& [k, v] : extra) r.header(k, v);
        // A POST carries a body even when it is empty; the other methods get one only when the
        // caller gives text.
        if (!body.empty() || r.method == "POST") r.bytes(std::move(body), "application/json");
        auto resp = http.send(std::move(r));
        EXPECT_TRUE(resp) << resp.error().message;
        // A failed send has already been recorded as a test failure; the default response lets the
        // caller go on without reading a missing value.
        return resp ? *resp : net::HttpClientResponse{};
    }
    // A request as a client sends it ("jsonrpc": "2.0" added when the message lacks it).
    json rpc(json msg, std::optional<std::string> token = "server-token") {
        if (!msg.contains("jsonrpc")) msg["jsonrpc"] = "2.0";
        auto r = send("POST", msg.dump(), std::move(token));
        // JSON-RPC errors also come with status 200, so this helper suits them too; tests of 202,
        // 400 or 401 call send instead.
        EXPECT_EQ(r.status(), 200) << r.body;
        // With exceptions off, a body that is not JSON becomes a discarded value here instead of a
        // throw.
        return json::parse(r.body, nullptr, false);
    }
};

TEST_F(LocalMcp, RoutesMethodsAndBodyLimit) {
    for (const char* m : {"GET", "DELETE", "PUT"}) {
        // These go out with the right token, so 405 is about the method and not about access. Only
        // GET and DELETE must have an empty body.
        auto r = send(m, "", "server-token");
        EXPECT_EQ(r.status(), 405) << m;
        if (std::string(m) != "PUT") {
            EXPECT_EQ(r.body, "") << m;
        }
    }
    EXPECT_EQ(send("POST", "{}", "server-token", {}, "/x").status(), 404);

    // Too long is answered before the access check.
    auto big = send("POST", std::string(3'000'000, 'a'), std::nullopt);
    // The limit lies between about 2,000,000 bytes, which MessagesAndBatches sends and gets
    // answered as a message, and the 3,000,000 sent here.
    EXPECT_EQ(big.status(), 413);
    EXPECT_TRUE(big.body.starts_with("Failed to buffer the request body: ")) << big.body;
    EXPECT_EQ(big.head.header("content-type").value_or(""), "text/plain; charset=utf-8");

    auto none = send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", std::nullopt);
    EXPECT_EQ(none.status(), 401);
    EXPECT_EQ(none.body, "");
    // The refusal is bare: no text and no challenge header telling the client how to sign in.
    EXPECT_FALSE(none.head.header("www-authenticate"));
}

// A head is answered on its own when its body would change nothing: whoever has no token
// gets no byte of a body read, and a body that never comes is not waited for.
TEST_F(LocalMcp, HeadIsCheckedBeforeAnyBodyIsRead) {
    const std::string host_line = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    // Announces 1000 bytes but brings one. A server that waited for the rest would send nothing,
    // and the read below would end without the expected status.
    const std::string sized = "Content-Length: 1000\r\n\r\n{";
    // Each head is written out by hand, and status is the start of the expected status line.
    struct Case {
        std::string head;
        const char* status;
    } cases[] = {
        {"POST /mcp HTTP/1.1\r\n" + host_line + sized, "HTTP/1.1 401"},
        {"POST /mcp HTTP/1.1\r\n" + host_line + "Authorization: Bearer wrong\r\n" +
             "Transfer-Encoding: chunked\r\n\r\n3\r\n{\"a",
         "HTTP/1.1 401"},
        {"POST /mcp HTTP/1.1\r\n" + host_line +
             "Origin: http://evil.example\r\nAuthorization: Bearer server-token\r\n" + sized,
         "HTTP/1.1 403"},
        {"POST /other HTTP/1.1\r\n" + host_line + "Authorization: Bearer server-token\r\n" + sized,
         "HTTP/1.1 404"},
        {"PUT /mcp HTTP/1.1\r\n" + host_line + "Authorization: Bearer server-token\r\n" + sized,
         "HTTP/1.1 405"},
        // Too long is still answered for its size first, and unread.
        {"POST /mcp HTTP/1.1\r\n" + host_line + "Content-Length: 3000000\r\n\r\n{", "HTTP/1.1 413"},
        // Two Host lines: which server is meant cannot be told.
        {"POST /mcp HTTP/1.1\r\n" + host_line + "Host: evil.example\r\n" +
             "Authorization: Bearer server-token\r\n" + sized,
         "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        // A raw socket can stop in the middle of a body and send two Host lines, which a normal
        // HTTP client is not made to do.
        test::RawSocket s(server->port());
        ASSERT_TRUE(s.send(c.head));
        std::string got = s.read_until("", std::chrono::seconds(10));
        EXPECT_TRUE(got.starts_with(c.status)) << c.head << "\n-> " << got;
        // The connection must also be closed: with the announced body still outstanding, the next
        // bytes on it could not be told apart as a new request.
        EXPECT_TRUE(s.eof()) << c.head;
    }
    // Several heads carry the right token, so these empty records show that a refusal for origin,
    // path, method or Host also ran nothing.
    EXPECT_TRUE(host->agent_calls.empty());
    EXPECT_TRUE(host->executed.empty());
}

// The run a head was admitted with is the request's run, even when its turn ends while the
// body is still coming.
TEST_F(LocalMcp, AdmittedRequestKeepsItsRun) {
    core::ToolContext ctx;
    ctx.session_id = "s7";
    // Held by pointer so that the test can release the token midway, while the socket stays open.
    auto guard = std::make_unique<core::McpTokenGuard>(core::issue_run_mcp_token(ctx));
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_file"}})";
    test::RawSocket s(server->port());
    // Content-Length covers the whole message but only its first 10 bytes go out, so the request
    // stays unfinished.
    ASSERT_TRUE(s.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                       *guard->token() + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body.substr(0, 10)));
    // A request sent after the first one's head, on its own connection, has been answered:
    // the head was taken by then (connections are read in turn by one thread).
    EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status(), 200);
    // From here a new request with this token would get 401, as RunTokenActsForTheRunUntilReleased
    // shows; only the earlier admission can carry this one.
    guard.reset();
    ASSERT_TRUE(s.send(body.substr(10)));
    // "isError" belongs to a tool result, so reading up to it means the call was answered and the
    // host's record can be checked.
    std::string got = s.read_until("\"isError\"", std::chrono::seconds(10));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    // The "s7" proves that the call ran with the released run's context and not without one.
    EXPECT_EQ(host->executed, std::vector<std::string>{"s7 read_file"});
}

// The table also fixes which refusal wins. A foreign Origin gives 403 with or without a token,
// while a foreign Host gives 401 even with the right one. The port in Host is not compared:
// localhost:1 passes.
TEST_F(LocalMcp, AccessCheck) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string port = std::to_string(server->port());
    // auth is the whole header value, scheme and spaces included; std::nullopt sends no
    // Authorization header.
    struct Case {
        net::HeaderList headers;
        std::optional<std::string> auth;
        int status;
    } cases[] = {
        // A page of this computer may call with the token; a page of any other site may not.
        {{{"Origin", "http://localhost:" + port}}, "Bearer server-token", 200},
        {{{"Origin", "http://127.0.0.1:" + port}}, "Bearer server-token", 200},
        {{{"Origin", "https://[::1]"}}, "Bearer server-token", 200},
        {{{"Origin", "http://localhost:" + port}}, "Bearer wrong", 401},
        {{{"Origin", "http://evil.example"}}, "Bearer server-token", 403},
        {{{"Origin", "http://localhost.evil.example"}}, "Bearer server-token", 403},
        {{{"Origin", "http://evil.example"}}, std::nullopt, 403},
        {{{"Origin", "null"}}, "Bearer server-token", 403},
        {{{"Host", "localhost:1"}}, "Bearer server-token", 200},
        {{{"Host", "127.0.0.1"}}, "Bearer    server-token  ", 200},
        // Host names in any case; only the two loopback names.
        {{{"Host", "LOCALHOST:8000"}}, "Bearer server-token", 200},
        {{{"Host", "LocalHost"}}, "Bearer server-token", 200},
        {{{"Host", "localhost.evil.example"}}, "Bearer server-token", 401},
        {{{"Host", "[::1]:8000"}}, "Bearer server-token", 401},
        // The scheme's name in any case; the scheme alone, another scheme or none refused.
        {{}, "bearer server-token", 200},
        {{}, "BEARER server-token", 200},
        {{}, "Bearer", 401},
        {{}, "bearer", 401},
        {{}, "Bearerserver-token", 401},
        {{}, "Basic server-token", 401},
        {{}, "Bearer server-tokeN", 401},
        {{}, "Bearer server-token-longer", 401},
    };
    for (const auto& c : cases) {
        // Built by hand because send always writes "Bearer " before the token, and these cases
        // vary that very part.
        net::HttpClientRequest r;
        r.method = "POST";
        r.url = url();
        for (auto& [k, v] : c.headers) r.header(k, v);
        if (c.auth) r.header("Authorization", *c.auth);
        r.bytes(ping, "application/json");
        auto resp = http.send(std::move(r));
        ASSERT_TRUE(resp);
        // On failure the message names the case by its Authorization value and its first header.
        EXPECT_EQ(resp->status(), c.status)
            << (c.auth ? *c.auth : "") << " " << (c.headers.empty() ? "" : c.headers[0].second);
    }
}

// A target in absolute form: its host stands for the Host header (a Host line beside it is
// ignored) and is checked as the Host header is.
TEST_F(LocalMcp, AbsoluteFormTargetsAreCheckedByTheirHost) {
    const std::string port = std::to_string(server->port());
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // An empty host_line leaves the Host header out altogether. The expected status is text
    // because it is compared with the start of the reply.
    struct Case {
        std::string target;
        std::string host_line;
        std::string status;
    } cases[] = {
        {"http://127.0.0.1:" + port + "/mcp", "Host: 127.0.0.1:" + port + "\r\n", "200"},
        {"http://localhost:" + port + "/mcp", "Host: evil.example\r\n", "200"},
        {"http://127.0.0.1:" + port + "/mcp", "", "200"},
        {"http://evil.example/mcp", "Host: 127.0.0.1:" + port + "\r\n", "401"},
        {"HTTP://LOCALHOST:" + port + "/mcp", "Host: evil.example\r\n", "200"},
        {"http://LOCALHOST.evil.example/mcp", "Host: 127.0.0.1:" + port + "\r\n", "401"},
        {"http://127.0.0.1:" + port + "/other", "Host: 127.0.0.1\r\n", "404"},
    };
    for (const auto& c : cases) {
        // The request line is written by hand, so the full URL reaches the server as the target
        // exactly as the table spells it.
        test::RawSocket s(server->port());
        ASSERT_TRUE(
            s.send("POST " + c.target + " HTTP/1.1\r\n" + c.host_line +
                   "Authorization: Bearer server-token\r\nContent-Type: application/json\r\n"
                   "Content-Length: " +
                   std::to_string(ping.size()) + "\r\n\r\n" + ping));
        // Only the status is checked, so reading stops at the blank line that ends the head.
        std::string got = s.read_until("\r\n\r\n", std::chrono::seconds(5));
        EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status)) << c.target << " " << got;
    }
}

TEST_F(LocalMcp, MessagesAndBatches) {
    // The texts can be compared whole because nlohmann::json writes object keys in sorted order:
    // id, jsonrpc, result.
    EXPECT_EQ(rpc({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}}).dump(),
              R"({"id":7,"jsonrpc":"2.0","result":{}})");

    auto batch = send("POST", R"([{"jsonrpc":"2.0","method":"notifications/initialized"},
        {"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":"a","method":"ping"}])");
    EXPECT_EQ(batch.status(), 200);
    auto replies = json::parse(batch.body);
    // Three messages went in, but the notification has no id and gets no reply, so two come back,
    // in the order sent and with the number and the string id kept as they were.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["id"], 1);
    EXPECT_EQ(replies[1]["id"], "a");

    for (const char* body :
         {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"memory"}})",
          R"([{"jsonrpc":"2.0","method":"tools/call","params":{"name":"memory"}}])"}) {
        // These calls name a real tool but carry no id, which makes them notifications: they are
        // accepted with 202 and, as the check after the loop shows, the tool is not run.
        auto r = send("POST", body);
        EXPECT_EQ(r.status(), 202) << body;
        EXPECT_EQ(r.body, "");
    }
    EXPECT_TRUE(host->agent_calls.empty());

    auto bad = send("POST", "{not json");
    EXPECT_EQ(bad.status(), 400);
    EXPECT_EQ(
        json::parse(bad.body),
        json::parse(
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"));

    // An id nested a million levels deep (inside the body limit) would be copied and written
    // back recursively, past the end of the serving thread's stack.
    std::string deep = R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(1'000'000, '[') +
                       std::string(1'000'000, ']') + "}";
    auto too_deep = send("POST", deep);
    // The text is well-formed JSON of about 2,000,000 bytes, yet it must get the same code as
    // broken JSON, which means the depth is refused at parsing and the id is never handled.
    EXPECT_EQ(too_deep.status(), 400);
    EXPECT_EQ(json::parse(too_deep.body)["error"]["code"], -32700);

    // initialize agrees on a version served here: the client's, else the newest.
    for (auto [asked, answered] : {std::pair<json, const char*>{"2024-11-05", "2024-11-05"},
                                   {"2025-03-26", "2025-03-26"},
                                   {"2025-06-18", "2025-06-18"},
                                   {"2099-01-01", "2025-06-18"},
                                   {"garbage", "2025-06-18"},
                                   {7, "2025-06-18"}}) {
        // An unknown version is not an error here: "2099-01-01", "garbage" and even the number 7
        // are answered with "2025-06-18", and the client decides whether to go on.
        auto init =
            rpc({{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", asked}}}});
        EXPECT_EQ(init["result"]["protocolVersion"], answered) << asked;
        EXPECT_EQ(init["result"]["serverInfo"]["name"], "quorvane-agent");
    }
    // Without params there is no version to agree on, and the answer is again the newest.
    EXPECT_EQ(rpc({{"id", 1}, {"method", "initialize"}})["result"]["protocolVersion"],
              "2025-06-18");

    // The client's responses and notifications are taken without an answer; a request
    // without a method is no request.
    for (const char* body :
         {R"({"jsonrpc":"2.0","id":4,"result":{}})",
          R"({"jsonrpc":"2.0","id":5,"error":{"code":-1,"message":"no"}})",
          R"({"jsonrpc":"2.0","method":"notifications/cancelled"})",
          R"([{"jsonrpc":"2.0","id":4,"result":{}},{"jsonrpc":"2.0","method":"x"}])"}) {
        // The last body is a batch in which nothing calls for a reply, so the batch as a whole
        // gets 202 and not an empty array.
        auto r = send("POST", body);
        EXPECT_EQ(r.status(), 202) << body;
        EXPECT_EQ(r.body, "") << body;
    }
    // An id without a method, result or error cannot be a response, so it is answered as a faulty
    // request under its own id 3.
    auto no_method = rpc({{"jsonrpc", "2.0"}, {"id", 3}, {"params", json::object()}});
    EXPECT_EQ(no_method.dump(),
              R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})");

    auto missing = rpc({{"id", 2}, {"method", "resources/list"}});
    // The method is unknown, but the HTTP status is still 200, which rpc checks.
    EXPECT_EQ(missing["error"]["code"], -32601);
    EXPECT_EQ(missing["error"]["message"], "Method not found: resources/list");
}

// What JSON-RPC and MCP's transport refuse: each is answered, nothing runs, and the id comes
// back only when it is one a request may carry.
TEST_F(LocalMcp, RefusesInvalidMessagesAndUnsupportedVersions) {
    // Builds the complete reply, so the comparisons below also fail on an extra or a missing
    // member. Key order does not matter to them.
    auto error = [](int code, const char* message, const json& id) {
        return json{
            {"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
    };
    // Invalid requests: -32600, answered with the id only when it is one a request may carry.
    const std::pair<const char*, json> invalid[] = {
        {R"({"jsonrpc":"2.0"})", nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", 1},
        {R"({"jsonrpc":"2.0","method":["x"]})", nullptr},
        {R"({"id":1,"method":"ping"})", 1},
        {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", "a"},
        {R"({"jsonrpc":2,"id":1,"method":"ping"})", 1},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr},
        {R"({"method":"tools/call","params":{"name":"memory"}})", nullptr},
        {"42", nullptr},
        {"[]", nullptr},
    };
    for (const auto& [body, id] : invalid) {
        // A missing or unusable id (null, an object, 1.5) comes back as null, while 1 and "a" are
        // returned. An empty batch gets a single error object, not an array.
        auto r = send("POST", body);
        EXPECT_EQ(r.status(), 200) << body;
        EXPECT_EQ(json::parse(r.body, nullptr, false), error(-32600, "Invalid Request", id))
            << body << " -> " << r.body;
    }
    // One bad item inside a batch is answered inside an array, unlike the bare 42 above, which
    // gets a plain object.
    EXPECT_EQ(json::parse(send("POST", "[1]").body, nullptr, false),
              json::array({error(-32600, "Invalid Request", nullptr)}));
    for (const char* args : {R"("x")", "[1]", "7"}) {
        // args is a piece of JSON text put into the message as it is: a string, an array and a
        // number, none of them an object.
        auto r = send("POST", std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)") +
                                  R"("params":{"name":"memory","arguments":)" + args + "}}");
        EXPECT_EQ(json::parse(r.body, nullptr, false),
                  error(-32602, "Invalid params: arguments must be an object", 2))
            << args;
    }
    // Parameters that are neither by name nor by position: -32602, whatever the method.
    for (const char* params : {"5", R"("x")", "true", "null"}) {
        // resources/list would give -32601 with usable params, as MessagesAndBatches shows.
        // Getting -32602 here means the shape of params is judged before the method is looked up.
        for (const char* method : {"ping", "tools/call", "resources/list"}) {
            auto r = send("POST", std::string(R"({"jsonrpc":"2.0","id":3,"method":")") + method +
                                      R"(","params":)" + params + "}");
            EXPECT_EQ(json::parse(r.body, nullptr, false),
                      error(-32602, "Invalid params: params must be an object or an array", 3))
                << method << " " << params;
        }
    }
    // By position is a structure too: the methods that read no parameters answer.
    EXPECT_EQ(rpc({{"id", 4}, {"method", "ping"}, {"params", json::array()}})["result"],
              json::object());
    // Checked before the valid call below, which adds the first entry.
    EXPECT_TRUE(host->agent_calls.empty());

    // Null arguments are none given; a large integer id comes back as sent.
    auto mem = rpc({{"id", 9007199254740993},
                    {"method", "tools/call"},
                    {"params", {{"name", "memory"}, {"arguments", nullptr}}}});
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would come back as
    // 9007199254740992. The id therefore has to stay an integer all the way.
    EXPECT_EQ(mem["id"], 9007199254740993);
    // The null arguments reach the host as an empty object, and this one entry is the only tool
    // call of the test so far.
    EXPECT_EQ(host->agent_calls, std::vector<std::string>{"memory {}"});

    // The protocol-version header: a version served here is taken, any other is 400.
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    for (const char* v : {"2025-06-18", "2025-03-26", "2024-11-05"})
        EXPECT_EQ(send("POST", ping, "server-token", {{"MCP-Protocol-Version", v}}).status(), 200)
            << v;
    // Unlike initialize, which falls back to the newest version, the header is refused when it is
    // not known. "2025-6-18" shows that the text must match exactly, leading zero included.
    for (const char* v : {"2099-01-01", "garbage", "2025-6-18"}) {
        auto r = send("POST", ping, "server-token", {{"MCP-Protocol-Version", v}});
        EXPECT_EQ(r.status(), 400) << v;
        auto body = json::parse(r.body, nullptr, false);
        EXPECT_EQ(body["error"]["code"], -32600) << r.body;
        // The ping has id 1, yet the error carries null: the refusal is about the HTTP header and
        // not about the message in the body.
        EXPECT_EQ(body["id"], nullptr);
    }
    // Without the token it stays 401.
    EXPECT_EQ(send("POST", ping, std::nullopt, {{"MCP-Protocol-Version", "garbage"}}).status(),
              401);
}

TEST_F(LocalMcp, ServerTokenServesOnlyRunFreeTools) {
    auto list = rpc({{"id", 1}, {"method", "tools/list"}});
    // The server token belongs to no run, so the list is that of run_free_tools: twelve entries,
    // where a run's list has two.
    ASSERT_EQ(list["result"]["tools"].size(), 12u);
    EXPECT_EQ(list["result"]["tools"][0]["name"], "memory");
    EXPECT_TRUE(list["result"]["tools"][0].contains("inputSchema"));

    auto mem = rpc({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "memory"}}}});
    EXPECT_EQ(mem["result"]["content"][0]["text"], "agent memory");
    // Run-free tools go through run_agent_tool, and missing arguments arrive there as an empty
    // object.
    EXPECT_EQ(host->agent_calls, std::vector<std::string>{"memory {}"});

    auto rf = rpc({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "read_file"}}}});
    // The refusal is a JSON-RPC error and not a tool result, so the client can tell that the tool
    // never started.
    EXPECT_EQ(rf["error"]["code"], -32602);
    EXPECT_EQ(rf["error"]["message"], "read_file is only available inside a Vantrel run");
    auto unknown = rpc({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "mcp__x__y"}}}});
    EXPECT_EQ(unknown["error"]["message"], "Unknown tool mcp__x__y");

    // Scheduling needs someone to ask: not without a run.
    auto sched =
        rpc({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "schedule_create"}}}});
    // schedule_create is among the twelve tools listed above, so being listed does not mean that
    // the server token may call it.
    EXPECT_EQ(sched["error"]["message"], "schedule_create is only available inside a Vantrel run");
    // Neither the refused calls nor memory may take the path meant for a run's tools.
    EXPECT_TRUE(host->executed.empty());
}

TEST_F(LocalMcp, RunTokenActsForTheRunUntilReleased) {
    core::ToolContext ctx;
    ctx.session_id = "s1";
    // Declared outside the block so that the token's text outlives the guard and can be tried
    // again after the release.
    std::string token;
    {
        core::McpTokenGuard guard(core::issue_run_mcp_token(ctx));
        token = *guard.token();
        auto list = rpc({{"id", 1}, {"method", "tools/list"}}, token);
        // read_file and memory, the two that run_tools returns: the same method gives another list
        // under a run token.
        EXPECT_EQ(list["result"]["tools"].size(), 2u);
        auto rf = rpc({{"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", "read_file"}, {"arguments", {{"path", "a"}}}}}},
                      token);
        EXPECT_EQ(rf["result"]["content"][0]["text"], "done");
        EXPECT_EQ(rf["result"]["isError"], false);
        // The session id shows that the server looked up the run's context by its token and passed
        // it to execute_tool.
        EXPECT_EQ(host->executed, std::vector<std::string>{"s1 read_file"});

        // Must be set before the next call, since the host answers true by default.
        host->approve_answer = false;
        auto sched =
            rpc({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "schedule_delete"}}}},
                token);
        // One question in all: schedule_delete asked for approval, while the read_file call before
        // it did not reach approve.
        EXPECT_EQ(host->approvals, 1);
        // A refusal by the user is a normal result marked as an error, so the model gets to read
        // the text; it is not a JSON-RPC error.
        EXPECT_EQ(sched["result"]["isError"], true);
        EXPECT_EQ(sched["result"]["content"][0]["text"], tools::kDeniedText);
        // The refused call stops before run_agent_tool, so nothing was deleted.
        EXPECT_TRUE(host->agent_calls.empty());
    }
    // The same text that worked inside the block is refused once the guard is gone.
    EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", token).status(), 401);
    // Releasing a run's token leaves the server's own token valid.
    EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status(), 200);
}

TEST_F(LocalMcp, ImagesBecomeContentItems) {
    const auto dir = fx.dir / "img";
    std::filesystem::create_directories(dir);
    const std::string small(100'000, '\x7f');
    // The unnamed streams close at the end of their statements, so both files are complete before
    // the server reads them.
    std::ofstream(dir / "small.png", std::ios::binary) << small;
    std::ofstream(dir / "big.png", std::ios::binary) << std::string(6'000'000, 'x');
    // Three images in a chosen order: one too large, one that fits and one that was never written.
    // An image that cannot be sent must not drop its neighbours.
    host->output = {"",
                    {{"image/png", (dir / "big.png").string()},
                     {"image/png", (dir / "small.png").string()},
                     {"image/png", (dir / "gone.png").string()}},
                    false};
    core::ToolContext ctx;
    core::McpTokenGuard guard(core::issue_run_mcp_token(ctx));
    auto r = rpc({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "read_file"}}}},
                 *guard.token());
    auto content = r["result"]["content"];
    // One item for the text and one for each of the three images.
    ASSERT_EQ(content.size(), 4u);
    // The text item is there even when the text is empty, and it comes first.
    EXPECT_EQ(content[0], json({{"type", "text"}, {"text", ""}}));
    // big.png exists, but its 6,000,000 bytes are over what is sent, and it is answered with the
    // same words as the absent gone.png.
    EXPECT_EQ(content[1], json({{"type", "text"}, {"text", "[screenshot file missing]"}}));
    EXPECT_EQ(content[2]["type"], "image");
    EXPECT_EQ(content[2]["mimeType"], "image/png");
    // 33,333 full groups of three bytes take 4 characters each, 133,332 in all; the one byte left
    // over takes 4 more with its padding.
    EXPECT_EQ(content[2]["data"].get<std::string>().size(), 133'336u);  // padded base64 of 100,000
    EXPECT_EQ(content[3]["text"], "[screenshot file missing]");
}

// Goes through the service functions and not the fixture, because the subject is what they record
// in the Core: local_mcp holds the port and token while the server runs.
TEST(LocalMcpService, ServesRecordsAndRestarts) {
    test_support::RunFixture fx;
    auto host = std::make_shared<FakeHost>();
    auto ep = serve_local_mcp(fx.core, host);
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->token.size(), 43u);
    ASSERT_TRUE(fx.core->local_mcp.get());
    EXPECT_EQ(fx.core->local_mcp.get()->port, ep->port);
    // Without a run's token, the access handed out carries the server's own.
    auto access = core::local_mcp_access(*fx.core, std::nullopt);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->token, ep->token);

    // A restart keeps the token and, when free, the port.
    restart_local_mcp(fx.core);
    // Read again after the restart, because ep still holds the values of the first start.
    auto after = fx.core->local_mcp.get();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->token, ep->token);
    EXPECT_EQ(after->port, ep->port);
    net::HttpClient http;
    net::HttpClientRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(after->port) + "/mcp";
    // Uses the token from before the restart, so a client set up earlier can go on with what it
    // has. The reply also shows that a server is listening and not just recorded.
    r.header("Authorization", "Bearer " + ep->token);
    r.bytes(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
    auto resp = http.send(std::move(r));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status(), 200);
    stop_local_mcp(fx.core);
    // Stopping clears the record too, so nobody is sent to a port that no longer answers.
    EXPECT_FALSE(fx.core->local_mcp.get());
}

}  // namespace
}  // namespace vantrel::mcp
