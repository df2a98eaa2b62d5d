#include "mail/provider.hpp"

namespace vantrel::mail {

std::optional<MailProvider> parse_mail_provider(std::string_view text) {
    if (text == "google") return MailProvider::google;
    if (text == "microsoft") return MailProvider::microsoft;
    return std::nullopt;
}

std::string_view mail_provider_name(MailProvider provider) {
    return provider == MailProvider::google ? "google" : "microsoft";
}

}  // namespace vantrel::mail
