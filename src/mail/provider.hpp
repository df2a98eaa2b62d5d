// The two mail providers whose accounts are connected by an OAuth sign-in.
#pragma once

#include <optional>
#include <string_view>

namespace vantrel::mail {

enum class MailProvider { google, microsoft };

// Exactly "google" or "microsoft", whole and in that case; anything else is no provider.
std::optional<MailProvider> parse_mail_provider(std::string_view text);
std::string_view mail_provider_name(MailProvider provider);

}  // namespace vantrel::mail
