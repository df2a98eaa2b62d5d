// The two mail providers whose accounts are connected by an OAuth sign-in, and their
// services: sign-in, token, IMAP, SMTP and calendar addresses, drafts folder and scopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::mail {

enum class MailProvider { google, microsoft };

// Exactly "google" or "microsoft", whole and in that case; anything else is no provider.
std::optional<MailProvider> parse_mail_provider(std::string_view text);
std::string_view mail_provider_name(MailProvider provider);

// mail: IMAP and SMTP; calendar: the calendar API. Selects Microsoft's refresh scopes.
enum class TokenPurpose { mail, calendar };

struct ProviderEndpoints {
    std::string authorize_url;
    std::string token_url;
    std::string imap_host;
    std::uint16_t imap_port = 993;
    std::string smtp_host;
    std::uint16_t smtp_port = 0;
    std::string drafts_folder;
    std::string calendar_url;  // the primary calendar's events (Google) or calendar view
};

// From the service endpoints in force (core::service_endpoints).
ProviderEndpoints provider_endpoints(MailProvider provider);

// The scope asked for in the browser.
std::string sign_in_scope(MailProvider provider);
// Microsoft's scope of the code exchange; Google sends none.
std::string exchange_scope();
// Microsoft's scope of a refresh for the purpose; Google sends none.
std::string refresh_scope(TokenPurpose purpose);

}  // namespace vantrel::mail
