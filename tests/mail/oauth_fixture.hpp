// The provider stub as the mail code's Google and Microsoft, client ids in the
// environment, and a browser that follows the authorize redirect at once (or holds until
// cancelled), reading the callback's query as the loopback listener would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/endpoints.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "mail/signin.hpp"
#include "peers/stub_mail_provider.hpp"

namespace vantrel::mail::test {

using nlohmann::json;
using peers::StubMailProvider;

inline const json kPage = {{"successTitle", "Signed in"},
                           {"successBody", "Close this tab."},
                           {"errorTitle", "Sign-in failed"},
                           {"errorBody", "Try again."}};

inline std::string query_value(const std::string& url, const std::string& key) {
    auto q = url.find('?');
    if (q == std::string::npos) return {};
    std::string rest = url.substr(q + 1);
    for (std::size_t pos = 0; pos <= rest.size();) {
        auto amp = rest.find('&', pos);
        std::string part =
            rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (part.starts_with(key + "=")) return part.substr(key.size() + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

class MailOAuthFixture : public ::testing::Test {
  protected:
    explicit MailOAuthFixture(bool memory_secrets) : memory_secrets_(memory_secrets) {}
    void SetUp() override {
        if (memory_secrets_) secrets = core::use_memory_secret_store();
        ::setenv("AGENT_GOOGLE_CLIENT_ID", "google-client", 1);
        ::setenv("AGENT_GOOGLE_CLIENT_SECRET", "google-secret", 1);
        ::setenv("AGENT_MICROSOFT_CLIENT_ID", " ms-client ", 1);
        core::ServiceEndpoints e;
        e.google_signin = e.google_token = e.google_calendar = stub.base_url();
        e.microsoft_signin = e.microsoft_token = e.microsoft_calendar = stub.base_url();
        core::set_service_endpoints(e);
        // The browser: the provider's page redirects at once; the callback's query is read
        // back the way the loopback listener would, state checked.
        set_browser_sign_in([this](const BrowserRound& round) -> Result<SignInCallback> {
            ++browser_opened;
            auto url = round.authorization_url(40123);
            if (!url) return fail(url.error());
            last_url = *url;
            if (hold_browser) {
                if (round.cancel.wait_until(rt::after(std::chrono::seconds(20))))
                    return fail(AppError::make("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499));
                return fail(AppError::make("SIGN_IN_TIMEOUT", "Sign-in took too long", 408));
            }
            auto location = StubMailProvider::authorize_location(*url);
            if (!location)
                return fail(AppError::make("SIGN_IN_TIMEOUT", "Sign-in took too long", 408));
            EXPECT_EQ(query_value(*location, "state"), round.state);
            SignInCallback cb;
            if (auto e = query_value(*location, "error"); !e.empty()) cb.error = e;
            if (auto c = query_value(*location, "code"); !c.empty()) cb.code = c;
            return cb;
        });
    }
    void TearDown() override {
        set_browser_sign_in(nullptr);
        core::set_service_endpoints({});
        ::unsetenv("AGENT_GOOGLE_CLIENT_ID");
        ::unsetenv("AGENT_GOOGLE_CLIENT_SECRET");
        ::unsetenv("AGENT_MICROSOFT_CLIENT_ID");
    }

    testing_support::Outcome connect(const std::string& provider) {
        return testing_support::call_command(fx.core, "mail_account_connect",
                                             {{"provider", provider}, {"page", kPage}});
    }
    std::string connected_id(const std::string& provider) {
        auto out = connect(provider);
        EXPECT_TRUE(out.ok) << out.text;
        return out.value.value("id", "");
    }

    StubMailProvider stub;
    std::shared_ptr<core::MemorySecretBackend> secrets;
    test_support::RunFixture fx;
    std::atomic<int> browser_opened{0};
    std::atomic<bool> hold_browser{false};
    std::string last_url;
    bool memory_secrets_;
};

}  // namespace vantrel::mail::test
