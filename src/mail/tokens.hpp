// OAuth client configuration (from the environment at every use), the token endpoint's
// requests, and access tokens of connected accounts kept in a process-wide cache until
// shortly before they expire.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mail/accounts.hpp"
#include "mail/provider.hpp"
#include "mail/stream.hpp"

namespace vantrel::net {
class HttpClient;
}

namespace vantrel::mail {

inline constexpr const char* kProviderNotBuilt = "This provider is not available in this build";
inline constexpr const char* kSignInExpired =
    "The mail account sign-in expired. Connect it again in Settings.";
inline constexpr const char* kNoAccessToken = "No access token from the provider";

using FormFields = std::vector<std::pair<std::string, std::string>>;

// AGENT_GOOGLE_CLIENT_ID / AGENT_MICROSOFT_CLIENT_ID, trimmed; none when unset or blank.
std::optional<std::string> oauth_client_id(MailProvider provider);
// AGENT_GOOGLE_CLIENT_SECRET, trimmed; none when unset or blank.
std::optional<std::string> google_client_secret();
// The client id is set and, for Google, the secret too.
bool mail_provider_available(MailProvider provider);

// 20 s for the whole request, no redirects.
std::unique_ptr<net::HttpClient> mail_http_client();

// POSTs the fields (client id and Google's secret appended) to the token endpoint; the
// answer's JSON, or a failure text.
// `cancel` ends the request at once.
MailResult<nlohmann::json> oauth_token_request(MailProvider provider, FormFields fields,
                                               const std::optional<rt::CancelToken>& cancel = {});

// The cached lifetime in seconds for an "expires_in" member (absent: null).
std::int64_t token_lifetime_seconds(const nlohmann::json& expires_in);

// The account's access token for the purpose, from the cache or by a refresh.
MailResult<std::string> mail_access_token(const MailAccount& account, TokenPurpose purpose,
                                          const std::optional<rt::CancelToken>& cancel = {});
// Drops the account's cached tokens of both purposes.
void forget_mail_tokens(std::string_view account_id);

}  // namespace vantrel::mail
