// The MCP client over HTTP against a scripted server: the fault table, event streams, the
// session the client keeps, and the result-to-text rules.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "mcp/http_client.hpp"
#include "net/http_server.hpp"

namespace vantrel::mcp {
namespace {

// Answers every POST with what the script gives for the request; records the requests.
class ScriptedServer {
  public:
    using Script = std::function<net::HttpResponse(const net::HttpRequest&, const json& body)>;
    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        http_.route("POST", "/mcp", [this](const net::HttpRequest& r) {
            // With exceptions off, a body that is not JSON gives a discarded value, so the script
            // still runs.
            json body = json::parse(r.body, nullptr, false);
            {
                // The lock covers only the recording. The script runs outside it and can take its
                // own lock or be slow without holding up requests().
                std::lock_guard lock(mu_);
                requests_.push_back(r);
            }
            return script_(r, body);
        });
        port_ = *http_.start();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
    std::vector<net::HttpRequest> requests() const {
        // Returns a copy, so a test can walk the list while the server's handler adds to its own.
        std::lock_guard lock(mu_);
        return requests_;
    }

  private:
    Script script_;
    net::HttpServer http_;
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    std::vector<net::HttpRequest> requests_;
};

net::HttpResponse sse(std::string body) {
    // The charset parameter means the client can't compare the whole content type with
    // "text/event-stream".
    return net::HttpResponse::text(200, std::move(body), "text/event-stream; charset=utf-8");
}

TEST(McpClient, FaultTable) {
    struct Case {
        const char* name;
        net::HttpResponse answer;
        std::string expected;  // "=" + JSON of the result, or the error text
    };
    // Data lines of one event are joined by a newline, and an event counts even without the final
    // blank line. A last event that isn't JSON doesn't undo an earlier answer. An error member
    // wins over a result, and a JSON-RPC error message over the status 500. Statuses 401 and 402
    // go the other way: they decide the outcome even when the body holds a result.
    const Case cases[] = {
        {"json", net::HttpResponse::json(200, R"({"jsonrpc":"2.0","id":1,"result":{"ok":1}})"),
         R"(={"ok":1})"},
        {"progress then reply",
         sse("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
             "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"n\":2}}\n\n"),
         R"(={"n":2})"},
        {"split data lines", sse("data: {\"id\":1,\r\ndata:  \"result\":[3]}\r\n\r\n"), "=[3]"},
        {"no final blank line", sse("data: {\"result\":4}"), "=4"},
        {"last event not json", sse("data: {\"result\":5}\n\ndata: nope\n\n"), "=5"},
        {"comments only", sse(": hi\nevent: x\n\n"),
         "The MCP server's event stream ended without an answer (HTTP 200)"},
        {"notification then the end",
         sse("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"),
         "The MCP server's event stream ended without an answer (HTTP 200)"},
        {"202 empty", net::HttpResponse::empty(202), "MCP server returned HTTP 202"},
        {"500 json error",
         net::HttpResponse::json(
             500, R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"boom"}})"),
         "boom"},
        {"404 html", net::HttpResponse::text(404, "<html>nope</html>", "text/html"),
         "MCP server returned HTTP 404"},
        {"error string", net::HttpResponse::json(200, R"({"error":"x","result":1})"), "MCP error"},
        {"error without message", net::HttpResponse::json(200, R"({"error":{"code":1}})"),
         "MCP error"},
        {"null result", net::HttpResponse::json(200, R"({"result":null})"), "=null"},
        {"array", net::HttpResponse::json(200, R"([{"result":1}])"), "MCP response without result"},
        {"401 with reply", net::HttpResponse::json(401, R"({"result":1})"), "UNAUTHORIZED"},
        {"402", net::HttpResponse::json(402, "{}"), "Not enough Quorvane credits"},
    };
    std::mutex mu;
    // The server's handler reads this while the loop changes it, so both sides take mu. It points
    // into cases, which is declared before the server and so outlives it.
    const Case* current = nullptr;
    ScriptedServer server([&](const net::HttpRequest&, const json&) {
        std::lock_guard lock(mu);
        return current->answer;
    });
    // Each case is expected to send exactly one request, so this index finds its own. A retry
    // would shift the later ones.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mu);
            current = &c;
        }
        // A new endpoint for each case starts again at id 1 with no session or negotiated version,
        // which the exact body and version checks below depend on.
        McpHttpEndpoint ep(server.url(), "");
        auto r = mcp_http_post(ep, "tools/list", json::object(), std::chrono::seconds(5));
        // The "=" separates a result from an error text, so a result of null, shown as "=null",
        // can't pass for a failure.
        std::string got = r ? "=" + r->dump() : r.error();
        EXPECT_EQ(got, c.expected) << c.name;
        auto req = server.requests().at(seen++);
        // The header goes out as "Bearer " with nothing after it; the server trims the space.
        EXPECT_EQ(req.header("authorization").value_or("?"), "Bearer") << c.name;
        EXPECT_EQ(req.header("accept").value_or(""), "application/json, text/event-stream");
        EXPECT_EQ(req.header("mcp-protocol-version").value_or(""), "2025-06-18");
        // The JSON library writes object keys in sorted order, so the body can be compared as
        // text.
        EXPECT_EQ(req.body, R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    }
    // An empty address has to come back as an error rather than a crash.
    McpHttpEndpoint nowhere("", "");
    EXPECT_FALSE(mcp_http_post(nowhere, "initialize", {}, std::chrono::seconds(2)));
}

TEST(McpClient, KeepsTheSessionAndStartsAgainWhenItIsGone) {
    std::atomic<int> sessions{0};
    std::mutex mu;
    // The one session id the server accepts at the moment; guarded by mu because the test changes
    // it too.
    std::string live;
    ScriptedServer server([&](const net::HttpRequest& r, const json& body) {
        std::lock_guard lock(mu);
        const std::string method = body.value("method", "");
        if (method == "initialize") {
            // Each handshake replaces the id: "s1", then "s2". An older id stops working at that
            // moment.
            live = "s" + std::to_string(++sessions);
            auto resp = net::HttpResponse::json(
                200, R"({"id":1,"result":{"protocolVersion":"2025-03-26"}})");
            resp.headers.emplace_back("Mcp-Session-Id", live);
            return resp;
        }
        const std::string sid(r.header("mcp-session-id").value_or(""));
        if (sid.empty()) return net::HttpResponse::text(400, "Bad Request: Server not initialized");
        // An unknown session gets 404 while a missing id gets 400. The 404 is what must make the
        // client start again.
        if (sid != live) return net::HttpResponse::empty(404);
        if (method == "notifications/initialized") return net::HttpResponse::empty(202);
        return net::HttpResponse::json(
            200, R"({"id":1,"result":{"tools":[{"name":"a"},{"nope":1},3,{"name":"b","inputSchema":null}]}})");
    });
    McpHttpEndpoint ep(server.url(), "tok");
    ASSERT_TRUE(mcp_initialize(ep));
    auto tools = mcp_list_tools(ep);
    ASSERT_TRUE(tools) << tools.error();
    // The entry without a name and the bare number are skipped; "a" and "b" remain.
    ASSERT_EQ(tools->size(), 2u);
    // A missing schema becomes an object schema and a missing description an empty string, but an
    // explicit null schema is left as null.
    EXPECT_EQ((*tools)[0].input_schema, json({{"type", "object"}}));
    EXPECT_EQ((*tools)[0].description, "");
    EXPECT_TRUE((*tools)[1].input_schema.is_null());

    {
        std::lock_guard lock(mu);
        live = "forgotten";  // the server dropped the session
    }
    // The client still sends "s1" and gets 404. It has to initialize again, take "s2" and repeat
    // the list request, all inside this one call.
    auto again = mcp_list_tools(ep);
    ASSERT_TRUE(again) << again.error();
    // One handshake at the start and one after the loss; a third would mean the new id wasn't
    // kept.
    EXPECT_EQ(sessions, 2);
    auto reqs = server.requests();
    EXPECT_EQ(json::parse(reqs[1].body)["method"], "notifications/initialized");
    EXPECT_EQ(reqs[0].header("authorization").value_or(""), "Bearer tok");
    // "initialize" asks for the newest version; the server's answer is used from then on.
    for (const auto& r : reqs) {
        // The second "initialize" must also go back to 2025-06-18, although the session before it
        // had settled on 2025-03-26.
        const bool init = json::parse(r.body)["method"] == "initialize";
        EXPECT_EQ(r.header("mcp-protocol-version").value_or(""), init ? "2025-06-18" : "2025-03-26")
            << r.body;
    }
}

TEST(McpClient, RefusesAProtocolVersionItDoesNotSpeak) {
    // The second string is the version as the error shows it, and empty means accepted. A version
    // that isn't a string is refused as well and printed as JSON, hence 7.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"protocolVersion":"2025-06-18"})", ""},
        {R"({"capabilities":{}})", ""},  // none named: the one asked for
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":7})", "7"},
    };
    for (const auto& [result, refused] : cases) {
        auto got = negotiated_protocol(json::parse(result));
        if (refused.empty()) {
            EXPECT_TRUE(got) << result;
            continue;
        }
        ASSERT_FALSE(got) << result;
        // The message lists the supported versions, so this text has to change together with them.
        EXPECT_EQ(got.error(), "The MCP server answered with protocol version " + refused +
                                   ", which this client does not speak (it speaks 2025-06-18, "
                                   "2025-03-26)");
    }
}

TEST(McpClient, ResultToText) {
    // Blocks are joined by newlines, and an image or a resource becomes a short placeholder, with
    // the address only if it is a string. Structured content is used when the content list is
    // empty, not when its text is: an empty text block still gives "". Entries without a usable
    // type are skipped, and only a boolean true sets is_error, not the string "true".
    struct Case {
        const char* result;
        std::string text;
        bool is_error;
    } cases[] = {
        {R"({"content":[{"type":"text","text":"hi"},{"type":"image","data":"x"}]})", "hi\n[image content]", false},
        {R"({"content":[{"type":"resource","resource":{"uri":"file:///a"}}],"isError":true})", "[resource] file:///a", true},
        {R"({"content":[{"type":"resource_link","uri":5}]})", "[resource]", false},
        {R"({"content":[],"structuredContent":{"b":1,"a":2}})", R"({"a":2,"b":1})", false},
        {R"({"content":[{"type":"text","text":""}],"structuredContent":{"a":1}})", "", false},
        {R"({"content":[1,{"type":2},{"text":"x"}],"isError":"true"})", "", false},
        {R"("text")", "", false},
    };
    for (const auto& c : cases) {
        auto r = mcp_result_to_text(json::parse(c.result));
        EXPECT_EQ(r.text, c.text) << c.result;
        EXPECT_EQ(r.is_error, c.is_error) << c.result;
    }
}

}  // namespace
}  // namespace vantrel::mcp
