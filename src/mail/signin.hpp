// Connecting a Google or Microsoft mailbox: the authorization-code flow with PKCE (S256)
// in the user's browser against a one-off loopback listener; the account joins the list
// and its refresh token goes to the credential store as "mail-oauth:<id>".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/services.hpp"
#include "mail/accounts.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::mail {

inline constexpr const char* kUnknownProvider = "Unknown provider";
inline constexpr const char* kProviderUnavailableCode = "MAIL_PROVIDER_UNAVAILABLE";
inline constexpr const char* kProviderUnavailable = "This provider is not available yet";
inline constexpr const char* kConnectFailedCode = "MAIL_CONNECT_FAILED";
inline constexpr const char* kConnectDeniedCode = "MAIL_CONNECT_DENIED";
inline constexpr const char* kNoOfflineAccess = "The provider did not allow offline access";
inline constexpr const char* kNoEmailAddress = "The provider did not return an email address";
inline constexpr const char* kKeychainRefused = "Could not save the sign-in in the system keychain";
inline constexpr int kSignInWaitSeconds = 600;
inline constexpr std::size_t kMaxCodeLength = 4096;

// The four texts of the page the browser shows after the callback.
struct SignInPage {
    std::string success_title;
    std::string success_body;
    std::string error_title;
    std::string error_body;
};

// What one browser round gives: a code, or the provider's error.
struct SignInCallback {
    std::optional<std::string> code;
    std::optional<std::string> error;
};

// The browser step: bind the loopback listener (its port goes into the redirect URI),
// open the browser on the authorization URL and wait for the callback on "/auth/callback".
struct BrowserRound {
    MailProvider provider;
    std::string state;
    SignInPage page;
    // Builds the authorization URL once the listener's port is known; an error ends the round.
    std::function<Result<std::string>(std::uint16_t port)> authorization_url;
    core::SignInCancelReceiver cancel;  // fired by mail_account_cancel or a newer sign-in
    int timeout_seconds = kSignInWaitSeconds;
    std::size_t max_code_length = kMaxCodeLength;
};
using BrowserSignIn = std::function<Result<SignInCallback>(const BrowserRound& round)>;
// The loopback listener, the system browser and the callback wait of the MCP layer.
Result<SignInCallback> loopback_browser_sign_in(const BrowserRound& round);
// Replaces the browser step (tests); null restores loopback_browser_sign_in.
void set_browser_sign_in(BrowserSignIn sign_in);

// "http://localhost:<port>/auth/callback" (Microsoft) or "http://127.0.0.1:..." (Google).
std::string redirect_uri(MailProvider provider, std::uint16_t port);
// Unpadded base64url of SHA-256 of the verifier.
std::string code_challenge(std::string_view verifier);
// The authorization URL with its parameters in the provider's order.
std::string authorization_url(MailProvider provider, std::string_view client_id,
                              std::string_view redirect, std::string_view state,
                              std::string_view challenge);
// The first valid address among "email", "preferred_username" and "upn", lower-cased.
std::optional<std::string> email_from_id_token(std::string_view id_token);

// The whole flow; the account or the command's AppError.
Result<MailAccount> mail_account_connect(const core::Core& core, std::string_view provider,
                                         const SignInPage& page);
// Fires the waiting sign-in's cancel handle, if any.
void mail_account_cancel();

}  // namespace vantrel::mail
