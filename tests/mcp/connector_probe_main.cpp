// Runs the connector's own requests against an authorization server given as argv[1] and
// prints what each step met as one JSON object: the sign-in (registration, authorize,
// code exchange), a refresh, a reused refresh token and an exchange with a wrong verifier.
// The browser is an opener that follows the authorize redirect to our listener.
#include <httplib.h>

#include <boost/url.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/secrets.hpp"
#include "mcp/connector.hpp"
#include "platform/opener.hpp"
#include "util/random.hpp"

using namespace vantrel;
using namespace vantrel::mcp;
using nlohmann::json;

namespace {

// Stands in for the user's browser. Each opened URL is fetched on its own thread, and the
// destructor joins those threads, since destroying a joinable `std::thread` ends the process.
class FollowingBrowser : public platform::Opener {
  public:
    ~FollowingBrowser() override {
        for (auto& t : threads_) t.join();
    }
    // Has to return at once: `main` calls `open_browser` and then `wait_for_callback` on the same
    // thread, so a fetch made here would wait for a listener that nobody serves yet.
    Status open_url(std::string_view url) override {
        std::lock_guard lock(mu_);
        // The URL is copied into the thread, because the caller's view may be gone by the time the
        // thread runs.
        threads_.emplace_back([u = std::string(url)] {
            auto first = get(u);
            // Follows one redirect, from the authorize endpoint to the callback address. Any
            // status other than 302 ends the fetch, and the callback never comes.
            if (first && first->status == 302) (void)get(first->get_header_value("Location"));
        });
        return {};
    }
    Status open_path(const std::filesystem::path&) override { return {}; }

  private:
    // Speaks plain HTTP and needs an explicit port in the URL, as `std::stoi` throws on an empty
    // one. `encoded_target` keeps path and query percent-encoded, so the code and state arrive
    // unchanged.
    static httplib::Result get(const std::string& url) {
        auto u = boost::urls::parse_uri(url);
        httplib::Client c(std::string(u->host()), std::stoi(std::string(u->port())));
        c.set_read_timeout(30, 0);
        return c.Get(std::string(u->encoded_target()));
    }
    std::mutex mu_;
    std::vector<std::thread> threads_;  // guarded by mu_
};

// An error without a status is printed with `status` null, so the key is present either way.
json error_json(const AppError& e) {
    return {
        {"code", e.code}, {"status", e.status ? json(*e.status) : json()}, {"message", e.message}};
}

}  // namespace

// Exits with 2 without an argument, 1 when the sign-in leaves no refresh token or the metadata
// can't be fetched, and 0 otherwise. A step that fails later still exits with 0, so the reader
// must look at the JSON.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Keeps the probe's tokens in memory and out of the system's credential store.
    core::use_memory_secret_store();
    auto browser = std::make_shared<FollowingBrowser>();
    platform::install_opener(browser);
    core::ConnectorState state{argv[1]};
    core::AccountApi account{argv[1]};
    // `connector_sign_in` refuses an account that is signed out, so a refresh token and a user are
    // filled in first.
    account.state.refresh_token = "rt-probe";
    account.state.user = core::User{"probe", "probe@example.com", std::nullopt, std::nullopt};
    json out;

    auto signed_in = connector_sign_in(state, account, nullptr, {});
    out["signIn"] =
        signed_in ? json::parse(connector_status_json(*signed_in)) : error_json(signed_in.error());
    auto first = load_connector_tokens();
    // The steps below reuse this client id and refresh token. Without them the probe prints what
    // it has and stops.
    if (!first || !first->refresh) {
        std::cout << out.dump() << std::endl;
        return 1;
    }
    out["clientId"] = first->client_id;

    // Makes the token due without waiting: 1 is a time long past. A 0 would not do, since such a
    // token is used without a refresh.
    ConnectorTokens due = *first;
    due.expires_at = 1;
    save_connector_tokens(due);
    auto refreshed = connector_access_token(state);
    // Read again from the store, because the access token returned above doesn't show whether the
    // refresh token was replaced as well.
    auto second = load_connector_tokens();
    out["refresh"] = refreshed ? json{{"newAccess", *refreshed != first->access},
                                      {"rotated", second && second->refresh != first->refresh}}
                               : error_json(refreshed.error());

    auto meta = discover_oauth_metadata(state);
    if (!meta) {
        out["metadata"] = error_json(meta.error());
        std::cout << out.dump() << std::endl;
        return 1;
    }
    // Sent directly, since `connector_access_token` would send the stored refresh token and not
    // the earlier one. A server that rotates and retires refresh tokens answers with an error
    // here.
    auto reused = request_connector_token(meta->token_endpoint,
                                          {{"grant_type", "refresh_token"},
                                           {"refresh_token", *first->refresh},
                                           {"client_id", first->client_id}},
                                          state);
    out["reusedRefresh"] = reused ? json("accepted") : error_json(reused.error());

    // A code whose exchange carries another verifier.
    auto listener = bind_callback_listener();
    // The listener is bound first because its port is part of the redirect URI, which goes into
    // both the authorize URL and the exchange.
    std::string redirect = callback_redirect_uri(listener->port());
    std::string st = util::random_token(), verifier = util::random_token();
    auto url = build_authorize_url(meta->authorization_endpoint, first->client_id, redirect, st,
                                   pkce_challenge(verifier), hosted_endpoint(state));
    // Nothing cancels this wait. The receiver is there because `wait_for_callback` takes one.
    auto cancel = core::make_sign_in_cancel();
    (void)open_browser(*url);
    auto outcome = wait_for_callback(std::move(*listener), {}, std::chrono::seconds(30), st,
                                     cancel.receiver, 128);
    if (outcome && outcome->kind == CallbackOutcome::Kind::code) {
        // Apart from `code_verifier`, the fields match the authorize request, so a refusal can be
        // put down to the verifier. The new random value does not hash to the challenge sent with
        // the URL.
        auto wrong = request_connector_token(meta->token_endpoint,
                                             {{"grant_type", "authorization_code"},
                                              {"code", outcome->value},
                                              {"redirect_uri", redirect},
                                              {"client_id", first->client_id},
                                              {"code_verifier", util::random_token()},
                                              {"resource", hosted_endpoint(state)}},
                                             state);
        out["wrongVerifier"] = wrong ? json("accepted") : error_json(wrong.error());
    } else {
        // No code came back: either the callback carried an error, or the wait itself failed, for
        // example by running out its 30 seconds.
        out["wrongVerifier"] = outcome ? json("error callback") : error_json(outcome.error());
    }
    std::cout << out.dump() << std::endl;
    return 0;
}
