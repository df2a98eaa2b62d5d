/*
 * Signs a user in to the account service by browser or by password, signs out, and restores an
 * earlier sign-in. Both sign-in paths end alike: the service's answer goes through
 * complete_sign_in, and the resulting user is then written to the settings cache. The browser path
 * first has to get a one-time code back through a local listener, and it blocks its caller while
 * it waits. Session state lives in the core's account_api, whose state_mu guards the tokens.
 */
#include "cloud/sign_in.hpp"

#include "core/core.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::cloud {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxCodeBytes = 128;

// Chooses the error code from the callback's error text and keeps that text as the message. The
// second case looks for a phrase inside the text, so words around it do not matter; whatever
// matches neither case becomes SOCIAL_SIGN_IN_FAILED.
AppError callback_error(const std::string& error) {
    if (error == "access_denied" || error == "user_cancelled_authorize")
        return AppError::make("SIGN_IN_CANCELLED", error, 400);
    if (error.find("already registered with a password") != std::string::npos)
        return AppError::make("EMAIL_ALREADY_EXISTS", error, 400);
    return AppError::make("SOCIAL_SIGN_IN_FAILED", error, 400);
}

}  // namespace

Result<core::User> sign_in_with_provider(core::Core& core, std::string_view provider,
                                         const mcp::CallbackPage& page) {
    if (provider != "apple" && provider != "google")
        return fail(AppError::validation("Unknown sign-in provider"));
    // The state ties the browser's callback to this attempt. The verifier stays in this process
    // until the token request; the URL carries only its S256 challenge, so the code alone is not
    // enough to get a session.
    const std::string state = util::random_token();
    const std::string verifier = util::random_token();
    // The listener is bound before the URL is built, because its port is part of the redirect
    // address.
    auto listener = VTRY(mcp::bind_callback_listener());
    const std::string redirect = mcp::callback_redirect_uri(listener.port());
    auto& api = *core.account_api;
    const std::string url = api.base_url + "/auth/desktop/" + std::string(provider) + "?" +
                            net::form_urlencode({{"state", state},
                                                 {"code_challenge", mcp::pkce_challenge(verifier)},
                                                 {"code_challenge_method", "S256"},
                                                 {"redirect_uri", redirect}});
    auto cancel = core::make_sign_in_cancel();
    // Installed before the browser opens, so that a cancel can already reach this attempt when the
    // wait begins.
    api.pending_provider_sign_in.install(std::move(cancel.sender));
    VTRY_VOID(mcp::open_browser(url));
    auto outcome = VTRY(mcp::wait_for_callback(std::move(listener), page, mcp::kSignInLimit,
                                               state, cancel.receiver, kMaxCodeBytes));
    // The browser has the focus at this point, so the app's window is brought forward for a good
    // and a bad outcome alike. There may be no app object, and a window that cannot be raised does
    // not stop the sign-in.
    if (core.app) {
        (void)core.app->unminimize_window("main");
        (void)core.app->focus_window("main");
    }
    if (outcome.kind == mcp::CallbackOutcome::Kind::error)
        return fail(callback_error(outcome.value));
    // From here on outcome.value is the one-time code; in the error case above the same field held
    // the error text.
    auto answer = VTRY(core::post_auth(
        api, "/auth/desktop/token",
        json{{"code", outcome.value}, {"code_verifier", verifier}, {"state", state}}));
    if (answer.status < 200 || answer.status > 299)
        return fail(core::api_error_from_body(answer.status, answer.body));
    core::User user = VTRY(core::complete_sign_in(api, answer.body));
    VTRY_VOID(core::save_cached_user(core, user));
    return user;
}

Result<core::User> sign_in_with_password(core::Core& core, std::string_view email,
                                         std::string_view password) {
    std::string_view trimmed = util::trim(email);
    // The limits apply to the e-mail as given, before trimming: 310 bytes with 20 spaces around
    // them make 330 and are refused. The password is never trimmed, since spaces may belong to it.
    if (trimmed.empty() || password.empty() || email.size() > kMaxEmailBytes ||
        password.size() > kMaxPasswordBytes)
        return fail(AppError::validation(kEmailPasswordRequired));
    auto& api = *core.account_api;
    auto answer = VTRY(core::post_auth(
        api, "/auth/login", json{{"email", std::string(trimmed)}, {"password", password}}));
    // A 401 gets a fixed text of its own; other failures keep what the service's body says.
    if (answer.status == 401)
        return fail(AppError::make("INVALID_CREDENTIALS", "Invalid email or password", 401));
    if (answer.status < 200 || answer.status > 299)
        return fail(core::api_error_from_body(answer.status, answer.body));
    core::User user = VTRY(core::complete_sign_in(api, answer.body));
    VTRY_VOID(core::save_cached_user(core, user));
    return user;
}

Status sign_out(core::Core& core) {
    auto& api = *core.account_api;
    std::optional<std::string> token;
    {
        // Only the copy is made under the lock, so the logout request does not hold up other users
        // of the state while it waits on the network.
        std::lock_guard lock(api.state_mu);
        token = api.state.refresh_token;
    }
    if (token) (void)core::post_auth(api, "/auth/logout", json{{"refreshToken", *token}});
    // Runs whether or not there was a token and whatever the service answered, so signing out also
    // works offline.
    core::clear_session(api);
    return core::save_cached_user(core, std::nullopt);
}

Result<std::optional<core::User>> restore_and_cache(core::Core& core) {
    auto cached = VTRY(core::load_cached_user(core));
    auto user = core::restore_sign_in(*core.account_api, cached);
    // Writes back what the restoration gave, which may be no user at all.
    VTRY_VOID(core::save_cached_user(core, user));
    return user;
}

void restore_at_startup(core::Core& core) {
    // A settings table that cannot be read ends the step as it ends auth_restore.
    if (auto cached = core::load_cached_user(core))
        (void)core::restore_sign_in(*core.account_api, *cached);
}

}  // namespace vantrel::cloud
