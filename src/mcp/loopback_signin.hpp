// Browser sign-in with a loopback redirect (authorization code with PKCE): the listener's
// wait for "GET /auth/callback", its result page, and the helpers around it. Shared by the
// connector, mail-account and cloud-provider sign-ins.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/services.hpp"
#include "net/tcp_listener.hpp"
#include "util/app_error.hpp"

namespace vantrel::mcp {

inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr std::chrono::seconds kSignInLimit{600};
inline constexpr std::size_t kPageTextMaxChars = 300;
inline constexpr std::chrono::seconds kCallbackReadLimit{5};
inline constexpr std::size_t kCallbackMaxRequestBytes = 8192;

inline constexpr const char* kSignInTimeoutMessage = "Sign-in took too long";
inline constexpr const char* kSignInCancelledMessage = "Sign-in was cancelled";

// The connector's scope text: the hosted tool server's area scopes, then "offline_access".
extern const std::string_view kConnectorScope;

// Texts of the result page, as the front end sends them (empty: the default).
struct CallbackPage {
    std::string success_title;
    std::string success_body;
    std::string error_title;
    std::string error_body;
};

// The command argument `page`: an object with the four keys (all required strings, others
// ignored) or an array of the four strings in order. The error is the refusal text.
std::expected<CallbackPage, std::string> read_callback_page(const nlohmann::json& value);
// Cut to 300 characters, then empty texts replaced by their defaults.
CallbackPage prepare_callback_page(const CallbackPage& page);

struct CallbackOutcome {
    enum class Kind { code, error };
    Kind kind;
    std::string value;  // the code, or the provider's "error" value
    bool operator==(const CallbackOutcome&) const = default;
};

AppError sign_in_timeout();    // SIGN_IN_TIMEOUT 408
AppError sign_in_cancelled();  // SIGN_IN_CANCELLED 499

// Unpadded base64url of SHA-256 of the verifier (S256).
std::string pkce_challenge(std::string_view verifier);
// The endpoint with response_type, client_id, redirect_uri, scope, state, code_challenge,
// code_challenge_method and resource appended to its query. INTERNAL 500 when the
// endpoint is not an absolute URL.
Result<std::string> build_authorize_url(std::string_view endpoint, std::string_view client_id,
                                        std::string_view redirect_uri, std::string_view state,
                                        std::string_view challenge, std::string_view resource);
// Hands the URL to the desktop's default handler and returns at once; BROWSER_OPEN_FAILED.
Status open_browser(std::string_view url);

// Binds the callback listener on 127.0.0.1 with a free port (INTERNAL with the system's text).
Result<net::TcpListener> bind_callback_listener();
// "http://127.0.0.1:<port>/auth/callback"
std::string callback_redirect_uri(std::uint16_t port);

// What one request line asks for: the outcome to answer 200 with, or none (404).
std::optional<CallbackOutcome> decide_callback(std::string_view request_line,
                                               std::string_view expected_state,
                                               std::size_t max_code_len);

// Serves the listener until a valid callback was answered (its outcome), the cancel signal
// fired (SIGN_IN_CANCELLED) or `limit` passed (SIGN_IN_TIMEOUT). Owns and closes the
// listener. Connections are served one at a time on the calling thread.
Result<CallbackOutcome> wait_for_callback(net::TcpListener listener, const CallbackPage& page,
                                          std::chrono::nanoseconds limit,
                                          std::string_view expected_state,
                                          const core::SignInCancelReceiver& cancel,
                                          std::size_t max_code_len);

// One HTTP/1.1 response (head, then body), then the sending side is shut. Errors ignored.
void write_http_reply(net::TcpStream& stream, std::string_view status, std::string_view body);
std::string render_callback_page(std::string_view title, std::string_view body);
std::string html_escape(std::string_view text);

}  // namespace vantrel::mcp
