// Signing in to the account service and out of it: e-mail and password, and sign-out.
// Every outcome leaves the session in one of the states of core/account.hpp.
#pragma once

#include <functional>
#include <string_view>

#include "core/account.hpp"
#include "mcp/loopback_signin.hpp"

namespace vantrel::cloud {

inline constexpr std::size_t kMaxEmailBytes = 320;
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr const char* kEmailPasswordRequired = "Email and password are required";

// auth_login: the trimmed e-mail and the password as given to "/auth/login"; the user is
// signed in and written to "cachedUser".
Result<core::User> sign_in_with_password(core::Core& core, std::string_view email,
                                         std::string_view password);

// auth_provider_login: "apple" or "google" in the default browser, back on a loopback port
// with a one-time code that is traded together with the PKCE verifier. A newer sign-in or
// auth_provider_cancel ends a waiting one with SIGN_IN_CANCELLED 499.
Result<core::User> sign_in_with_provider(core::Core& core, std::string_view provider,
                                         const mcp::CallbackPage& page);

// auth_logout after the device and connector steps: tells the service (failures ignored),
// forgets the sign-in and writes "cachedUser" null; only that write can fail.
Status sign_out(core::Core& core);

// auth_restore: restores from the stored secret and "cachedUser", then rewrites it.
Result<std::optional<core::User>> restore_and_cache(core::Core& core);

// The start-up step: the same restoration; "cachedUser" is not rewritten.
void restore_at_startup(core::Core& core);

}  // namespace vantrel::cloud
