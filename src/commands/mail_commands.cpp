/*
 * Answers the mail-account commands and joins two stores: the account list with its secrets and
 * tokens, and the email_server settings the e-mail gateway uses. The link between them is the
 * oauth_account reference, a provider name, a colon and the account id, which email_use_account
 * writes and mail_account_remove looks for. Connecting an account therefore does not change those
 * settings; choosing it with email_use_account does. Failures of the mail and settings layers come
 * back as a Rejection.
 */
#include "commands/mail_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "gateway/registry.hpp"
#include "mail/accounts.hpp"
#include "mail/mailbox.hpp"
#include "mail/signin.hpp"
#include "mail/tokens.hpp"
#include "mcp/loopback_signin.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;

constexpr const char* kConnectAccountFirst = "Connect the mail account first";

// The text after the first colon of an oauthAccount reference.
bool names_account(const std::optional<std::string>& reference, std::string_view id) {
    // No reference or no colon means no match. The split is at the first colon, so "x:a:b" names
    // the account "a:b", not "b".
    if (!reference) return false;
    auto colon = reference->find(':');
    return colon != std::string::npos && std::string_view(*reference).substr(colon + 1) == id;
}

// The `page` argument as the CallbackPage reader gave it, or read here from the raw value.
std::expected<mcp::CallbackPage, std::string> page_argument(const Args& args) {
    // An absent argument gives a default page; only a raw value that cannot be read makes this
    // fail.
    if (const auto* page = args.get<mcp::CallbackPage>("page")) return *page;
    if (const auto* raw = args.get<json>("page")) return mcp::read_callback_page(*raw);
    return mcp::CallbackPage{};
}

Answer mail_accounts_status(Call& call) {
    // A list that cannot be read is answered as the failure it is, never as "no accounts".
    auto stored = mail::read_mail_accounts(*call.core);
    if (!stored) return std::unexpected(Rejection(stored.error()));
    nlohmann::ordered_json accounts = nlohmann::ordered_json::array();
    for (const auto& a : *stored) accounts.push_back(mail::serialize_mail_account(a));
    nlohmann::ordered_json available = nlohmann::ordered_json::array();
    // This loop fixes the order of the answer, google before microsoft; a provider that is not
    // available is left out.
    for (auto p : {mail::MailProvider::google, mail::MailProvider::microsoft})
        if (mail::mail_provider_available(p)) available.push_back(mail::mail_provider_name(p));
    nlohmann::ordered_json out;
    out["accounts"] = std::move(accounts);
    out["available"] = std::move(available);
    return answer_text_json(out.dump());
}

Answer mail_account_connect(Call& call) {
    auto page = page_argument(call.args);
    if (!page)
        return std::unexpected(
            Rejection::text(invalid_args("page", "mail_account_connect", page.error())));
    mail::SignInPage texts{page->success_title, page->success_body, page->error_title,
                           page->error_body};
    auto account = mail::mail_account_connect(*call.core, call.args.text("provider"), texts);
    if (!account) return std::unexpected(Rejection(account.error()));
    return answer_text_json(mail::serialize_mail_account(*account).dump());
}

Answer mail_account_cancel(Call&) {
    mail::mail_account_cancel();
    return answer_null();
}

Answer mail_account_remove(Call& call) {
    const std::string& id = call.args.text("id");
    auto& core = *call.core;
    auto settings = core::load_settings(core);
    if (!settings) return std::unexpected(Rejection(settings.error()));
    // The settings let go of the account before it leaves the list. If saving them fails, the
    // command returns with the account, its secret and its tokens still in place. An account the
    // settings do not name skips this block, so the gateway keeps running.
    if (names_account(settings->email_server.oauth_account, id)) {
        gateway::stop_gateway(core, "email");
        auto saved = core::update_settings(core, [&](core::AppConfig& config) -> Status {
            // Tested again on the config being changed, because it may differ from the copy loaded
            // above; a reference to another account is left alone and e-mail stays enabled.
            if (names_account(config.email_server.oauth_account, id)) {
                config.email_server.oauth_account.reset();
                config.email.enabled = false;
            }
            return {};
        });
        if (!saved) return std::unexpected(Rejection(saved.error()));
    }
    auto kept = mail::update_mail_accounts(core, [&](std::vector<mail::MailAccount>& list) {
        // An id that is not in the list erases nothing, and the command still ends with a null
        // answer.
        std::erase_if(list, [&](const mail::MailAccount& a) { return a.id == id; });
        return mail::MailResult<void>{};
    });
    if (!kept) return std::unexpected(Rejection(AppError::internal(kept.error())));
    // Credentials go only after the list was saved without the account, so a failed list update
    // does not leave a listed account stripped of its secret.
    core::delete_secret(mail::mail_secret_name(id));
    mail::forget_mail_tokens(id);
    return answer_null();
}

// The order is look up, build the settings, get credentials, probe the sign-in, save. A failure at
// one of these steps returns before the stored settings change.
Answer email_use_account(Call& call) {
    const std::string& id = call.args.text("accountId");
    auto accounts = mail::load_mail_accounts(*call.core);
    auto found = std::ranges::find_if(accounts, [&](const auto& a) { return a.id == id; });
    if (found == accounts.end())
        return std::unexpected(Rejection(AppError::not_found(kConnectAccountFirst)));
    auto endpoints = mail::provider_endpoints(found->provider);
    core::EmailServerConfig server;
    server.address = found->email;
    server.imap_host = endpoints.imap_host;
    server.imap_port = endpoints.imap_port;
    server.smtp_host = endpoints.smtp_host;
    server.smtp_port = endpoints.smtp_port;
    // This must keep the form names_account reads, or removing the account would not find it in
    // the settings: provider "p" and id "7" give "p:7".
    server.oauth_account = std::string(mail::mail_provider_name(found->provider)) + ":" + id;
    auto credential = mail::email_credentials(server);
    if (!credential) return std::unexpected(Rejection(AppError::validation(credential.error())));
    auto address = mail::probe_mail_sign_in(server, *credential);
    if (!address)
        return std::unexpected(
            Rejection(AppError::make("EMAIL_SIGN_IN_FAILED", address.error(), 400)));
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& config) -> Status {
        // The whole record is replaced, so fields not set above take their EmailServerConfig
        // defaults instead of keeping earlier values. config.email.enabled is not touched here.
        config.email_server = server;
        return {};
    });
    if (!saved) return std::unexpected(Rejection(saved.error()));
    return answer_text_json(json_string(*address));
}

}  // namespace

void bind_mail_commands() {
    register_command("mail_accounts_status", mail_accounts_status);
    register_command("mail_account_connect", mail_account_connect);
    register_command("mail_account_cancel", mail_account_cancel);
    register_command("mail_account_remove", mail_account_remove);
    register_command("email_use_account", email_use_account);
}

}  // namespace vantrel::commands
