// The service connector: the OAuth grant to the maker's hosted tool server ("Quorvane
// services"), its stored token set, refresh and revocation, the hosted tools and the
// browser sign-in that links it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/services.hpp"
#include "mcp/http_client.hpp"
#include "mcp/loopback_signin.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
class AppHandle;
}  // namespace vantrel::core

namespace vantrel::mcp {

inline constexpr std::string_view kConnectorSecret = "connector-tokens";
inline constexpr std::string_view kConnectorToolPrefix = "quorvane__";
inline constexpr std::int64_t kToolCacheMs = 300'000;
inline constexpr const char* kConnectorNotConnected = "Quorvane services are not connected";
inline constexpr const char* kConnectorExpired = "Quorvane connection expired; connect again";
inline constexpr const char* kSignInRequired = "Sign in to Quorvane first";
inline constexpr const char* kClientUri = "https://quorvane.com";

struct ConnectorTokens {
    std::string client_id;
    std::string access;
    std::optional<std::string> refresh;
    std::int64_t expires_at = 0;  // epoch ms; 0 never expires
    bool operator==(const ConnectorTokens&) const = default;
};

struct OAuthMetadata {
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> registration_endpoint;
    std::optional<std::string> revocation_endpoint;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Compact JSON: clientId, access, refresh (null when none), expiresAt.
std::string write_connector_tokens(const ConnectorTokens& t);
std::optional<ConnectorTokens> read_connector_tokens(std::string_view text);
std::optional<ConnectorTokens> load_connector_tokens();
void save_connector_tokens(const ConnectorTokens& t);  // a failure to store is ignored
// save with the store's answer, for the sign-in that must not report an unsaved link.
Status store_connector_tokens(const ConnectorTokens& t);

// The connector's own client: product user agent, 15 s connect, no redirects.
std::shared_ptr<net::HttpClient> connector_client(core::ConnectorState& state);
std::int64_t connector_now(const core::ConnectorState& state);
// base_url + "/mcp"
std::string hosted_endpoint(const core::ConnectorState& state);

// The run's Stop (`cancel`, when given) ends each wait of these at once with CANCELLED.
Result<OAuthMetadata> discover_oauth_metadata(core::ConnectorState& state,
                                              const rt::CancelToken* cancel = nullptr);
Result<nlohmann::json> request_connector_token(std::string_view endpoint, const FormPairs& form,
                                               core::ConnectorState& state,
                                               const rt::CancelToken* cancel = nullptr);
Result<ConnectorTokens> parse_token_response(const nlohmann::json& reply,
                                             std::string_view client_id,
                                             const std::optional<std::string>& previous_refresh,
                                             std::int64_t now_ms);
Result<std::string> connector_access_token(core::ConnectorState& state,
                                           const rt::CancelToken* cancel = nullptr);
void revoke_connector_token(core::ConnectorState& state);

bool connector_tokens_present();
Result<std::vector<McpTool>> connector_list_tools(core::ConnectorState& state,
                                                  const rt::CancelToken* cancel = nullptr);
McpResult<McpToolResult> connector_call_tool(std::string_view tool, const nlohmann::json& args,
                                             core::ConnectorState& state,
                                             const rt::CancelToken* cancel = nullptr);
// The name after the 10-byte "quorvane__" prefix (may be empty).
std::string strip_connector_prefix(std::string_view name);

struct ConnectorStatus {
    bool connected = false;
    std::size_t tool_count = 0;
};
// {"connected":…,"toolCount":…}
std::string connector_status_json(const ConnectorStatus& s);
ConnectorStatus connector_status(core::ConnectorState& state);

Result<std::string> register_connector_client(std::string_view endpoint,
                                              core::ConnectorState& state);
Result<ConnectorStatus> connector_sign_in(core::ConnectorState& state, core::AccountApi& account,
                                          const std::shared_ptr<core::AppHandle>& app,
                                          const CallbackPage& page);

// Routes "quorvane__" tool calls and the hosted media tools through this connector (once
// per process); the engine's connector list comes through the MCP port.
void install_connector();
// The app's connector state, for callers that get no Core (the hosted media tools).
void attach_connector(const std::shared_ptr<core::ConnectorState>& state);

}  // namespace vantrel::mcp
