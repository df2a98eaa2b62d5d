// The addresses of outside services. Defaults are the real hosts; the binary takes an
// override only from VANTREL_ENDPOINT_<SERVICE>, read once, and only for https or for http
// to a loopback address (so no key ever travels in the clear). In-process tests set the
// record directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::core {

struct ServiceEndpoints {
    std::string anthropic = "https://api.anthropic.com";  // VANTREL_ENDPOINT_ANTHROPIC
    // The search and media services; set by tests only, never from the environment.
    std::string brave = "https://api.search.brave.com";
    std::string tavily = "https://api.tavily.com";
    std::string openai = "https://api.openai.com";
    std::string ddg_html = "https://html.duckduckgo.com/html/";
    std::string ddg_lite = "https://lite.duckduckgo.com/lite/";
    // The chat platforms and the installers' release services.
    std::string telegram = "https://api.telegram.org";              // VANTREL_ENDPOINT_TELEGRAM
    std::string discord = "https://discord.com/api/v10";            // VANTREL_ENDPOINT_DISCORD
    std::string discord_gateway = "wss://gateway.discord.gg";       // ..._DISCORD_GATEWAY
    std::string slack = "https://slack.com/api";                    // VANTREL_ENDPOINT_SLACK
    std::string adoptium = "https://api.adoptium.net";              // VANTREL_ENDPOINT_ADOPTIUM
    std::string github = "https://api.github.com";                  // VANTREL_ENDPOINT_GITHUB
    // The mail providers: VANTREL_ENDPOINT_GOOGLE / _MICROSOFT replace the sign-in, token
    // and calendar origins together; ..._IMAP / ..._SMTP are host:port (TLS either way).
    std::string google_signin = "https://accounts.google.com";
    std::string google_token = "https://oauth2.googleapis.com";
    std::string google_calendar = "https://www.googleapis.com";
    std::string google_imap = "imap.gmail.com:993";
    std::string google_smtp = "smtp.gmail.com:465";
    std::string microsoft_signin = "https://login.microsoftonline.com";
    std::string microsoft_token = "https://login.microsoftonline.com";
    std::string microsoft_calendar = "https://graph.microsoft.com";
    std::string microsoft_imap = "outlook.office365.com:993";
    std::string microsoft_smtp = "smtp.office365.com:587";
};

// The record in force: the defaults with the accepted environment overrides, read on first use.
const ServiceEndpoints& service_endpoints();

// Replaces the record (tests).
void set_service_endpoints(ServiceEndpoints endpoints);

// https (or wss) with a host, or http (or ws) to 127.0.0.0/8, ::1 or localhost.
bool is_acceptable_endpoint(std::string_view url);

// What an endpoint variable may name: a web service (https, http) or a socket (wss, ws).
enum class EndpointScheme { web, socket };
bool is_acceptable_endpoint(std::string_view url, EndpointScheme scheme);

// The value of an endpoint variable as the rule takes it: valid text, trailing '/' removed,
// https (wss) or http (ws) to a loopback address. Either way one line goes to standard
// error ("<NAME>: using <url>", or "<NAME> ignored: only https, or http to a loopback
// address"); none when the variable is unset or empty. Read each variable once.
std::optional<std::string> checked_endpoint(std::string_view env_name, const char* value,
                                            EndpointScheme scheme = EndpointScheme::web);

// checked_endpoint of the environment's value of `env_name`.
std::optional<std::string> endpoint_override(const char* env_name,
                                             EndpointScheme scheme = EndpointScheme::web);
// The same for a host:port variable (a host name or address and a port 1 to 65535).
std::optional<std::string> host_port_override(const char* env_name);

}  // namespace vantrel::core
