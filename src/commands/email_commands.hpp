// Body of email_set_account: the e-mail gateway's mailbox with an app password, stored
// only after a sign-in test against its servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::commands {

void bind_email_commands();

inline constexpr const char* kPasteAppPassword = "Paste the app password";
inline constexpr const char* kEmailSignInFailedCode = "EMAIL_SIGN_IN_FAILED";

// The pasted password cleaned: an app password's grouping blanks dropped, else the ends
// trimmed; none when empty or over 512 bytes.
std::optional<std::string> clean_app_password(std::string_view pasted);

}  // namespace vantrel::commands
