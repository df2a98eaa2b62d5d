// The sign-in and signed-in routes of the account-service stub: password sign-in, rotating
// single-use refresh tokens, sign-out, the browser sign-in pages with their S256 check, the
// signed-in user and avatar, the account summary and the cloud model route. Bearer tokens
// are checked; a stale one gets 401. StubAccountServer serves these next to the gallery.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

struct AuthRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct AuthResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;  // a redirect's target
};

class StubAccountAuth {
  public:
    StubAccountAuth();

    // Ada's account: "ada@example.com" with the password " pw-right ".
    static nlohmann::json ada();
    static constexpr const char* kAdaPassword = " pw-right ";

    // A refresh token the service accepts (a sign-in kept from an earlier run).
    void accept_refresh_token(const std::string& token);
    // Refreshes wait this long before they answer.
    void set_refresh_delay_ms(int ms);
    // Every access token given out so far stops being accepted.
    void expire_access_tokens();
    // Every refresh token stops being accepted.
    void refuse_refresh_tokens();
    // "/users/me" answers the user under "user" instead of bare.
    void set_me_wrapped(bool wrapped);
    void set_summary(nlohmann::json summary);
    // The browser sign-in page answers with this callback error instead of a code.
    void set_provider_error(std::optional<std::string> error);
    // The hosted edition's service token.
    void set_cloud_token(std::optional<std::string> token);
    // Ada's profileImageThumbnail and her avatar's imageUrl from now on (none: null).
    void set_thumbnail(std::optional<std::string> url);
    // What the cloud model route charges per answer, in thousandths of a credit (3 at first).
    void set_credits_charged(long long credits);
    // The next `times` answers for the path are this one.
    void script(const std::string& path, int status, std::string body, int times = 1);

    // The counts of requests per path, and the last body sent to a path.
    int count(const std::string& path) const;
    std::string last_body(const std::string& path) const;
    // The refresh token handed out last (the one the service now accepts).
    std::string current_refresh_token() const;

    // True when the request's bearer token is one the service accepts now.
    bool bearer_accepted(const AuthRequest& req) const;

    // Answers a request for one of these routes; none for another path.
    std::optional<AuthResponse> handle(const AuthRequest& req);

  private:
    std::optional<AuthResponse> route(const AuthRequest& req);
    bool bearer_ok(const AuthRequest& req) const;  // called with mu_ held
    nlohmann::json sign_in_answer();                // called with mu_ held
    nlohmann::json user() const;                    // called with mu_ held

    mutable std::mutex mu_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> last_bodies_;
    std::map<std::string, std::vector<AuthResponse>> scripted_;
    std::set<std::string> refresh_tokens_;
    std::set<std::string> access_tokens_;
    std::map<std::string, std::string> codes_;  // code -> challenge
    std::string last_refresh_;
    int serial_ = 0;
    int refresh_delay_ms_ = 0;
    bool me_wrapped_ = false;
    nlohmann::json summary_;
    nlohmann::json avatar_ = nlohmann::json::object();
    std::optional<std::string> provider_error_;
    std::optional<std::string> cloud_token_;
    std::optional<std::string> thumbnail_;
    long long credits_charged_ = 3;
};

}  // namespace vantrel::peers
