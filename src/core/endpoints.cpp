/*
 * Decides which service addresses the process uses and hands them out as one shared record. The
 * first call to service_endpoints starts from the defaults, lets each variable in the tables
 * replace its fields if the value passes the checks, and publishes the result. Later calls return
 * that record until set_service_endpoints puts another in its place. The mutex guards the current
 * pointer and the list of records, while the returned references are read without it, so a
 * published record must not be changed in place.
 */
#include "core/endpoints.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "util/utf8.hpp"

namespace vantrel::core {
namespace {

// The member pointer names the field to replace, so one loop serves every row; a new variable
// needs only a new row.
struct Override {
    const char* env;
    std::string ServiceEndpoints::*field;
    EndpointScheme scheme = EndpointScheme::web;
};

constexpr Override kOverrides[] = {
    {"VANTREL_ENDPOINT_ANTHROPIC", &ServiceEndpoints::anthropic},
    {"VANTREL_ENDPOINT_TELEGRAM", &ServiceEndpoints::telegram},
    {"VANTREL_ENDPOINT_DISCORD", &ServiceEndpoints::discord},
    {"VANTREL_ENDPOINT_DISCORD_GATEWAY", &ServiceEndpoints::discord_gateway,
     EndpointScheme::socket},
    {"VANTREL_ENDPOINT_SLACK", &ServiceEndpoints::slack},
    {"VANTREL_ENDPOINT_ADOPTIUM", &ServiceEndpoints::adoptium},
    {"VANTREL_ENDPOINT_GITHUB", &ServiceEndpoints::github},
};

// One origin variable for the three origins of a mail provider.
struct MailOverride {
    const char* env;
    std::string ServiceEndpoints::*signin;
    std::string ServiceEndpoints::*token;
    std::string ServiceEndpoints::*calendar;
};

constexpr MailOverride kMailOverrides[] = {
    {"VANTREL_ENDPOINT_GOOGLE", &ServiceEndpoints::google_signin, &ServiceEndpoints::google_token,
     &ServiceEndpoints::google_calendar},
    {"VANTREL_ENDPOINT_MICROSOFT", &ServiceEndpoints::microsoft_signin,
     &ServiceEndpoints::microsoft_token, &ServiceEndpoints::microsoft_calendar},
};

constexpr Override kHostPortOverrides[] = {
    {"VANTREL_ENDPOINT_GOOGLE_IMAP", &ServiceEndpoints::google_imap},
    {"VANTREL_ENDPOINT_GOOGLE_SMTP", &ServiceEndpoints::google_smtp},
    {"VANTREL_ENDPOINT_MICROSOFT_IMAP", &ServiceEndpoints::microsoft_imap},
    {"VANTREL_ENDPOINT_MICROSOFT_SMTP", &ServiceEndpoints::microsoft_smtp},
};

// A variable that is unset or refused leaves its default in place, so one bad value does not
// affect the other services.
ServiceEndpoints from_environment() {
    ServiceEndpoints e;
    for (const auto& o : kOverrides) {
        if (auto url = endpoint_override(o.env, o.scheme)) e.*o.field = std::move(*url);
    }
    for (const auto& o : kMailOverrides) {
        // The URL is copied, not moved, because three fields receive it.
        if (auto url = endpoint_override(o.env)) e.*o.signin = e.*o.token = e.*o.calendar = *url;
    }
    for (const auto& o : kHostPortOverrides) {
        if (auto hp = host_port_override(o.env)) e.*o.field = std::move(*hp);
    }
    return e;
}

// Splits at the last colon: "localhost:993" gives host "localhost" and port 993. A bare IPv6
// address fails, since the host part may not contain colons.
bool is_host_port(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::mutex& mu() {
    static std::mutex m;
    return m;
}

ServiceEndpoints*& current() {
    static ServiceEndpoints* p = nullptr;  // guarded by mu(); replaced records are kept
    return p;
}

// Every record made, the replaced ones included, so they stay reachable (not leaked).
std::vector<std::unique_ptr<ServiceEndpoints>>& records() {
    // Allocated once and never destroyed, so references to the records stay valid even while other
    // statics are torn down at exit.
    static auto* all = new std::vector<std::unique_ptr<ServiceEndpoints>>;  // guarded by mu()
    return *all;
}

// The caller must hold mu(). When the vector grows only the owning pointers move, so earlier
// records keep their addresses.
ServiceEndpoints* keep(ServiceEndpoints endpoints) {
    records().push_back(std::make_unique<ServiceEndpoints>(std::move(endpoints)));
    return records().back().get();
}

bool is_loopback_name(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

}  // namespace

std::optional<std::string> checked_endpoint(std::string_view env_name, const char* value,
                                            EndpointScheme scheme) {
    if (!value || !*value) return std::nullopt;
    const std::string name(env_name);
    std::string url = value;
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!util::utf8_valid(url) || !is_acceptable_endpoint(url, scheme)) {
        std::fprintf(stderr, "%s ignored: only %s, or %s to a loopback address\n", name.c_str(),
                     scheme == EndpointScheme::web ? "https" : "wss",
                     scheme == EndpointScheme::web ? "http" : "ws");
        return std::nullopt;
    }
    std::fprintf(stderr, "%s: using %s\n", name.c_str(), url.c_str());
    return url;
}

std::optional<std::string> endpoint_override(const char* env_name, EndpointScheme scheme) {
    return checked_endpoint(env_name, std::getenv(env_name), scheme);
}

// Checks only that the scheme is of the wanted kind; the host rules are left to the one-argument
// overload.
bool is_acceptable_endpoint(std::string_view url, EndpointScheme scheme) {
    const bool web = url.starts_with("https://") || url.starts_with("http://");
    const bool socket = url.starts_with("wss://") || url.starts_with("ws://");
    if (scheme == EndpointScheme::web ? !web : !socket) return false;
    return is_acceptable_endpoint(url);
}

std::optional<std::string> host_port_override(const char* env_name) {
    const char* v = std::getenv(env_name);
    if (!v || !*v) return std::nullopt;
    // Unlike a URL, the value is taken exactly as written, with no trailing slash removed.
    if (!is_host_port(v)) {
        std::fprintf(stderr, "%s ignored: expected host:port\n", env_name);
        return std::nullopt;
    }
    std::fprintf(stderr, "%s: using %s\n", env_name, v);
    return std::string(v);
}

bool is_acceptable_endpoint(std::string_view url) {
    bool secure = url.starts_with("https://") || url.starts_with("wss://");
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view name = url.substr(0, scheme);
    if (name != "https" && name != "http" && name != "wss" && name != "ws") return false;
    std::string_view rest = url.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    // An IPv6 host contains colons itself, so it ends at the bracket instead. The brackets stay
    // on, as is_loopback_name compares with "[::1]".
    if (host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return false;
    return secure || is_loopback_name(host);
}

const ServiceEndpoints& service_endpoints() {
    std::lock_guard lock(mu());
    // The environment is read under the lock, so two first callers cannot both build a record. If
    // set_service_endpoints ran earlier, it is never read.
    if (!current()) current() = keep(from_environment());
    return *current();
}

void set_service_endpoints(ServiceEndpoints endpoints) {
    std::lock_guard lock(mu());
    // The old record is left alive: callers may still hold a reference to it.
    current() = keep(std::move(endpoints));
}

}  // namespace vantrel::core
