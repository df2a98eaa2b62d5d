/*
 * Links the app to one hosted MCP server through OAuth, then lists and calls that server's tools.
 * Sign-in discovers the server's endpoints, reuses or registers a client id, sends the user to the
 * browser and trades the returned code for a token set kept as one secret. Tool calls and uncached
 * listings take their access token from connector_access_token, which refreshes an expired set
 * first. ConnectorState holds what callers share: the HTTP client, the tool list and the refresh
 * lock, under which refreshing and revoking take turns.
 */
#include "mcp/connector.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "core/account.hpp"
#include "core/app_handle.hpp"
#include "core/secrets.hpp"
#include "net/http_client.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"

namespace vantrel::mcp {
namespace {

namespace jr = util::json_read;
using std::chrono::seconds;

constexpr seconds kDiscoveryLimit{20};
constexpr seconds kTokenLimit{20};
constexpr seconds kRevokeLimit{10};
constexpr seconds kRegisterLimit{20};
// 59 minutes: what an expires_in of 3600 gives once lifetime_ms has taken off its 60 s.
constexpr std::int64_t kDefaultLifetimeMs = 3'540'000;
constexpr std::size_t kConnectorMaxCode = 128;

constexpr const char* kUnavailable = "Quorvane sign-in service is unavailable";
constexpr const char* kRegistrationUnavailable = "Client registration is not available";
constexpr const char* kRegistrationFailed = "Client registration failed";

AppError network_error(const AppError& transport) {
    return AppError::make("NETWORK_ERROR", transport.message, 503);
}

// A transport failure, or CANCELLED when the run was stopped.
AppError transport_error(const AppError& e, const rt::CancelToken* cancel) {
    // A stopped request also ends as a transport failure, so the cancel token is asked which of
    // the two it was. Without a token it is a network error.
    return cancel && cancel->cancelled() ? AppError::cancelled() : network_error(e);
}

// The refresh lock, waited for until the run's Stop.
std::unique_lock<std::mutex> lock_refresh(core::ConnectorState& state,
                                          const rt::CancelToken* cancel) {
    if (!cancel) return std::unique_lock(state.refresh_lock);
    // A blocking lock could not notice the Stop, hence one try now and then polling every 20 ms.
    std::unique_lock lock(state.refresh_lock, std::try_to_lock);
    // Another caller is refreshing (two requests of at most 20 s): look again now and then.
    while (!lock.owns_lock() && rt::sleep_for(std::chrono::milliseconds(20), *cancel))
        lock.try_lock();
    // Not owned if the wait was cut short: the caller must test owns_lock() before it touches the
    // tokens.
    return lock;
}

AppError expired() {
    return AppError::make("CONNECTOR_EXPIRED", kConnectorExpired, 401);
}

// A missing key, a member of another type and a value that is no object all give none, so a reply
// that parse_or_null turned into null can be passed straight in.
std::optional<std::string> string_member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json parse_or_null(const std::string& body) {
    auto v = nlohmann::json::parse(body, nullptr, false);
    return v.is_discarded() ? nlohmann::json() : v;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    // An addition can only overflow in the direction of b, so the sign of b picks the limit.
    // Without this, a far-off expiry would wrap round to a time long past and look expired.
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Milliseconds until the token counts as expired, 60 s ahead of the server's own end. 3600 gives
// 3,540,000; 30 gives -30,000, so that token is already expired when stored and the next use
// refreshes it. A missing or fractional value, or one beyond the signed range, gives the default.
std::int64_t lifetime_ms(const nlohmann::json& reply) {
    auto it = reply.find("expires_in");
    if (it == reply.end() || !it->is_number_integer()) return kDefaultLifetimeMs;
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return kDefaultLifetimeMs;
    std::int64_t secs = saturating_add(it->get<std::int64_t>(), -60);
    std::int64_t ms;
    // Seconds beyond about 9.2e15 do not fit as milliseconds; the result stops at the limit, and
    // parse_token_response adds the current time with saturation too.
    if (__builtin_mul_overflow(secs, std::int64_t{1000}, &ms))
        return secs > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
    return ms;
}

// POST of form pairs; the transport's failure or the response.
Result<net::HttpClientResponse> post_form(core::ConnectorState& state, std::string_view url,
                                          const FormPairs& form, seconds limit,
                                          const rt::CancelToken* cancel = nullptr) {
    net::HttpClientRequest req;
    req.url = std::string(url);
    req.form(form);
    req.timeout = limit;
    if (cancel) req.cancel = *cancel;
    return connector_client(state)->send(std::move(req));
}

// Revokes each token at the server; every outcome is ignored.
void revoke_at_server(core::ConnectorState& state, const ConnectorTokens& t) {
    // Discovery may take 20 s and each of up to two revocations 10 s, so this can last about 40 s.
    // revoke_connector_token holds the refresh lock all that time.
    auto meta = discover_oauth_metadata(state);
    if (!meta || !meta->revocation_endpoint) return;
    std::vector<std::string> tokens{t.access};
    if (t.refresh) tokens.push_back(*t.refresh);
    for (const auto& token : tokens)
        (void)post_form(state, *meta->revocation_endpoint,
                        {{"token", token}, {"client_id", t.client_id}}, kRevokeLimit);
}

void clear_tool_cache(core::ConnectorState& state) {
    std::lock_guard lock(state.tool_cache_mu);
    state.tool_cache.reset();
}

}  // namespace

std::string write_connector_tokens(const ConnectorTokens& t) {
    nlohmann::ordered_json j;
    j["clientId"] = t.client_id;
    j["access"] = t.access;
    // Written as null when there is none; read_connector_tokens takes null and an absent member
    // alike.
    j["refresh"] = t.refresh ? nlohmann::ordered_json(*t.refresh) : nlohmann::ordered_json();
    j["expiresAt"] = t.expires_at;
    return j.dump();
}

// All or nothing: one required member missing, or any member of the wrong type, rejects the whole
// set, and the callers then see an account that is not connected.
std::optional<ConnectorTokens> read_connector_tokens(std::string_view text) {
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (!v.is_object()) return std::nullopt;
    auto client = string_member(v, "clientId");
    auto access = string_member(v, "access");
    auto exp = v.find("expiresAt");
    if (!client || !access || exp == v.end() || !exp->is_number_integer()) return std::nullopt;
    // Checked while still unsigned, since the signed read below would turn such a value negative.
    if (exp->is_number_unsigned() &&
        exp->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    ConnectorTokens t{*client, *access, std::nullopt, exp->get<std::int64_t>()};
    if (auto r = v.find("refresh"); r != v.end() && !r->is_null()) {
        if (!r->is_string()) return std::nullopt;
        t.refresh = r->get<std::string>();
    }
    return t;
}

std::optional<ConnectorTokens> load_connector_tokens() {
    auto text = core::get_secret(kConnectorSecret);
    if (!text) return std::nullopt;
    return read_connector_tokens(*text);
}

// Drops the outcome, so a refresh can still hand out its new access token. Sign-in calls
// store_connector_tokens instead, because there a failed store must be reported.
void save_connector_tokens(const ConnectorTokens& t) {
    (void)store_connector_tokens(t);
}

Status store_connector_tokens(const ConnectorTokens& t) {
    return core::store_secret(kConnectorSecret, write_connector_tokens(t));
}

std::shared_ptr<net::HttpClient> connector_client(core::ConnectorState& state) {
    // Guards only the creation: the lock is gone before the caller sends, so requests do not queue
    // behind each other here. The options, state.quit among them, are read once, at the first
    // call.
    std::lock_guard lock(state.client_mu);
    if (!state.client) {
        net::HttpClientOptions o;
        o.user_agent = kUserAgent;
        o.connect_timeout = seconds(15);
        o.follow_redirects = false;
        o.cancel = state.quit;
        state.client = std::make_shared<net::HttpClient>(std::move(o));
    }
    return state.client;
}

std::int64_t connector_now(const core::ConnectorState& state) {
    // Token expiry and the age of the tool list are both measured with this clock, so a clock set
    // in now_ms governs both.
    return state.now_ms ? state.now_ms() : util::now_ms();
}

// Trailing slashes are cut first, so a base with or without them gives the same address. Sign-in
// sends this same string as the OAuth resource.
std::string hosted_endpoint(const core::ConnectorState& state) {
    std::string base = state.base_url;
    while (base.ends_with('/')) base.pop_back();
    return base + "/mcp";
}

// Nothing is cached: each refresh, revocation and sign-in asks again. A failing status becomes a
// 503, while an answer that arrives but cannot be used becomes a 502 with the reason.
Result<OAuthMetadata> discover_oauth_metadata(core::ConnectorState& state,
                                              const rt::CancelToken* cancel) {
    std::string base = state.base_url;
    while (base.ends_with('/')) base.pop_back();
    net::HttpClientRequest req;
    req.url = base + "/.well-known/oauth-authorization-server";
    req.timeout = kDiscoveryLimit;
    if (cancel) req.cancel = *cancel;
    auto resp = connector_client(state)->send(std::move(req));
    if (!resp) return fail(transport_error(resp.error(), cancel));
    if (resp->status() < 200 || resp->status() > 299)
        return fail(AppError::make("CONNECTOR_UNAVAILABLE", kUnavailable, 503));
    auto bad = [](std::string text) {
        return fail(AppError::make("CONNECTOR_UNAVAILABLE", text, 502));
    };
    auto v = nlohmann::json::parse(resp->body, nullptr, false);
    if (v.is_discarded()) return bad("expected value at line 1 column 1");
    if (!v.is_object()) return bad(jr::invalid_type(v, "struct Metadata"));
    OAuthMetadata m;
    // Both are required. The pairs point into m, so read_json fills the result in place, and the
    // first missing or unreadable member ends the discovery.
    for (auto [key, out] : {std::pair{"authorization_endpoint", &m.authorization_endpoint},
                            std::pair{"token_endpoint", &m.token_endpoint}}) {
        auto it = v.find(key);
        if (it == v.end()) return bad(jr::missing_field(key));
        if (auto err = jr::read_json(*it, *out)) return bad(*err);
    }
    // Optional: an absent member stays empty, and the callers test for that, but one that is
    // present and unreadable still fails the whole discovery.
    for (auto [key, out] : {std::pair{"registration_endpoint", &m.registration_endpoint},
                            std::pair{"revocation_endpoint", &m.revocation_endpoint}}) {
        auto it = v.find(key);
        if (it == v.end()) continue;
        if (auto err = jr::read_json(*it, *out)) return bad(*err);
    }
    return m;
}

Result<nlohmann::json> request_connector_token(std::string_view endpoint, const FormPairs& form,
                                               core::ConnectorState& state,
                                               const rt::CancelToken* cancel) {
    auto resp = post_form(state, endpoint, form, kTokenLimit, cancel);
    if (!resp) return fail(transport_error(resp.error(), cancel));
    auto value = parse_or_null(resp->body);
    int status = resp->status();
    // A 2xx body that is not JSON passes as null; parse_token_response then answers "No access
    // token".
    if (status >= 200 && status <= 299) return value;
    std::string error = "token_error";
    std::string message = "token_error";
    if (value.is_object()) {
        error = string_member(value, "error").value_or("token_error");
        // The message falls back to the error code, and the code to token_error. A reply with only
        // the error invalid_grant gives that word as message and CONNECTOR_EXPIRED as code.
        message = string_member(value, "error_description").value_or(error);
    }
    // The HTTP status travels along because connector_access_token decides by 400 and 401 whether
    // to drop the tokens.
    return fail(
        AppError::make(error == "invalid_grant" ? "CONNECTOR_EXPIRED" : "CONNECTOR_TOKEN_FAILED",
                       message, static_cast<std::uint16_t>(status)));
}

Result<ConnectorTokens> parse_token_response(const nlohmann::json& reply,
                                             std::string_view client_id,
                                             const std::optional<std::string>& previous_refresh,
                                             std::int64_t now_ms) {
    auto access = string_member(reply, "access_token");
    if (!access) return fail(AppError::make("CONNECTOR_TOKEN_FAILED", "No access token", 502));
    ConnectorTokens t;
    t.client_id = std::string(client_id);
    t.access = std::move(*access);
    t.refresh = string_member(reply, "refresh_token");
    // A server may leave the refresh token out of a refresh reply when the old one stays valid;
    // losing it would force a new sign-in at the next expiry. Sign-in passes none, so nothing of
    // an earlier link is carried over.
    if (!t.refresh) t.refresh = previous_refresh;
    // An absolute time with the margin already taken off: at 1,000,000 ms an expires_in of 3600
    // gives 4,540,000. Readers compare it directly with connector_now.
    t.expires_at = saturating_add(now_ms, lifetime_ms(reply));
    return t;
}

Result<std::string> connector_access_token(core::ConnectorState& state,
                                           const rt::CancelToken* cancel) {
    // Held from the load to the save. A caller that waited here then loads the set the other one
    // stored and finds it fresh, instead of sending a refresh token that the server may have
    // replaced.
    auto lock = lock_refresh(state, cancel);
    if (!lock.owns_lock()) return fail(AppError::cancelled());
    auto stored = load_connector_tokens();
    if (!stored)
        return fail(AppError::make("CONNECTOR_NOT_CONNECTED", kConnectorNotConnected, 401));
    // An expires_at of 0 skips the clock test, so such a token is handed out for as long as it is
    // stored.
    if (stored->expires_at == 0 || connector_now(state) < stored->expires_at) return stored->access;
    // Expired and impossible to renew: the set is deleted, so that connector_tokens_present turns
    // false and a new sign-in is called for.
    if (!stored->refresh) {
        core::delete_secret(kConnectorSecret);
        return fail(expired());
    }
    // A failure here returns at once and leaves the stored set alone, so a later call can try
    // again.
    auto meta = VTRY(discover_oauth_metadata(state, cancel));
    auto reply = request_connector_token(meta.token_endpoint,
                                         {{"grant_type", "refresh_token"},
                                          {"refresh_token", *stored->refresh},
                                          {"client_id", stored->client_id}},
                                         state, cancel);
    if (!reply) {
        const AppError& e = reply.error();
        // The server refused the grant itself, so trying again would not help and the set goes.
        // Other failures, such as a network error with its 503, keep it.
        if (e.code == "CONNECTOR_EXPIRED" || e.status == 400 || e.status == 401) {
            core::delete_secret(kConnectorSecret);
            return fail(expired());
        }
        return fail(e);
    }
    auto fresh = VTRY(
        parse_token_response(*reply, stored->client_id, stored->refresh, connector_now(state)));
    save_connector_tokens(fresh);
    return fresh.access;
}

void revoke_connector_token(core::ConnectorState& state) {
    {
        // Under the refresh lock: a refresh in flight finishes (and stores) first, and the
        // set it stored is the one revoked and deleted here.
        std::lock_guard lock(state.refresh_lock);
        // The tokens must be read before the delete takes them away. The delete follows whatever
        // the server answered, so unlinking works offline too.
        if (auto stored = load_connector_tokens()) revoke_at_server(state, *stored);
        core::delete_secret(kConnectorSecret);
    }
    // connector_list_tools looks in the cache before it asks for a token, so a list left here
    // would still be served after the unlink.
    clear_tool_cache(state);
}

// Tells only that a readable set is stored; an expired one counts as well.
bool connector_tokens_present() {
    return load_connector_tokens().has_value();
}

Result<std::vector<McpTool>> connector_list_tools(core::ConnectorState& state,
                                                  const rt::CancelToken* cancel) {
    {
        std::lock_guard lock(state.tool_cache_mu);
        // A list younger than kToolCacheMs is returned without a token or a request. The tools sit
        // in a std::any, and the pointer form of any_cast gives null for another type, which falls
        // through to a new fetch.
        if (state.tool_cache && connector_now(state) - state.tool_cache->fetched_at < kToolCacheMs)
            if (auto* tools = std::any_cast<std::vector<McpTool>>(&state.tool_cache->tools))
                return *tools;
    }
    auto token = VTRY(connector_access_token(state, cancel));
    McpHttpEndpoint endpoint(hosted_endpoint(state), token);
    // A stop reaches this code as an ordinary failure, so each error path asks here before it
    // blames the server.
    auto stopped = [&] { return cancel && cancel->cancelled(); };
    if (auto init = mcp_initialize(endpoint, cancel); !init) {
        if (stopped()) return fail(AppError::cancelled());
        return fail(AppError::make("CONNECTOR_ERROR", init.error(), 502));
    }
    auto tools = mcp_list_tools(endpoint, cancel);
    if (!tools) {
        if (stopped()) return fail(AppError::cancelled());
        return fail(AppError::make("CONNECTOR_ERROR", tools.error(), 502));
    }
    // The age counts from the end of the fetch. The mutex was free during the requests, so a slow
    // server does not block other readers, and a failed fetch leaves the cache untouched.
    std::int64_t now = connector_now(state);
    {
        std::lock_guard lock(state.tool_cache_mu);
        state.tool_cache = core::ConnectorToolCache{now, *tools};
    }
    return std::move(*tools);
}

McpResult<McpToolResult> connector_call_tool(std::string_view tool, const nlohmann::json& args,
                                             core::ConnectorState& state,
                                             const rt::CancelToken* cancel) {
    auto token = connector_access_token(state, cancel);
    // The error type here carries only text, so the code and status of the AppError end at this
    // point.
    if (!token) return std::unexpected(token.error().message);
    McpHttpEndpoint endpoint(hosted_endpoint(state), *token);
    return mcp_call_tool(endpoint, tool, args, cancel);
}

// Cuts by length and does not compare the prefix, so pass only names that carry it. The size test
// matters because substr throws when it starts past the end; a shorter name gives an empty string.
std::string strip_connector_prefix(std::string_view name) {
    return std::string(name.size() >= kConnectorToolPrefix.size()
                           ? name.substr(kConnectorToolPrefix.size())
                           : std::string_view{});
}

std::string connector_status_json(const ConnectorStatus& s) {
    // Only a bool and a number go in, so nothing needs escaping.
    return std::string("{\"connected\":") + (s.connected ? "true" : "false") +
           ",\"toolCount\":" + std::to_string(s.tool_count) + "}";
}

ConnectorStatus connector_status(core::ConnectorState& state) {
    if (!connector_tokens_present()) return {};
    auto listed = connector_list_tools(state);
    // Asked a second time because the listing may have deleted the tokens after a refused refresh.
    // If it failed for another reason, the account stays connected with a count of 0.
    return {connector_tokens_present(), listed ? listed->size() : 0};
}

Result<std::string> register_connector_client(std::string_view endpoint,
                                              core::ConnectorState& state) {
    // Registers a public client, one without a secret, which is why sign-in uses PKCE. The
    // redirect address has no port here, while sign-in adds the listener's; OAuth's rules for
    // native apps let the port of a loopback redirect vary.
    nlohmann::json body = {{"client_name", "Vantrel"},
                           {"client_uri", kClientUri},
                           {"grant_types", {"authorization_code", "refresh_token"}},
                           {"redirect_uris", {"http://127.0.0.1/auth/callback"}},
                           {"response_types", {"code"}},
                           {"token_endpoint_auth_method", "none"}};
    net::HttpClientRequest req;
    req.url = std::string(endpoint);
    req.json(body.dump());
    req.timeout = kRegisterLimit;
    auto resp = connector_client(state)->send(std::move(req));
    if (!resp) return fail(network_error(resp.error()));
    auto value = parse_or_null(resp->body);
    int status = resp->status();
    if (status < 200 || status > 299)
        return fail(
            AppError::make("CONNECTOR_REGISTER_FAILED",
                           string_member(value, "error_description").value_or(kRegistrationFailed),
                           static_cast<std::uint16_t>(status)));
    auto id = string_member(value, "client_id");
    if (!id) return fail(AppError::make("CONNECTOR_REGISTER_FAILED", "No client_id", 502));
    return *id;
}

Result<ConnectorStatus> connector_sign_in(core::ConnectorState& state, core::AccountApi& account,
                                          const std::shared_ptr<core::AppHandle>& app,
                                          const CallbackPage& page) {
    if (!core::current_user(account))
        return fail(AppError::make("SIGN_IN_REQUIRED", kSignInRequired, 401));
    auto meta = VTRY(discover_oauth_metadata(state));
    std::string client_id;
    // The client id is reused even if its tokens have expired, so signing in again does not
    // register another client. Revoking deletes it with the tokens, and the next sign-in registers
    // anew.
    if (auto stored = load_connector_tokens(); stored && !stored->client_id.empty()) {
        client_id = stored->client_id;
    } else {
        if (!meta.registration_endpoint)
            return fail(AppError::make("CONNECTOR_UNAVAILABLE", kRegistrationUnavailable, 503));
        client_id = VTRY(register_connector_client(*meta.registration_endpoint, state));
    }
    // Two separate secrets of this attempt. The state goes out in the URL and is what the callback
    // is checked against; the verifier stays here, with only its challenge in the URL, until the
    // code is exchanged.
    std::string expected_state = util::random_token();
    std::string verifier = util::random_token();
    // Bound before the URL is built, because the redirect address contains the port, and before
    // the browser opens, so that the callback finds a listener.
    auto listener = VTRY(bind_callback_listener());
    std::string redirect = callback_redirect_uri(listener.port());
    std::string resource = hosted_endpoint(state);
    auto url = VTRY(build_authorize_url(meta.authorization_endpoint, client_id, redirect,
                                        expected_state, pkce_challenge(verifier), resource));
    auto cancel = core::make_sign_in_cancel();
    // Installed before the browser opens, so the sign-in can be cancelled for as long as it waits
    // for the user.
    state.sign_in_cancel.install(std::move(cancel.sender));
    VTRY_VOID(open_browser(url));
    auto outcome = VTRY(wait_for_callback(std::move(listener), page, kSignInLimit, expected_state,
                                          cancel.receiver, kConnectorMaxCode));
    if (app) {
        (void)app->unminimize_window("main");
        (void)app->focus_window("main");
    }
    // access_denied is the OAuth code for a refused consent and counts as cancelled; other codes
    // are reported as a denial with the code as message.
    if (outcome.kind == CallbackOutcome::Kind::error)
        return fail(AppError::make(
            outcome.value == "access_denied" ? "SIGN_IN_CANCELLED" : "CONNECTOR_DENIED",
            outcome.value, 400));
    // OAuth requires the redirect address to repeat the one from the authorization request, so the
    // same string is used, port included.
    auto reply = VTRY(request_connector_token(meta.token_endpoint,
                                              {{"grant_type", "authorization_code"},
                                               {"code", outcome.value},
                                               {"redirect_uri", redirect},
                                               {"client_id", client_id},
                                               {"code_verifier", verifier},
                                               {"resource", resource}},
                                              state));
    auto tokens = VTRY(parse_token_response(reply, client_id, std::nullopt, connector_now(state)));
    if (auto stored = store_connector_tokens(tokens); !stored) {
        // Not stored means not linked: say so, and give the new grant back at once.
        revoke_at_server(state, tokens);
        return fail(stored.error());
    }
    // Drops a list fetched under an earlier link, so the count below comes from the new one.
    clear_tool_cache(state);
    auto listed = connector_list_tools(state);
    // A failed listing does not undo the sign-in: the tokens are stored, so it reports connected
    // with 0 tools.
    return ConnectorStatus{true, listed ? listed->size() : 0};
}

}  // namespace vantrel::mcp
