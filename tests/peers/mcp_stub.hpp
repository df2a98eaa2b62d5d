// A Model Context Protocol server over streamable HTTP on 127.0.0.1 that answers in plain
// JSON: initialize, the initialized notification (202), tools/list with one tool "echo",
// tools/call of it ("echo: <text>"), and -32601 for any other method. A request whose
// bearer token the test does not accept gets 401.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

class McpStubServer {
  public:
    struct Call {
        std::string method;  // the JSON-RPC method
        std::string token;   // the bearer token it came with
        nlohmann::json params;
    };

    explicit McpStubServer(std::function<bool(const std::string& token)> accept);
    ~McpStubServer();
    McpStubServer(const McpStubServer&) = delete;
    McpStubServer& operator=(const McpStubServer&) = delete;

    int port() const;
    std::string url() const;  // "http://127.0.0.1:<port>/mcp"
    std::vector<Call> calls() const;
    int refused() const;  // requests answered 401

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::peers
