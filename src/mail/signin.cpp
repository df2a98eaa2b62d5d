/*
 * Connects a mail account through the OAuth code flow with PKCE, from the browser visit to a
 * stored refresh token. The connect call hands a round to a replaceable browser step, which calls
 * back for the sign-in address once its port is known and returns a code or an error. The code is
 * exchanged for tokens, the ID token names the address, the secret is stored and only then is the
 * account listed. The browser step and the cancel slot are shared by all calls.
 */
#include "mail/signin.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/secrets.hpp"
#include "mail/message.hpp"
#include "mail/tokens.hpp"
#include "mcp/loopback_signin.hpp"
#include "net/http_client.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;

std::mutex g_browser_mu;
BrowserSignIn g_browser;  // guarded by g_browser_mu

// The cancel handle of the sign-in waiting for its callback.
core::SignInCancelSlot& pending_mail_sign_in() {
    static core::SignInCancelSlot slot;
    return slot;
}

BrowserSignIn browser_sign_in() {
    std::lock_guard lock(g_browser_mu);
    // Returns a copy, so the lock is released before the sign-in runs and a long wait in the
    // browser does not block set_browser_sign_in.
    return g_browser ? g_browser : BrowserSignIn(loopback_browser_sign_in);
}

AppError connect_failed(std::string_view message) {
    return AppError::make(kConnectFailedCode, message, 400);
}

// Trimming and lower-casing here lets accounts be matched later by plain string equality.
std::optional<std::string> valid_address(const json& claim) {
    if (!claim.is_string()) return std::nullopt;
    std::string address = util::ascii_lower(util::trim(claim.get<std::string>()));
    if (!is_valid_email(address)) return std::nullopt;
    return address;
}

void focus_main_window(const core::Core& core) {
    if (!core.app) return;
    (void)core.app->unminimize_window("main");
    (void)core.app->focus_window("main");
}

}  // namespace

Result<SignInCallback> loopback_browser_sign_in(const BrowserRound& round) {
    // The listener is bound before the address is built because the redirect URI inside it must
    // carry the port actually obtained.
    auto listener = mcp::bind_callback_listener();
    if (!listener) return fail(listener.error());
    auto url = round.authorization_url(listener->port());
    if (!url) return fail(url.error());
    if (auto opened = mcp::open_browser(*url); !opened) {
        // The opener may quote the address, which carries the state: keep only its origin
        // and path in the error.
        AppError e = opened.error();
        std::string bare = url->substr(0, url->find('?'));
        // The loop ends because the replacement stops before the '?', so it cannot contain the
        // full address again; this relies on the address having a query.
        for (auto at = e.message.find(*url); at != std::string::npos; at = e.message.find(*url))
            e.message.replace(at, url->size(), bare);
        // A second pass catches the state where the message quotes the address only in part. The
        // state must not be empty, or the search would match forever.
        for (auto at = e.message.find(round.state); at != std::string::npos;
             at = e.message.find(round.state))
            e.message.replace(at, round.state.size(), "...");
        return fail(e);
    }
    mcp::CallbackPage page{round.page.success_title, round.page.success_body,
                           round.page.error_title, round.page.error_body};
    auto outcome = mcp::wait_for_callback(std::move(*listener), mcp::prepare_callback_page(page),
                                          std::chrono::seconds(round.timeout_seconds), round.state,
                                          round.cancel, round.max_code_length);
    if (!outcome) return fail(outcome.error());
    SignInCallback cb;
    // Exactly one of code and error is set, and the caller tells a grant from a refusal by that.
    if (outcome->kind == mcp::CallbackOutcome::Kind::code)
        cb.code = outcome->value;
    else
        cb.error = outcome->value;
    return cb;
}

// An empty function brings back the loopback browser step.
void set_browser_sign_in(BrowserSignIn sign_in) {
    std::lock_guard lock(g_browser_mu);
    g_browser = std::move(sign_in);
}

std::string redirect_uri(MailProvider provider, std::uint16_t port) {
    const char* host = provider == MailProvider::microsoft ? "localhost" : "127.0.0.1";
    return "http://" + std::string(host) + ":" + std::to_string(port) + "/auth/callback";
}

// The provider repeats this hash on the verifier sent with the code, so the verifier must reach
// the exchange unchanged.
std::string code_challenge(std::string_view verifier) {
    return util::base64url_encode(util::sha256(verifier));
}

std::string authorization_url(MailProvider provider, std::string_view client_id,
                              std::string_view redirect, std::string_view state,
                              std::string_view challenge) {
    FormFields q{{"client_id", std::string(client_id)},
                 {"redirect_uri", std::string(redirect)},
                 {"response_type", "code"},
                 {"scope", sign_in_scope(provider)},
                 {"state", std::string(state)},
                 {"code_challenge", std::string(challenge)},
                 {"code_challenge_method", "S256"}};
    if (provider == MailProvider::microsoft) {
        // The account chooser appears even when the browser already has a session, so a second
        // account can be connected.
        q.emplace_back("prompt", "select_account");
    } else {
        // Google issues a refresh token only for offline access, and on a repeated sign-in only if
        // consent is asked again.
        q.emplace_back("access_type", "offline");
        q.emplace_back("prompt", "consent");
    }
    return provider_endpoints(provider).authorize_url + "?" + net::form_urlencode(q);
}

std::optional<std::string> email_from_id_token(std::string_view token) {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(dot + 1);
    // Only the middle segment is kept: "aaa.bbb.ccc" is first cut to "bbb.ccc", then to "bbb". A
    // token without a second dot is read to its end.
    payload = payload.substr(0, payload.find('.'));
    while (payload.ends_with('=')) payload.remove_suffix(1);
    auto bytes = util::base64url_decode(payload);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, malformed JSON yields a discarded value, which the object test
    // below rejects.
    json claims = json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    // Order is preference: a claim that is absent or holds no valid address gives way to the next,
    // so a user name that is not an address does not end the search.
    for (const char* name : {"email", "preferred_username", "upn"}) {
        auto it = claims.find(name);
        if (it == claims.end()) continue;
        if (auto address = valid_address(*it)) return address;
    }
    return std::nullopt;
}

Result<MailAccount> mail_account_connect(const core::Core& core, std::string_view provider_name,
                                         const SignInPage& page) {
    auto provider = parse_mail_provider(provider_name);
    if (!provider) return fail(AppError::validation(kUnknownProvider));
    if (!mail_provider_available(*provider))
        return fail(AppError::make(kProviderUnavailableCode, kProviderUnavailable, 503));
    // The state ties the callback to this round, while the verifier stays out of the browser and
    // goes only into the token request.
    const std::string state = util::random_token();
    const std::string verifier = util::random_token();
    const std::string challenge = code_challenge(verifier);
    std::string redirect;

    // A newer sign-in replaces (and so cancels) an older one still waiting.
    auto cancel = core::make_sign_in_cancel();
    BrowserRound round{.provider = *provider, .cancel = cancel.receiver};
    round.state = state;
    round.page = page;
    // Captures locals by reference, so it may be called only while this function runs. The browser
    // step has to call it, since it also fills the redirect that the exchange sends later.
    round.authorization_url = [&](std::uint16_t port) -> Result<std::string> {
        redirect = redirect_uri(*provider, port);
        auto client_id = oauth_client_id(*provider);
        if (!client_id) return fail(AppError::validation(kProviderNotBuilt));
        return authorization_url(*provider, *client_id, redirect, state, challenge);
    };
    // Installed before the browser step starts, so a cancel that arrives during the wait reaches
    // this round.
    pending_mail_sign_in().install(std::move(cancel.sender));
    auto callback = browser_sign_in()(round);
    if (!callback) return fail(callback.error());
    focus_main_window(core);
    if (callback->error) {
        // The standard code for a user's refusal is reported as a cancellation; other provider
        // errors are passed on by their code.
        if (*callback->error == "access_denied")
            return fail(AppError::make("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499));
        return fail(AppError::make(kConnectDeniedCode, *callback->error, 400));
    }
    if (!callback->code) return fail(connect_failed(kNoOfflineAccess));

    // The redirect must be the same string as in the authorization request, port included, or the
    // provider rejects the code.
    FormFields fields{{"grant_type", "authorization_code"},
                      {"code", *callback->code},
                      {"redirect_uri", redirect},
                      {"code_verifier", verifier}};
    if (*provider == MailProvider::microsoft) fields.emplace_back("scope", exchange_scope());
    auto answer = oauth_token_request(*provider, std::move(fields));
    if (!answer) return fail(connect_failed(answer.error()));
    // Without a refresh token the account would stop working when the first access token expires,
    // so none is added.
    if (!answer->is_object() || !answer->contains("refresh_token") ||
        !(*answer)["refresh_token"].is_string())
        return fail(connect_failed(kNoOfflineAccess));
    const std::string refresh = (*answer)["refresh_token"].get<std::string>();
    std::optional<std::string> email;
    if (answer->contains("id_token") && (*answer)["id_token"].is_string())
        email = email_from_id_token((*answer)["id_token"].get<std::string>());
    if (!email) return fail(connect_failed(kNoEmailAddress));

    // The token goes to the credential store before the list is changed and with no lock
    // held: a keyring that waits on an unlock prompt holds up this connection only. It is
    // stored under the id the account has, or the one a new account gets.
    auto same_account = [&](const MailAccount& a) {
        return a.provider == *provider && a.email == *email;
    };
    std::string id;
    bool known_id = false;
    {
        // This early look only settles which id the secret is stored under; the list may change
        // before the update below.
        auto known = load_mail_accounts(core);
        auto same = std::ranges::find_if(known, same_account);
        known_id = same != known.end();
        id = known_id ? same->id : util::uuid_v4();
    }
    if (!core::set_secret(mail_secret_name(id), refresh))
        return fail(connect_failed(kKeychainRefused));

    MailAccount account;
    auto saved =
        update_mail_accounts(core, [&](std::vector<MailAccount>& list) -> MailResult<void> {
            // Searched again inside the update, and before the size limit, so an account already
            // listed can be reconnected when the list is full.
            auto same = std::ranges::find_if(list, same_account);
            if (same != list.end()) {
                account = *same;
            } else if (list.size() >= kMaxMailAccounts) {
                return std::unexpected("Connect up to " + std::to_string(kMaxMailAccounts) +
                                       " mail accounts");
            } else {
                account = MailAccount{id, *provider, *email, util::now_ms()};
                list.push_back(account);
            }
            return {};
        });
    if (!saved) {
        // A new account whose list could not be saved must not leave a live token behind.
        if (!known_id) core::delete_secret(mail_secret_name(id));
        return fail(connect_failed(saved.error()));
    }
    // For example, two sign-ins for one new address pick ids A and B, and A is listed first. The
    // second then finds A, writes its token there and removes the secret under B.
    if (account.id != id) {
        // The same account was added meanwhile under another id: the token moves there.
        const bool moved = core::set_secret(mail_secret_name(account.id), refresh);
        // The spare secret goes before the move is checked, so it is removed even when the move
        // failed.
        if (!known_id) core::delete_secret(mail_secret_name(id));
        if (!moved) return fail(connect_failed(kKeychainRefused));
    }
    // Called only once the new refresh token is stored under the account's final id.
    forget_mail_tokens(account.id);
    return account;
}

// Reaches only the sign-in installed last, as the slot holds one handle.
void mail_account_cancel() {
    pending_mail_sign_in().cancel();
}

}  // namespace vantrel::mail
