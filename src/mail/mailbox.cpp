/*
 * Turns the stored e-mail settings into a signed-in mailbox. Settings are cleaned and checked
 * first, then a credential string is chosen, and the login step reads from that string whether to
 * use a token or a password. INBOX state can be read only after login, and the probe runs that
 * whole sequence before it tries SMTP. The session is passed by reference from step to step, while
 * the reply-thread table is the one piece of state that outlives a call.
 */
#include "mail/mailbox.hpp"

#include <algorithm>
#include <charconv>

#include "core/secrets.hpp"
#include "mail/message.hpp"
#include "mail/smtp.hpp"
#include "util/text.hpp"

namespace vantrel::mail {

MailResult<core::EmailServerConfig> normalize_email_config(core::EmailServerConfig config) {
    config.address = util::ascii_lower(util::trim(config.address));
    config.imap_host = util::ascii_lower(util::trim(config.imap_host));
    config.smtp_host = util::ascii_lower(util::trim(config.smtp_host));
    // Case is kept here, unlike the address and hosts. An empty name is accepted, and email_login
    // then signs in with the address.
    config.username = std::string(util::trim(config.username));
    if (config.imap_port == 0) config.imap_port = 993;
    if (config.smtp_port == 0) config.smtp_port = 465;
    if (!is_valid_email(config.address)) return std::unexpected(kEnterAddress);
    // A server name needs no dot, so "localhost" passes here, though not as the domain of an
    // address.
    if (!is_valid_mail_domain(config.imap_host) || !is_valid_mail_domain(config.smtp_host))
        return std::unexpected(kEnterServerNames);
    if (has_control_char(config.username)) return std::unexpected(kInvalidSignInName);
    return config;
}

MailResult<std::string> email_credentials(const core::EmailServerConfig& config) {
    if (config.oauth_account) {
        std::string_view account = *config.oauth_account;
        auto colon = account.find(':');
        // An account with no colon, an unknown provider or nothing after the colon is no error:
        // the saved password is used instead.
        if (colon != std::string_view::npos && parse_mail_provider(account.substr(0, colon)) &&
            colon + 1 < account.size())
            return "oauth:" + std::string(account);
    }
    auto password = core::get_secret(kEmailPasswordSecret);
    if (!password || password->empty()) return std::unexpected(kSignInFirst);
    return std::move(*password);
}

MailResult<void> email_login(ImapSession& session, const core::EmailServerConfig& config,
                             std::string_view credential) {
    auto token = oauth_token_for_credential(credential);
    if (!token) return std::unexpected(token.error());
    // An empty optional means the credential is a password, which goes on to LOGIN below.
    if (*token) return imap_authenticate_xoauth2(session, config.address, **token);
    const std::string& name = config.username.empty() ? config.address : config.username;
    // A CR or LF cannot stand in an IMAP quoted string and would end the command line early, so
    // such input is refused before anything is sent.
    if (has_control_char(name) || has_control_char(credential))
        return std::unexpected(kInvalidNameOrPassword);
    auto r = imap_command(session, "LOGIN " + imap_quote(name) + " " + imap_quote(credential));
    if (!r) return std::unexpected("Sign-in failed: " + r.error());
    return {};
}

// With key "UIDNEXT", the text "[UIDNEXT 4392] Predicted" gives 4392. Only the first match is
// read.
std::optional<std::uint64_t> imap_response_code_value(std::string_view text, std::string_view key) {
    std::string needle = "[" + std::string(key) + " ";
    auto at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + needle.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + n, v);
    // More digits than 64 bits can hold count as no value.
    if (ec != std::errc()) return std::nullopt;
    return v;
}

MailResult<std::pair<std::uint64_t, std::uint64_t>> email_mailbox_state(ImapSession& session) {
    auto selected = imap_command(session, "SELECT INBOX");
    if (!selected) return std::unexpected(selected.error());
    auto first = [&](std::string_view key) -> std::optional<std::uint64_t> {
        for (const auto& r : *selected)
            if (auto v = imap_response_code_value(r.text, key)) return v;
        return std::nullopt;
    };
    // IMAP requires UIDVALIDITY to be nonzero, so 0 can mark that the server did not report it.
    std::uint64_t validity = first("UIDVALIDITY").value_or(0);
    if (auto next = first("UIDNEXT")) return std::pair{validity, *next};
    auto all = imap_command(session, "UID SEARCH ALL");
    if (!all) return std::unexpected(all.error());
    auto uids = imap_search_uids(*all);
    // Without UIDNEXT it is derived from the highest UID: 3, 12 and 7 give 13, and an empty INBOX
    // gives 1.
    std::uint64_t next = uids.empty() ? 1 : *std::max_element(uids.begin(), uids.end()) + 1;
    return std::pair{validity, next};
}

MailResult<std::string> probe_mail_sign_in(const core::EmailServerConfig& config,
                                           std::string_view credential,
                                           const MailOptions& options) {
    {
        // The inner scope ends the IMAP session before the SMTP connection opens.
        auto session = imap_connect(config.imap_host, config.imap_port, options);
        if (!session) return std::unexpected(session.error());
        if (auto r = email_login(*session, config, credential); !r)
            return std::unexpected(r.error());
        if (auto r = email_mailbox_state(*session); !r) return std::unexpected(r.error());
        (void)imap_command(*session, "LOGOUT");
    }
    auto smtp = smtp_connect(config, credential, options);
    if (!smtp) return std::unexpected("Sending: " + smtp.error());
    (void)smtp_command(*smtp, "QUIT", {221});
    return config.address;
}

core::Locked<ReplyThreads>& email_reply_threads() {
    // Built on the first call, which C++ makes thread-safe, and the same object is returned to
    // every caller.
    static core::Locked<ReplyThreads> table;
    return table;
}

}  // namespace vantrel::mail
