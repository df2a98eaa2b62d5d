// The e-mail gateway's mailbox: its settings cleaned and checked, its credential, the IMAP
// sign-in and INBOX position, the sign-in test over IMAP and SMTP, and the table of reply
// threads shared by the gateway loop and the reply path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/locked.hpp"
#include "core/settings.hpp"
#include "mail/imap.hpp"
#include "mail/stream.hpp"

namespace vantrel::mail {

inline constexpr const char* kEnterAddress = "Enter the email address the agent will use";
inline constexpr const char* kEnterServerNames =
    "Enter the mail server names (for example imap.gmail.com)";
inline constexpr const char* kInvalidSignInName = "Invalid sign-in name";
inline constexpr const char* kInvalidNameOrPassword = "Invalid sign-in name or password";
inline constexpr const char* kSignInFirst = "Sign in to your mailbox first";
inline constexpr const char* kEmailPasswordSecret = "email-password";

MailResult<core::EmailServerConfig> normalize_email_config(core::EmailServerConfig config);
// "oauth:<provider>:<id>" for a well-formed oauthAccount, else the saved password.
MailResult<std::string> email_credentials(const core::EmailServerConfig& config);
MailResult<void> email_login(ImapSession& session, const core::EmailServerConfig& config,
                             std::string_view credential);
// (UIDVALIDITY, UIDNEXT) of the INBOX, selected read-write.
MailResult<std::pair<std::uint64_t, std::uint64_t>> email_mailbox_state(ImapSession& session);
// The number after "[" key " " in a response text.
std::optional<std::uint64_t> imap_response_code_value(std::string_view text, std::string_view key);
// Signs in over IMAP (and selects the INBOX), then over SMTP; the address on success.
MailResult<std::string> probe_mail_sign_in(const core::EmailServerConfig& config,
                                           std::string_view credential,
                                           const MailOptions& options = {});

struct ReplyThread {
    std::string subject;
    std::string message_id;
    std::string references;
};
using ReplyThreads = std::map<std::string, ReplyThread, std::less<>>;
// The process-wide table; a poisoned lock means the table is skipped.
core::Locked<ReplyThreads>& email_reply_threads();
inline auto lock_email_gateway_state() {
    return email_reply_threads().lock();
}

}  // namespace vantrel::mail
