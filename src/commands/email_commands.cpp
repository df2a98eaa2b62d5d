/*
 * Sets up a mailbox that signs in with a password. The server record and the pasted password are
 * checked first, then tried against the mail servers, and only a successful sign-in lets the
 * password reach the secret store and the server record reach the settings.
 */
#include "commands/email_commands.hpp"

#include "commands/dispatch.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "mail/mailbox.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

constexpr std::size_t kPasswordMax = 512;

Answer email_set_account(Call& call) {
    auto server = mail::normalize_email_config(call.args.record<core::EmailServerConfig>("server"));
    if (!server) return std::unexpected(Rejection(AppError::validation(server.error())));
    auto password = clean_app_password(call.args.text("password"));
    if (!password) return std::unexpected(Rejection(AppError::validation(kPasteAppPassword)));
    // Cleared before the test, so the probe and the saved settings both get a record without an
    // OAuth account.
    server->oauth_account.reset();

    auto address = mail::probe_mail_sign_in(*server, *password);
    if (!address)
        return std::unexpected(
            Rejection(AppError::make(kEmailSignInFailedCode, address.error(), 400)));
    if (!core::set_secret(mail::kEmailPasswordSecret, *password))
        return std::unexpected(Rejection(core::keychain_unavailable()));
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& config) -> Status {
        config.email_server = *server;
        return {};
    });
    if (!saved) return std::unexpected(Rejection(saved.error()));
    return answer_text_json(json_string(*address));
}

}  // namespace

// For example, "abcd efgh ijkl mnop" has 16 lower-case letters once blanks are skipped, so the
// compact form is taken. "my pass word" has 10, so only its ends are trimmed and the inner blanks
// stay. Any other character, or invalid UTF-8, also selects the trimmed form.
std::optional<std::string> clean_app_password(std::string_view pasted) {
    std::string compact;
    std::size_t chars = 0;
    bool all_lower = util::utf8_valid(pasted);
    for (std::size_t i = 0; all_lower && i < pasted.size();) {
        std::size_t start = i;
        char32_t cp = util::utf8_next(pasted, i);
        if (util::is_white_space(cp)) continue;
        compact.append(pasted.substr(start, i - start));
        ++chars;
        if (cp < 'a' || cp > 'z') all_lower = false;
    }
    std::string password = all_lower && chars == 16 ? compact : std::string(util::trim(pasted));
    if (password.empty() || password.size() > kPasswordMax) return std::nullopt;
    return password;
}

void bind_email_commands() {
    register_command("email_set_account", email_set_account);
}

}  // namespace vantrel::commands
