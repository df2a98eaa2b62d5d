// The account-service client and the account session: every call of the account API goes
// through here. Paths are checked against fixed lists before anything leaves the machine;
// signed-in requests carry the bearer access token and renew it once on a 401. The client
// never clears the session itself: callers pass INVALID_REFRESH_TOKEN to sign_in_expired.
// Tokens, passwords and codes never go into an error text or a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/services.hpp"
#include "net/http_client.hpp"
#include "util/app_error.hpp"

namespace vantrel::util {
class JsonRepeats;
}

namespace vantrel::core {

struct Core;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kPathNotAllowed = "This request is not allowed";
inline constexpr const char* kNotSignedIn = "Not signed in";
inline constexpr const char* kSessionExpired = "Session expired";
inline constexpr const char* kDesktopUserAgent = "QuorvaneAgentDesktop/1.0.15";
inline constexpr std::string_view kSkillsPrefix = "/api/skills/";
inline constexpr std::size_t kMaxSkillsPathBytes = 92;
inline constexpr const char* kRefreshTokenSecret = "refresh-token";
inline constexpr const char* kCachedUserKey = "cachedUser";
inline constexpr const char* kAuthExpiredEvent = "auth-expired";

AppError not_signed_in();

// ---- User ----
// An object with text "id" and "email"; "name" and "profileImageThumbnail" missing or null
// are absent; anything else is not a user.
std::optional<User> read_user(const nlohmann::json& value);
// {id, email, name, profileImageThumbnail}, absent members as null.
nlohmann::ordered_json write_user(const User& user);

// ---- Path rules ----
// One of the 19 account paths exactly (query aside), no ".." or "#" anywhere.
bool is_allowed_cloud_path(std::string_view path);
// "/users/me/avatar" allows only GET and PATCH; every other path any method.
bool is_allowed_method(std::string_view method, std::string_view path);
// The hosted edition's two paths.
bool is_allowed_hosted_path(std::string_view path);
// Exactly "/api/skills/", or that prefix and 1 or more of [a-z0-9-], 92 bytes at most.
bool is_allowed_skills_path(std::string_view path);

// ---- Error answers ----
// The standard reason phrase of a registered HTTP status code, or none.
std::optional<std::string_view> reason_phrase(int status);
// The error an answer outside 200-299 describes: message and code from its "error" object,
// else the top level; the reason phrase, else "Request failed", when no text message.
AppError api_error_from_body(int status, const nlohmann::json& body);
AppError api_error_from_body(int status, const nlohmann::ordered_json& body);
// The body as JSON; null when empty or not JSON.
nlohmann::json parse_body_or_null(std::string_view body);

// ---- Requests ----
// The session's HTTP client (user agent, 15 s connect, no redirects), made on first use.
const net::HttpClient& account_client(AccountApi& api);

struct AuthAnswer {
    int status = 0;
    nlohmann::json body;  // null when not JSON
};

// A request of the signed-in user (or, hosted, with the service token): the 2xx body (null
// when empty or not JSON) or the error. One refresh and one repeat at most on a 401.
Result<nlohmann::json> cloud_request(AccountApi& api, std::string_view method,
                                     std::string_view path,
                                     const std::optional<nlohmann::json>& body,
                                     std::uint64_t timeout_ms);
// A request of the remote-control device to the device paths; always POST. With `repeats`,
// the objects of the answer that gave a key twice are noted there.
Result<nlohmann::json> device_request(AccountApi& api, std::string_view path,
                                      const std::optional<nlohmann::json>& body,
                                      std::string_view device_token, std::uint64_t timeout_ms,
                                      util::JsonRepeats* repeats = nullptr);
// An unauthenticated POST to a sign-in path, 30 s; the status and body whatever they are.
Result<AuthAnswer> post_auth(AccountApi& api, std::string_view path, const nlohmann::json& body);
// An anonymous GET on the skills gallery, 20 s; the body keeps its member order.
Result<nlohmann::ordered_json> skills_api_get(AccountApi& api, std::string_view path,
                                      const QueryPairs& query);
// Buys a new access token with the refresh token (and stores a rotated refresh token).
Status refresh_session(AccountApi& api);

// The streaming twin of cloud_request: the request (its on_head, on_body and cancel as the
// caller set them) goes out with the credential and comes back whatever its status. The
// caller's on_head and on_body see only the answer that is returned: a 401 that leads to a
// refresh is read and dropped here.
Result<net::HttpClientResponse> cloud_stream_request(AccountApi& api, std::string_view method,
                                                     std::string_view path,
                                                     const nlohmann::json& body,
                                                     std::uint64_t timeout_ms,
                                                     net::HttpClientRequest hooks = {});

// ---- Session ----
// A copy of the signed-in user; never waits for a refresh.
std::optional<User> current_user(AccountApi& api);
// Deletes the secret "refresh-token", then forgets tokens and user. No event.
void clear_session(AccountApi& api);
// For INVALID_REFRESH_TOKEN: clear_session and emit "auth-expired". Else nothing.
void sign_in_expired(Core& core, const AppError& error);
// Brings the stored sign-in back and confirms it at the service; never fails. A restoration
// that starts while one runs waits for it and answers its result.
std::optional<User> restore_sign_in(AccountApi& api, const std::optional<User>& cached);
// Writes "cachedUser": the user's object, or null.
Status save_cached_user(const Core& core, const std::optional<User>& user);
// The user kept in "cachedUser", if it reads as one.
Result<std::optional<User>> load_cached_user(const Core& core);
// Installs the sign-in of a 2xx sign-in answer: LOGIN_INCOMPLETE when a token or the user
// is missing (nothing stored then).
Result<User> complete_sign_in(AccountApi& api, const nlohmann::json& answer);

}  // namespace vantrel::core
