/*
 * Keeps mail accounts supplied with OAuth access tokens. mail_access_token answers from the cache
 * while an entry lasts; otherwise it reads the account's refresh token from the secret store,
 * posts it to the provider's token endpoint, stores a replacement refresh token if one came back,
 * and caches the new access token. The cache lock is held for the lookup and for the store but not
 * during the request in between. Failures come back as text in the result.
 */
#include "mail/tokens.hpp"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/locked.hpp"
#include "core/secrets.hpp"
#include "net/http_client.hpp"
#include "tools/web/web_fetch.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kHttpTimeout = std::chrono::seconds(20);
constexpr std::int64_t kDefaultLifetime = 3540;

struct CachedToken {
    std::string token;
    // On the steady clock, so a change of the system's wall time neither revives nor ends an
    // entry.
    Clock::time_point expires;
};
using TokenKey = std::pair<std::string, TokenPurpose>;

core::Locked<std::map<TokenKey, CachedToken>>& token_cache() {
    static core::Locked<std::map<TokenKey, CachedToken>> cache;
    return cache;
}

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    // Text that is not valid UTF-8 counts as unset.
    if (!v || !util::utf8_valid(v)) return std::nullopt;
    std::string trimmed(util::trim(v));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::optional<std::string> oauth_client_id(MailProvider provider) {
    return env_value(provider == MailProvider::google ? "AGENT_GOOGLE_CLIENT_ID"
                                                      : "AGENT_MICROSOFT_CLIENT_ID");
}

std::optional<std::string> google_client_secret() {
    return env_value("AGENT_GOOGLE_CLIENT_SECRET");
}

bool mail_provider_available(MailProvider provider) {
    if (!oauth_client_id(provider)) return false;
    return provider == MailProvider::microsoft || google_client_secret().has_value();
}

std::unique_ptr<net::HttpClient> mail_http_client() {
    net::HttpClientOptions o;
    o.user_agent = tools::web::kWebUserAgent;
    o.timeout = kHttpTimeout;
    // A redirect is returned as it is, and its 3xx status lands in the failure branch of
    // oauth_token_request, so the form is not sent on to another address.
    o.follow_redirects = false;
    return std::make_unique<net::HttpClient>(std::move(o));
}

MailResult<json> oauth_token_request(MailProvider provider, FormFields fields,
                                     const std::optional<rt::CancelToken>& cancel) {
    auto client_id = oauth_client_id(provider);
    if (!client_id) return std::unexpected(kProviderNotBuilt);
    fields.emplace_back("client_id", *client_id);
    if (provider == MailProvider::google) {
        if (auto secret = google_client_secret()) fields.emplace_back("client_secret", *secret);
    }
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = provider_endpoints(provider).token_url;
    req.form(fields);
    req.cancel = cancel;
    auto client = mail_http_client();
    auto res = client->send(std::move(req));
    if (!res)
        return std::unexpected("Could not reach " + std::string(mail_provider_name(provider)) +
                               ": " + res.error().message);
    // Parsed without exceptions. A 2xx answer that is not JSON succeeds with null, which
    // mail_access_token then reports as a missing access token.
    json body = json::parse(res->body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    if (res->status() < 200 || res->status() > 299) {
        std::string error = "error";
        if (body.is_object() && body.contains("error") && body["error"].is_string())
            error = body["error"].get<std::string>();
        // The OAuth code for a grant that is no longer accepted: only connecting again helps, so
        // it gets its own text.
        if (error == "invalid_grant") return std::unexpected(kSignInExpired);
        return std::unexpected("Sign-in failed (" + error + ")");
    }
    return body;
}

// Takes off 60 s so that a token leaves the cache before the provider ends it, with a floor of 30
// s. 3600 gives 3540, 91 gives 31, 45 gives 30; a missing, negative or fractional value gives the
// default.
std::int64_t token_lifetime_seconds(const json& v) {
    std::int64_t n = -1;
    if (v.is_number_unsigned()) {
        // Capped before the cast: a huge unsigned value would turn negative and pass for a missing
        // one.
        n = v.get<std::uint64_t>() > 1'000'000'000'000ULL
                ? 1'000'000'000'000LL
                : static_cast<std::int64_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    }
    if (n < 0) return kDefaultLifetime;
    std::int64_t life = n < 60 ? 0 : n - 60;
    return life < 31 ? 30 : life;
}

MailResult<std::string> mail_access_token(const MailAccount& account, TokenPurpose purpose,
                                          const std::optional<rt::CancelToken>& cancel) {
    const TokenKey key{account.id, purpose};
    if (auto cache = token_cache().lock()) {
        auto it = (*cache)->find(key);
        if (it != (*cache)->end() && it->second.expires > Clock::now()) return it->second.token;
    }
    auto refresh = core::get_secret(mail_secret_name(account.id));
    if (!refresh) return std::unexpected(kReconnectAccount);
    FormFields fields{{"grant_type", "refresh_token"}, {"refresh_token", *refresh}};
    // The purpose shapes only Microsoft's request; Google's is the same for each purpose, though
    // cached under separate keys.
    if (account.provider == MailProvider::microsoft)
        fields.emplace_back("scope", refresh_scope(purpose));
    auto answer = oauth_token_request(account.provider, std::move(fields), cancel);
    if (!answer) return std::unexpected(answer.error());
    if (!answer->is_object() || !answer->contains("access_token") ||
        !(*answer)["access_token"].is_string())
        return std::unexpected(kNoAccessToken);
    std::string token = (*answer)["access_token"].get<std::string>();
    // A provider may replace the refresh token when it is used; the next refresh must send the new
    // one.
    if (answer->contains("refresh_token") && (*answer)["refresh_token"].is_string())
        (void)core::set_secret(mail_secret_name(account.id),
                               (*answer)["refresh_token"].get<std::string>());
    json expires = answer->contains("expires_in") ? (*answer)["expires_in"] : json();
    auto life = std::chrono::seconds(token_lifetime_seconds(expires));
    if (auto cache = token_cache().lock()) (**cache)[key] = {token, Clock::now() + life};
    return token;
}

void forget_mail_tokens(std::string_view account_id) {
    auto cache = token_cache().lock();
    if (!cache) return;
    // The refresh token stays in the secret store, so a later mail_access_token refreshes instead
    // of failing.
    std::erase_if(**cache, [&](const auto& entry) { return entry.first.first == account_id; });
}

}  // namespace vantrel::mail
