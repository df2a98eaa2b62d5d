// The MCP client over HTTP (Streamable HTTP, protocol "2025-06-18", or "2025-03-26" when the
// server answers that one): one POST per request, the reply as JSON or as an event stream.
// The endpoint keeps the server's session id, so servers that hold sessions accept the
// requests after "initialize", and the protocol version the server chose.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/cancel.hpp"

namespace vantrel::net {
class HttpClient;
}

namespace vantrel::mcp {

using json = nlohmann::json;
template <typename T>
using McpResult = std::expected<T, std::string>;

inline constexpr const char* kUserAgent = "QuorvaneAgentDesktop/1.0.15";
// The version asked for in "initialize", and every version this client speaks.
inline constexpr const char* kClientProtocolVersion = "2025-06-18";
inline constexpr const char* kClientProtocolVersions[] = {"2025-06-18", "2025-03-26"};

// The one client of the process: user agent, 15 s connect time-out, no redirects.
std::shared_ptr<net::HttpClient> mcp_http_client();

struct McpSession {
    std::mutex mu;
    // Both guarded by mu: the session id (empty when the server gave none) and the protocol
    // version as "initialize" settled it.
    std::string id;
    std::string protocol = kClientProtocolVersion;
};

struct McpHttpEndpoint {
    std::string url;
    std::string token;
    std::shared_ptr<net::HttpClient> http;
    std::shared_ptr<McpSession> session = std::make_shared<McpSession>();

    McpHttpEndpoint(std::string url, std::string token);
};

struct McpTool {
    std::string name;
    std::string description;
    json input_schema;
};

struct McpToolResult {
    std::string text;
    bool is_error = false;
};

// The reply value of a whole event-stream body: its first response, else the last message
// that parsed as JSON and is no request of the server (requests are answered while the body
// streams in, see mcp_http_post).
std::optional<json> read_event_stream(std::string_view body);

// One request; the reply's "result", or the error text. An event-stream answer is read as it
// arrives: a "ping" of the server is answered, any other request of the server is refused
// with -32601 (this client offers no capability), and the first response ends the reading.
McpResult<json> mcp_http_post(const McpHttpEndpoint& endpoint, std::string_view method,
                              const json& params, std::chrono::milliseconds limit,
                              const rt::CancelToken* cancel = nullptr);
// "initialize" (20 s), then the "notifications/initialized" notification, waited for 2 s at
// most. The server's protocol version is kept for the later requests; one this client does
// not speak is refused.
McpResult<void> mcp_initialize(const McpHttpEndpoint& endpoint,
                               const rt::CancelToken* cancel = nullptr);
McpResult<std::vector<McpTool>> mcp_list_tools(const McpHttpEndpoint& endpoint,
                                               const rt::CancelToken* cancel = nullptr);
McpResult<McpToolResult> mcp_call_tool(const McpHttpEndpoint& endpoint, std::string_view tool,
                                       const json& arguments,
                                       const rt::CancelToken* cancel = nullptr);

// The tools of a "tools/list" result, by the listing rule (also for stdio servers).
std::vector<McpTool> tools_from_list_result(const json& result);
// A "tools/call" result as text (also for stdio servers). Never fails.
McpToolResult mcp_result_to_text(const json& result);

// The "initialize" params both transports send.
json initialize_params();
// The protocol version of an "initialize" result: the server's when this client speaks it
// (the one asked for when the result names none), else the refusal's text.
McpResult<std::string> negotiated_protocol(const json& initialize_result);

}  // namespace vantrel::mcp
