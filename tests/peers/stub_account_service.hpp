// A stand-in for the account service's authorization server and hosted MCP tool server on
// 127.0.0.1: RFC 8414 metadata, RFC 7591 registration, /authorize (PKCE S256, loopback
// redirect with any port), /token (authorization_code and refresh_token with rotation),
// RFC 7009 revocation and the MCP server at /mcp behind a bearer check. Scripted answers
// and a request log let tests see every byte that matters.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

struct ServiceRequest {
    std::string method;
    std::string path;
    std::string body;           // as sent
    std::string authorization;  // the Authorization header, or empty
    std::string rpc_method;     // for /mcp: the JSON-RPC method
};

// One scripted answer of an endpoint: status and body as they are, after a delay. A held
// answer is a stalled server: nothing comes until release_holds() or the stub's end.
struct ScriptedAnswer {
    int status = 200;
    std::string body;
    int delay_ms = 0;
    std::string content_type = "application/json";
    bool hold = false;
};

class StubAccountService {
  public:
    StubAccountService();
    ~StubAccountService();
    StubAccountService(const StubAccountService&) = delete;
    StubAccountService& operator=(const StubAccountService&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Whether the metadata names these endpoints (both on by default).
    void set_registration(bool on);
    void set_revocation(bool on);
    // The next answer of a path ("/register", "/token", "/mcp", the metadata path) is this.
    void answer_next(const std::string& path, ScriptedAnswer answer);
    // Lets every held answer go.
    void release_holds();
    // /authorize redirects with this error (and the state) instead of a code.
    void deny_next_authorize(const std::string& error);
    // Seconds of expires_in in issued token answers; none leaves it out.
    void set_expires_in(std::optional<long long> seconds);

    // Makes a grant known without a sign-in.
    void add_access_token(const std::string& token);
    void add_refresh_token(const std::string& client_id, const std::string& token);

    // The hosted tools (three by default).
    void set_tools(nlohmann::json tools);

    std::vector<ServiceRequest> requests() const;
    std::vector<ServiceRequest> requests_to(const std::string& path) const;
    void clear_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::peers
