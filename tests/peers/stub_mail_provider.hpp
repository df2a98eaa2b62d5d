// Google's and Microsoft's sign-in, token and calendar services as the mail code calls
// them, on 127.0.0.1: both authorize paths (302 to the redirect URI with code and state,
// an error, or no redirect), both token paths (authorization_code with redirect_uri and
// S256 checked; refresh_token with the scopes per provider and purpose, Microsoft
// rotating its refresh tokens), Graph's calendarView and Google's primary events with the
// bearer checked. Answers can be scripted; every request is logged.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

struct MailProviderRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;  // in order
    std::vector<std::pair<std::string, std::string>> form;   // in order
    std::map<std::string, std::string> headers;              // names in lower case
};

class StubMailProvider {
  public:
    StubMailProvider();
    ~StubMailProvider();
    StubMailProvider(const StubMailProvider&) = delete;
    StubMailProvider& operator=(const StubMailProvider&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // The identity of the next sign-in: id-token claims, unsigned.
    void set_identity(const std::string& provider, nlohmann::json claims);
    // The authorize step: "code" (default), an error text sent back, or "none" (no redirect).
    void set_authorize_error(std::optional<std::string> error);
    void set_authorize_silent(bool silent);
    // The next `times` answers of a token path ("google" or "microsoft").
    void answer_token_next(const std::string& provider, int status, std::string body,
                           std::string content_type = "application/json", int times = 1);
    // Drops "refresh_token" from code exchanges.
    void set_offline_access(bool allowed);
    // expires_in of refresh answers (any JSON; null: the member is left out).
    void set_expires_in(nlohmann::json value);
    // Canned calendar answer bodies and statuses per provider.
    void set_calendar(const std::string& provider, int status, std::string body);

    // The refresh token the stub holds for the provider, as last issued.
    std::string refresh_token(const std::string& provider) const;
    // Access tokens: google "at-google" for every purpose; microsoft "at-microsoft" (mail
    // scopes) and "at-microsoft-calendar".
    static std::string access_token(const std::string& provider, bool calendar = false);

    std::vector<MailProviderRequest> requests() const;
    std::vector<MailProviderRequest> requests_to(const std::string& path) const;
    void clear_requests();

    // Follows an authorization URL as a browser would: GET it and, on a 302, GET the
    // Location (the app's loopback callback). Answers the final status, or -1.
    static int follow_in_browser(const std::string& url);
    // GETs an authorization URL and answers the redirect's Location (none without a 302).
    static std::optional<std::string> authorize_location(const std::string& url);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::peers
