/*
 * Holds the signed-in session and sends the account, cloud, device and skills requests. A request
 * passes an allow-list, waits for any running refresh, goes out with the access token and, on a
 * 401, refreshes once and is sent once more. With a cloud token set, cloud requests carry that
 * token instead and skip the session. Two locks guard the session: refresh_gate serialises its
 * replacement and state_mu covers short reads and writes, with the gate taken first where both are
 * held. Changes to the refresh token are counted, so the credential store can be brought up to
 * date after the locks are released.
 */
#include "core/account.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <mutex>

#include "core/core.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "util/json_parse.hpp"

namespace vantrel::core {

// One running restore shared by concurrent callers: the first fulfils the promise, the others wait
// on copies of the shared future.
struct RestoreFlight {
    std::promise<std::optional<User>> done;
    std::shared_future<std::optional<User>> result;
};

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr std::uint64_t kAuthTimeoutMs = 30'000;
constexpr std::uint64_t kSkillsTimeoutMs = 20'000;
constexpr std::uint64_t kUserTimeoutMs = 20'000;
constexpr std::string_view kDevicePrefix = "/api/agent/remote/device/";

// Matched whole after the query is cut off, so an entry does not open the paths below it:
// "/api/agent/cloud/logs" needs its own line besides "/api/agent/cloud".
constexpr std::array<std::string_view, 19> kCloudPaths = {
    "/users/me",
    "/users/me/avatar",
    "/api/agent/account",
    "/api/agent/messages",
    "/api/agent/cloud",
    "/api/agent/cloud/logs",
    "/api/agent/cloud/bots",
    "/api/agent/cloud/bots/check",
    "/api/agent/cloud/power",
    "/api/agent/cloud/portal",
    "/api/agent/cloud/checkout",
    "/api/agent/cloud/activate",
    "/api/agent/cloud/bundle/init",
    "/api/agent/cloud/bundle/complete",
    "/api/agent/cloud/bundle/export",
    "/api/agent/cloud/bundle/export/latest",
    "/api/agent/remote/device/register",
    "/api/agent/remote/device/unregister",
    "/api/agent/remote/device/sync",
};

// Leaves out '/', '.', '%' and '?', so a slug stays one path segment and cannot carry a query.
bool is_slug_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_2xx(int status) {
    return status >= 200 && status <= 299;
}

// The part before the first '?', or none when ".." or "#" appears anywhere.
std::optional<std::string_view> checked_route(std::string_view path) {
    if (path.find("..") != std::string_view::npos) return std::nullopt;
    if (path.find('#') != std::string_view::npos) return std::nullopt;
    // Without a '?' find gives npos and substr keeps the whole path; "/users/me?x=1" becomes
    // "/users/me". The two checks above look at the query as well, so ".." there is refused too.
    return path.substr(0, path.find('?'));
}

AppError path_not_allowed() {
    return AppError::make("PATH_NOT_ALLOWED", kPathNotAllowed, 400);
}

// Invalid UTF-8 in a string is replaced instead of making dump throw, which is the library's
// default.
std::string dump(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An empty 204 and a body that is not JSON both come back as null, so callers judge by the status
// first. With repeats given, the other parser also records into it.
json answer_body(const net::HttpClientResponse& res, util::JsonRepeats* repeats = nullptr) {
    if (res.status() == 204) return nullptr;
    if (!repeats) return parse_body_or_null(res.body);
    auto parsed = util::parse_json_noting_repeats(res.body, *repeats);
    return parsed ? std::move(*parsed) : json(nullptr);
}

// Waits for a refresh that is running, then copies what the caller needs.
std::optional<std::string> refresh_token_after_gate(AccountApi& api) {
    { std::lock_guard gate(api.refresh_gate); }
    // The gate is already released here: passing through it only waits out a refresh in progress.
    // Another may start before this read, which then sees either the old or the new token.
    std::lock_guard lock(api.state_mu);
    return api.state.refresh_token;
}
std::optional<std::string> access_token_after_gate(AccountApi& api) {
    { std::lock_guard gate(api.refresh_gate); }
    std::lock_guard lock(api.state_mu);
    return api.state.access_token;
}

// Brings the credential store to the refresh token held now. No lock is held across the
// store's call (a keyring may wait on its unlock prompt, and every request passes the
// gate); a change made by someone else meanwhile is written again after this one, so the
// store ends with the newest token whatever order the calls finish in.
void follow_refresh_token(AccountApi& api) {
    for (;;) {
        std::uint64_t change = 0;
        std::optional<std::string> token;
        {
            std::lock_guard lock(api.state_mu);
            change = api.refresh_changes;
            token = api.state.refresh_token;
        }
        if (token) {
            (void)set_secret(kRefreshTokenSecret, *token);
        } else {
            delete_secret(kRefreshTokenSecret);
        }
        std::lock_guard lock(api.state_mu);
        // If the count was 4 at the snapshot and a sign-out made it 5 during the store call, the
        // loop runs again and deletes what was just written. An equal count means the store
        // matches the session.
        if (api.refresh_changes == change) return;
    }
}

net::HttpClientRequest base_request(AccountApi& api, std::string_view method,
                                    std::string_view path,
                                    const std::optional<json>& body,
                                    std::uint64_t timeout_ms) {
    net::HttpClientRequest req;
    if (body) req.json(dump(*body));
    req.method = std::string(method);
    req.url = api.base_url + std::string(path);
    req.timeout = std::chrono::milliseconds(timeout_ms);
    return req;
}

// One attempt with the bearer token: (401, null) without sending when no token is held.
Result<AuthAnswer> send_with_session(AccountApi& api, std::string_view method,
                                     std::string_view path, const std::optional<json>& body,
                                     std::uint64_t timeout_ms,
                                     std::optional<std::string_view> device_token,
                                     util::JsonRepeats* repeats = nullptr) {
    // The token is read anew on each attempt, which is how the retry after a refresh picks up the
    // new one.
    auto token = access_token_after_gate(api);
    // The made-up 401 sends callers down their refresh path, as happens after a restore that has
    // loaded a refresh token but no access token yet.
    if (!token) return AuthAnswer{401, nullptr};
    auto req = base_request(api, method, path, body, timeout_ms);
    req.header("Authorization", "Bearer " + *token);
    if (device_token) req.header("X-Agent-Device-Token", std::string(*device_token));
    auto res = VTRY(account_client(api).send(std::move(req)));
    return AuthAnswer{res.status(), answer_body(res, repeats)};
}

Result<json> body_or_error(AuthAnswer a) {
    if (is_2xx(a.status)) return std::move(a.body);
    return fail(api_error_from_body(a.status, a.body));
}

// The pointer refers into obj and is good only while obj lives unchanged. A member holding JSON
// null gives a non-null pointer; only a missing member, or a value that is not an object, gives
// nullptr.
const json* member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& obj, const char* key) {
    const json* v = member(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Optional text members: missing or null is absent; another type is not a user.
bool read_optional_text(const json& obj, const char* key, std::optional<std::string>& out) {
    const json* v = member(obj, key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

// Works for plain and ordered JSON alike and accepts any body, null included.
// {"error":{"code":"X"},"message":"Y"} gives code X from the inner object and message Y from the
// top level.
template <typename Json>
AppError error_from_body(int status, const Json& body) {
    const Json* error = nullptr;
    if (body.is_object()) {
        auto it = body.find("error");
        if (it != body.end() && it->is_object()) error = &*it;
    }
    // The member of the error object when it has one, else the top-level one.
    auto pick = [&](const char* key) -> const Json* {
        if (error) {
            auto it = error->find(key);
            // The inner member wins even when its type is wrong: with
            // {"error":{"message":5},"message":"Y"} the 5 is picked, is no string, and the reason
            // phrase is used instead of Y.
            if (it != error->end()) return &*it;
        }
        if (body.is_object()) {
            auto it = body.find(key);
            if (it != body.end()) return &*it;
        }
        return nullptr;
    };
    AppError e;
    e.status = static_cast<std::uint16_t>(status);
    const Json* message = pick("message");
    if (message && message->is_string()) {
        e.message = message->template get<std::string>();
    } else {
        // A 503 without a message reads "Service Unavailable"; a status missing from the table,
        // such as 599, reads "Request failed".
        e.message = std::string(reason_phrase(status).value_or("Request failed"));
    }
    const Json* code = pick("code");
    if (code && code->is_string()) e.code = code->template get<std::string>();
    if (error) {
        auto it = error->find("details");
        if (it != error->end() && !it->is_null()) {
            // Written out and parsed again because details holds plain json while the body may be
            // the ordered kind.
            e.details = std::make_shared<const json>(json::parse(it->dump()));
        }
    }
    return e;
}

// Turns the stored refresh token into a live session. The cached user goes in first, so there is a
// user to show if the service cannot be reached.
std::optional<User> restore_once(AccountApi& api, const std::optional<User>& cached) {
    auto stored = get_secret(kRefreshTokenSecret);
    if (!stored) return std::nullopt;
    {
        std::lock_guard gate(api.refresh_gate);
        std::lock_guard lock(api.state_mu);
        // The change count stays as it is, because this token came from the store and need not be
        // written back.
        api.state.refresh_token = std::move(*stored);
        api.state.user = cached;
    }
    if (auto refreshed = refresh_session(api); !refreshed) {
        // A 401 means the token is no longer accepted, so the session and the stored token go.
        // Other failures, such as no network, keep both and answer with the cached user, so a
        // later request can refresh.
        if (refreshed.error().status == 401) {
            clear_session(api);
            return std::nullopt;
        }
        return cached;
    }
    // A failure here is not fatal: the refresh has succeeded, and the cached user stays in the
    // state.
    if (auto me = cloud_request(api, "GET", "/users/me", std::nullopt, kUserTimeoutMs)) {
        // The service's answer is read either as {"user": {...}} or as the bare user object.
        const json* inner = member(*me, "user");
        if (auto fresh = read_user(inner ? *inner : *me)) {
            std::lock_guard lock(api.state_mu);
            api.state.user = std::move(*fresh);
        }
    }
    // Read back from the state instead of a local copy, so a sign-in or sign-out that happened
    // meanwhile shows in the result.
    std::lock_guard lock(api.state_mu);
    return api.state.user;
}

}  // namespace

AppError not_signed_in() {
    return AppError::make("NOT_SIGNED_IN", kNotSignedIn, 401);
}

// The id and email must be strings. A null name counts as absent, but
// {"id":"a","email":"b","name":5} is rejected as a whole.
std::optional<User> read_user(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = text_member(value, "id");
    auto email = text_member(value, "email");
    if (!id || !email) return std::nullopt;
    User u{std::move(*id), std::move(*email), std::nullopt, std::nullopt};
    if (!read_optional_text(value, "name", u.name)) return std::nullopt;
    if (!read_optional_text(value, "profileImageThumbnail", u.profile_image_thumbnail))
        return std::nullopt;
    return u;
}

// Absent members are written as null, which read_user takes back as absent, so a saved user reads
// back the same.
ojson write_user(const User& u) {
    ojson o = ojson::object();
    o["id"] = u.id;
    o["email"] = u.email;
    o["name"] = u.name ? ojson(*u.name) : ojson(nullptr);
    o["profileImageThumbnail"] =
        u.profile_image_thumbnail ? ojson(*u.profile_image_thumbnail) : ojson(nullptr);
    return o;
}

bool is_allowed_cloud_path(std::string_view path) {
    auto route = checked_route(path);
    return route && std::find(kCloudPaths.begin(), kCloudPaths.end(), *route) != kCloudPaths.end();
}

// Restricts the avatar route alone and answers true for other paths, even unknown ones. It
// therefore has to be paired with is_allowed_cloud_path, as the callers here do. The method
// comparison is case-sensitive.
bool is_allowed_method(std::string_view method, std::string_view path) {
    if (path.substr(0, path.find('?')) != "/users/me/avatar") return true;
    return method == "GET" || method == "PATCH";
}

bool is_allowed_hosted_path(std::string_view path) {
    auto route = checked_route(path);
    return route && (*route == "/api/agent/messages" || *route == "/api/agent/account");
}

// The bare prefix passes as well, since all_of holds for an empty slug. A query inside the path is
// refused by the slug check; skills_api_get adds it separately.
bool is_allowed_skills_path(std::string_view path) {
    if (!path.starts_with(kSkillsPrefix) || path.size() > kMaxSkillsPathBytes) return false;
    std::string_view slug = path.substr(kSkillsPrefix.size());
    return std::all_of(slug.begin(), slug.end(), is_slug_byte);
}

// The standard reason phrases of the registered HTTP status codes.
std::optional<std::string_view> reason_phrase(int status) {
    static constexpr std::pair<int, std::string_view> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) return phrase;
    }
    return std::nullopt;
}

AppError api_error_from_body(int status, const json& body) {
    return error_from_body(status, body);
}
AppError api_error_from_body(int status, const ojson& body) {
    return error_from_body(status, body);
}

json parse_body_or_null(std::string_view body) {
    // The false argument turns parse exceptions off; a bad body then comes back as a discarded
    // value, which is changed to null here because it is not a usable JSON value.
    json v = json::parse(body, nullptr, false);
    return v.is_discarded() ? json(nullptr) : v;
}

const net::HttpClient& account_client(AccountApi& api) {
    // Concurrent first callers wait until one of them has built the client. A client already set
    // in api is kept, and the options below then do not apply.
    std::call_once(api.client_once, [&] {
        if (api.client) return;
        net::HttpClientOptions opts;
        opts.user_agent = kDesktopUserAgent;
        opts.connect_timeout = kConnectTimeout;
        // A 3xx comes back as an ordinary answer, and body_or_error turns it into an error, since
        // only 200 to 299 counts as success.
        opts.follow_redirects = false;
        opts.cancel = api.quit;
        api.client = std::make_shared<net::HttpClient>(std::move(opts));
    });
    return *api.client;
}

Result<json> cloud_request(AccountApi& api, std::string_view method, std::string_view path,
                           const std::optional<json>& body, std::uint64_t timeout_ms) {
    // Cloud-token requests have their own, shorter allow-list and no refresh step, so a 401 goes
    // straight back as an error.
    if (api.cloud_token) {
        if (!is_allowed_hosted_path(path)) return fail(path_not_allowed());
        auto req = base_request(api, method, path, body, timeout_ms);
        req.header("X-Agent-Cloud-Token", *api.cloud_token);
        auto res = VTRY(account_client(api).send(std::move(req)));
        return body_or_error({res.status(), answer_body(res)});
    }
    if (!is_allowed_cloud_path(path) || !is_allowed_method(method, path))
        return fail(path_not_allowed());
    // Without a refresh token nothing is sent. Only its presence matters here; the attempt itself
    // uses the access token.
    if (!refresh_token_after_gate(api)) return fail(not_signed_in());
    auto answer = VTRY(send_with_session(api, method, path, body, timeout_ms, std::nullopt));
    if (answer.status == 401) {
        // A failed refresh returns its own error in place of the 401. The session is not cleared
        // here; that happens when the error is passed to sign_in_expired. A second 401 after a
        // good refresh is returned like any other error.
        VTRY_VOID(refresh_session(api));
        answer = VTRY(send_with_session(api, method, path, body, timeout_ms, std::nullopt));
    }
    return body_or_error(std::move(answer));
}

Result<json> device_request(AccountApi& api, std::string_view path, const std::optional<json>& body,
                            std::string_view device_token, std::uint64_t timeout_ms,
                            util::JsonRepeats* repeats) {
    if (api.cloud_token)
        return fail(AppError::make("REMOTE_NOT_IN_CLOUD",
                                   "Remote control is not available in Vantrel Cloud", 400));
    // Both tests are needed: the allow-list also holds account and cloud routes, and the prefix
    // narrows it to the device ones.
    if (!is_allowed_cloud_path(path) || !path.starts_with(kDevicePrefix))
        return fail(path_not_allowed());
    if (!refresh_token_after_gate(api)) return fail(not_signed_in());
    auto answer =
        VTRY(send_with_session(api, "POST", path, body, timeout_ms, device_token, repeats));
    // With this code the 401 is about the device token, which a new access token would not change,
    // so it goes to the caller without a refresh.
    if (answer.status == 401 &&
        api_error_from_body(401, answer.body).code != "AGENT_DEVICE_REVOKED") {
        VTRY_VOID(refresh_session(api));
        answer =
            VTRY(send_with_session(api, "POST", path, body, timeout_ms, device_token, repeats));
    }
    return body_or_error(std::move(answer));
}

// Sends no session header and hands back the status with the body whatever the status is, so the
// caller decides what a refusal means. Err is left for a request that got no answer.
Result<AuthAnswer> post_auth(AccountApi& api, std::string_view path, const json& body) {
    auto req = base_request(api, "POST", path, body, kAuthTimeoutMs);
    auto res = VTRY(account_client(api).send(std::move(req)));
    return AuthAnswer{res.status(), parse_body_or_null(res.body)};
}

// Needs no sign-in and sends no token. The answer is parsed as ordered JSON, so its members keep
// the order the service sent.
Result<ojson> skills_api_get(AccountApi& api, std::string_view path, const QueryPairs& query) {
    if (!is_allowed_skills_path(path)) return fail(path_not_allowed());
    auto req = base_request(api, "GET", path, std::nullopt, kSkillsTimeoutMs);
    if (!query.empty()) req.url += "?" + net::form_urlencode(query);
    auto res = VTRY(account_client(api).send(std::move(req)));
    ojson v = res.status() == 204 ? ojson(nullptr) : ojson::parse(res.body, nullptr, false);
    if (v.is_discarded()) v = nullptr;
    if (!is_2xx(res.status())) return fail(api_error_from_body(res.status(), v));
    return v;
}

namespace {
// The exchange itself, under the gate; true when the service handed out a new refresh token.
Result<bool> refresh_in_gate(AccountApi& api) {
    // Held across the network exchange, so refreshes run one at a time and other requests wait for
    // the new token. state_mu is released before sending, so current_user does not wait for the
    // network.
    std::lock_guard gate(api.refresh_gate);
    std::optional<std::string> token;
    {
        std::lock_guard lock(api.state_mu);
        // Read after the gate is taken: a caller that waited behind another refresh then sends the
        // rotated token, not the one that was just replaced.
        token = api.state.refresh_token;
    }
    if (!token) return fail(not_signed_in());
    auto answer = VTRY(post_auth(api, "/auth/refresh", json{{"refreshToken", *token}}));
    // Both refusals become one 401 error with one code, which restore_once and sign_in_expired
    // test for.
    if (answer.status == 401 || answer.status == 403)
        return fail(AppError::make("INVALID_REFRESH_TOKEN", kSessionExpired, 401));
    if (!is_2xx(answer.status)) return fail(api_error_from_body(answer.status, answer.body));
    auto access = text_member(answer.body, "accessToken");
    if (!access) return fail(AppError::internal("No access token"));
    auto rotated = text_member(answer.body, "refreshToken");
    std::lock_guard lock(api.state_mu);
    api.state.access_token = std::move(*access);
    // Without a new refresh token the old one stays in use. The count is unchanged, and false
    // tells refresh_session that the store needs no write.
    if (!rotated) return false;
    api.state.refresh_token = std::move(*rotated);
    ++api.refresh_changes;
    return true;
}
}  // namespace

// The store is updated only after refresh_in_gate has returned and released the gate.
Status refresh_session(AccountApi& api) {
    if (VTRY(refresh_in_gate(api))) follow_refresh_token(api);
    return {};
}

Result<net::HttpClientResponse> cloud_stream_request(AccountApi& api, std::string_view method,
                                                     std::string_view path, const json& body,
                                                     std::uint64_t timeout_ms,
                                                     net::HttpClientRequest hooks) {
    auto request = [&](std::string_view header, std::string value) {
        // Each attempt starts from a fresh copy of the caller's hooks, so the wrappers put on the
        // first attempt do not carry over to the second.
        net::HttpClientRequest req = hooks;
        req.json(dump(body));
        req.method = std::string(method);
        req.url = api.base_url + std::string(path);
        req.timeout = std::chrono::milliseconds(timeout_ms);
        req.header(std::string(header), std::move(value));
        return req;
    };
    if (api.cloud_token) {
        if (!is_allowed_hosted_path(path)) return fail(path_not_allowed());
        return account_client(api).send(request("X-Agent-Cloud-Token", *api.cloud_token));
    }
    if (!is_allowed_cloud_path(path) || !is_allowed_method(method, path))
        return fail(path_not_allowed());
    if (!refresh_token_after_gate(api)) return fail(not_signed_in());
    if (auto token = access_token_after_gate(api)) {
        auto first = request("Authorization", "Bearer " + *token);
        // A 401 is read here and dropped; any other answer goes to the caller's hooks.
        bool refused = false;
        auto on_head = hooks.on_head;
        auto on_body = hooks.on_body;
        // Wraps the caller's hooks so that the body of a refused first attempt never reaches them.
        // Without an on_head hook, the body is streamed if the caller gave an on_body and buffered
        // otherwise.
        first.on_head = [&](const net::HttpHead& head) {
            refused = head.status == 401;
            if (refused) return net::BodyMode::buffer;
            if (on_head) return on_head(head);
            return on_body ? net::BodyMode::stream : net::BodyMode::buffer;
        };
        first.on_body = [&](std::string_view chunk) {
            return refused || !on_body || on_body(chunk);
        };
        // A transport error returns at once; only a 401 goes on to the refresh.
        auto res = VTRY(account_client(api).send(std::move(first)));
        if (!refused) return res;
    }
    // Reached after a 401 or when no access token was held. The attempt below uses the caller's
    // hooks unwrapped, so a second 401 is delivered to them like any other answer.
    VTRY_VOID(refresh_session(api));
    auto token = access_token_after_gate(api);
    if (!token) return fail(not_signed_in());
    return account_client(api).send(request("Authorization", "Bearer " + *token));
}

// Returns a copy and skips the gate, so it does not wait for a running refresh.
std::optional<User> current_user(AccountApi& api) {
    std::lock_guard lock(api.state_mu);
    return api.state.user;
}

void clear_session(AccountApi& api) {
    {
        // Taking the gate lets a running refresh finish first; otherwise its answer could put
        // tokens back into a session that had just been cleared.
        std::lock_guard gate(api.refresh_gate);
        std::lock_guard lock(api.state_mu);
        api.state = SessionState{};
        // Counts as a change of the refresh token, so a store write under way elsewhere notices it
        // and runs again, now deleting the secret.
        ++api.refresh_changes;
    }
    follow_refresh_token(api);
}

// Acts on this one code only, so a network failure does not sign the user out. The session is
// cleared before the event goes out, so a listener that asks for the user finds none.
void sign_in_expired(Core& core, const AppError& error) {
    if (error.code != "INVALID_REFRESH_TOKEN") return;
    if (core.account_api) clear_session(*core.account_api);
    if (core.app) core.app->emit(kAuthExpiredEvent, "null");
}

// Callers that arrive during a restore share its result, and their own cached argument is then not
// used.
std::optional<User> restore_sign_in(AccountApi& api, const std::optional<User>& cached) {
    std::shared_ptr<RestoreFlight> flight;
    {
        std::unique_lock lock(api.restore_mu);
        if (api.restore_flight) {
            // Copied while the lock is held, because the running restore resets restore_flight
            // when it ends. The wait happens after unlocking, so that restore can take the lock to
            // finish.
            auto running = api.restore_flight->result;
            lock.unlock();
            return running.get();
        }
        flight = std::make_shared<RestoreFlight>();
        flight->result = flight->done.get_future().share();
        api.restore_flight = flight;
    }
    std::optional<User> out;
    try {
        out = restore_once(api, cached);
    } catch (...) {
        // Never fails: a fault inside counts as nobody restored.
    }
    {
        std::lock_guard lock(api.restore_mu);
        // Taken down before the result is published: later callers start a new restore, while
        // those already waiting hold the shared future. The local flight keeps the promise alive
        // until set_value.
        api.restore_flight.reset();
    }
    flight->done.set_value(out);
    return out;
}

// Nobody signed in is stored as null instead of removing the setting; load_cached_user reads that
// null as no user.
Status save_cached_user(const Core& core, const std::optional<User>& user) {
    // The user record keeps its member order: id, email, name, profileImageThumbnail.
    return upsert_setting_ordered(core, kCachedUserKey, user ? write_user(*user) : ojson(nullptr));
}

// A failed read of the setting is an error, while a missing setting or a record that is not a
// valid user is a success with no user.
Result<std::optional<User>> load_cached_user(const Core& core) {
    auto stored = VTRY(get_setting(core, kCachedUserKey));
    if (!stored) return std::optional<User>{};
    return read_user(*stored);
}

Result<User> complete_sign_in(AccountApi& api, const json& answer) {
    auto access = text_member(answer, "accessToken");
    auto refresh = text_member(answer, "refreshToken");
    const json* user_value = member(answer, "user");
    auto user = user_value ? read_user(*user_value) : std::nullopt;
    // All three parts are required before the state is touched, so an incomplete answer leaves any
    // earlier session as it was.
    if (!access || !refresh || !user)
        return fail(AppError::make("LOGIN_INCOMPLETE",
                                   "The server did not finish signing you in", 502));
    {
        std::lock_guard gate(api.refresh_gate);
        std::lock_guard lock(api.state_mu);
        api.state = SessionState{std::move(*access), std::move(*refresh), *user};
        // Counted in the same locked step as the new token, so follow_refresh_token never sees one
        // without the other.
        ++api.refresh_changes;
    }
    follow_refresh_token(api);
    return *user;
}

}  // namespace vantrel::core
