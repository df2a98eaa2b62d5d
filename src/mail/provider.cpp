/*
 * Maps each of the two mail providers to its addresses, ports, drafts folder and OAuth scopes,
 * keeping no state of its own. Hosts and URL bases are read from the service endpoints on each
 * call, while paths, fallback ports and scopes are fixed here. Microsoft's scopes are split by
 * service because one of its access tokens covers a single resource: sign-in asks consent for
 * both, then each token request names one.
 */
#include "mail/provider.hpp"

#include "core/endpoints.hpp"

namespace vantrel::mail {
namespace {

constexpr std::string_view kMicrosoftMail =
    "offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
    "https://outlook.office.com/SMTP.Send";
constexpr std::string_view kMicrosoftCalendar =
    "offline_access https://graph.microsoft.com/Calendars.Read";

// "host:port" split; a value without a usable port keeps `fallback`.
void split_host_port(const std::string& text, std::string& host, std::uint16_t& port,
                     std::uint16_t fallback) {
    // A port that is missing, zero, not numeric or above 65535 leaves the fallback, yet the host
    // still ends at the last colon: "mail:70000" gives "mail" and the fallback.
    auto colon = text.rfind(':');
    host = text.substr(0, colon);
    port = fallback;
    if (colon == std::string::npos) return;
    unsigned value = 0;
    for (char c : text.substr(colon + 1)) {
        // The range test comes before the multiplication, so value stays at or below 655359 and a
        // long run of digits cannot wrap round to a valid port.
        if (c < '0' || c > '9' || value > 65535) return;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0 && value <= 65535) port = static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<MailProvider> parse_mail_provider(std::string_view text) {
    if (text == "google") return MailProvider::google;
    if (text == "microsoft") return MailProvider::microsoft;
    return std::nullopt;
}

std::string_view mail_provider_name(MailProvider provider) {
    return provider == MailProvider::google ? "google" : "microsoft";
}

ProviderEndpoints provider_endpoints(MailProvider provider) {
    const auto& e = core::service_endpoints();
    ProviderEndpoints p;
    if (provider == MailProvider::google) {
        p.authorize_url = e.google_signin + "/o/oauth2/v2/auth";
        p.token_url = e.google_token + "/token";
        split_host_port(e.google_imap, p.imap_host, p.imap_port, 993);
        split_host_port(e.google_smtp, p.smtp_host, p.smtp_port, 465);
        p.drafts_folder = "[Gmail]/Drafts";
        p.calendar_url = e.google_calendar + "/calendar/v3/calendars/primary/events";
    } else {
        p.authorize_url = e.microsoft_signin + "/common/oauth2/v2.0/authorize";
        p.token_url = e.microsoft_token + "/common/oauth2/v2.0/token";
        split_host_port(e.microsoft_imap, p.imap_host, p.imap_port, 993);
        split_host_port(e.microsoft_smtp, p.smtp_host, p.smtp_port, 587);
        p.drafts_folder = "Drafts";
        p.calendar_url = e.microsoft_calendar + "/v1.0/me/calendarView";
    }
    return p;
}

std::string sign_in_scope(MailProvider provider) {
    if (provider == MailProvider::google)
        return "openid email https://mail.google.com/ "
               "https://www.googleapis.com/auth/calendar.readonly";
    // Consent for mail and calendar is gathered in one browser visit.
    return "openid email " + std::string(kMicrosoftMail) +
           " https://graph.microsoft.com/Calendars.Read";
}

std::string exchange_scope() {
    return "openid email " + std::string(kMicrosoftMail);
}

std::string refresh_scope(TokenPurpose purpose) {
    return std::string(purpose == TokenPurpose::mail ? kMicrosoftMail : kMicrosoftCalendar);
}

}  // namespace vantrel::mail
