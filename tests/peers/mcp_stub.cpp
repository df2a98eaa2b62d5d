/*
 * Answers JSON-RPC messages posted to /mcp on a loopback port and keeps a record of them for the
 * test. The constructor routes GET, POST and DELETE to one handler and starts the listening
 * thread. The handler checks the bearer token, then the HTTP method, then the body, and records
 * the message before it builds an answer. Records and the count of refusals are written on the
 * server's threads and read from the test's, so both stay under the mutex.
 */
#include "peers/mcp_stub.hpp"

#include <httplib.h>

#include <mutex>
#include <thread>

namespace vantrel::peers {

using nlohmann::json;

struct McpStubServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Called on the server's threads without `mu`, so it must bear calls from several threads at
    // once.
    std::function<bool(const std::string&)> accept;
    mutable std::mutex mu;
    std::vector<Call> calls;  // guarded by mu
    int refused = 0;          // guarded by mu

    static json answer(const json& id, json result) {
        return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    }

    // The token comes first: a GET with a bad token counts as refused and gets 401, not 405.
    void serve(const httplib::Request& req, httplib::Response& res) {
        const std::string auth = req.get_header_value("Authorization");
        // A missing header or another scheme becomes the empty token, and `accept` decides on that
        // too.
        const std::string token = auth.starts_with("Bearer ") ? auth.substr(7) : "";
        if (!accept(token)) {
            std::lock_guard lock(mu);
            ++refused;
            res.status = 401;
            res.set_content(R"({"error":"unauthorized"})", "application/json");
            return;
        }
        if (req.method != "POST") {
            res.status = 405;  // no server-initiated stream
            return;
        }
        // Parsing without exceptions turns broken JSON into a discarded value, which is no object
        // and so gets 400, as does an array of messages.
        json msg = json::parse(req.body, nullptr, false);
        if (!msg.is_object()) {
            res.status = 400;
            return;
        }
        const std::string method = msg.value("method", "");
        {
            std::lock_guard lock(mu);
            // Notifications and unknown methods are recorded as well; missing params become an
            // empty object.
            calls.push_back({method, token, msg.value("params", json::object())});
        }
        // A message without an id is a notification and gets no JSON-RPC reply.
        if (!msg.contains("id")) {
            res.status = 202;
            return;
        }
        const json& id = msg["id"];
        json out;
        if (method == "initialize") {
            // Agrees to whatever protocol version the client asks for; the default serves only
            // params that lack one.
            out = answer(id,
                         {{"protocolVersion", msg["params"].value("protocolVersion", "2025-06-18")},
                          {"capabilities", {{"tools", json::object()}}},
                          {"serverInfo", {{"name", "vantrel-mcp-stub"}, {"version", "1"}}}});
        } else if (method == "tools/list") {
            out = answer(id, {{"tools",
                               {{{"name", "echo"},
                                 {"description", "Echo the text back"},
                                 {"inputSchema",
                                  {{"type", "object"},
                                   {"properties", {{"text", {{"type", "string"}}}}},
                                   {"required", {"text"}}}}}}}});
        } else if (method == "tools/call" && msg["params"].value("name", "") == "echo") {
            // Arguments {"text": "hi"} give "echo: hi"; without a text the answer is "echo: ".
            const std::string text =
                msg["params"].value("arguments", json::object()).value("text", "");
            out = answer(id, {{"content", {{{"type", "text"}, {"text", "echo: " + text}}}},
                              {"isError", false}});
        } else {
            // A tools/call for a tool other than "echo" ends here too.
            out = {{"jsonrpc", "2.0"},
                   {"id", id},
                   {"error", {{"code", -32601}, {"message", "Method not found"}}}};
        }
        res.set_content(out.dump(), "application/json");
    }
};

McpStubServer::McpStubServer(std::function<bool(const std::string&)> accept)
    : impl_(std::make_unique<Impl>()) {
    // Stored before the thread starts, so no request can meet an empty function.
    impl_->accept = std::move(accept);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->serve(req, res);
    };
    impl_->server.Get("/mcp", handler);
    impl_->server.Post("/mcp", handler);
    impl_->server.Delete("/mcp", handler);
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits 500 times 2 ms, about a second, at most and then returns either way.
    for (int i = 0; i < 500 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The thread uses `impl_`, so it has to end before the members are destroyed.
McpStubServer::~McpStubServer() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Needs no lock: the port is set before the thread starts and does not change afterwards.
int McpStubServer::port() const {
    return impl_->port;
}

std::string McpStubServer::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/mcp";
}

// Returns a copy, which later requests do not touch.
std::vector<McpStubServer::Call> McpStubServer::calls() const {
    std::lock_guard lock(impl_->mu);
    return impl_->calls;
}

int McpStubServer::refused() const {
    std::lock_guard lock(impl_->mu);
    return impl_->refused;
}

}  // namespace vantrel::peers
