// The provider stub as the mail code's Google and Microsoft, client ids in the
// environment, and a browser that follows the authorize redirect at once (or holds until
// cancelled), reading the callback's query as the loopback listener would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/endpoints.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "mail/signin.hpp"
#include "peers/stub_mail_provider.hpp"
#include "platform/opener.hpp"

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

// Opens a URL as a browser on which the user has already consented: follows the
// provider's redirect to the callback, on a thread of its own. Held, it only records.
class FollowingOpener : public platform::Opener {
  public:
    ~FollowingOpener() override {
        for (auto& t : threads_) t.join();
    }
    Status open_url(std::string_view url) override {
        std::lock_guard lock(mu_);
        urls_.emplace_back(url);
        if (!hold)
            threads_.emplace_back(
                [u = std::string(url)] { StubMailProvider::follow_in_browser(u); });
        return {};
    }
    Status open_path(const std::filesystem::path&) override { return {}; }
    std::size_t opened() const {
        std::lock_guard lock(mu_);
        return urls_.size();
    }
    std::string last_url() const {
        std::lock_guard lock(mu_);
        return urls_.empty() ? "" : urls_.back();
    }
    std::atomic<bool> hold{false};

  private:
    mutable std::mutex mu_;
    std::vector<std::string> urls_;     // guarded by mu_
    std::vector<std::thread> threads_;  // guarded by mu_
};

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
        // The browser: the provider's page redirects at once to the app's loopback listener.
        opener = std::make_shared<FollowingOpener>();
        platform::install_opener(opener);
    }
    void TearDown() override {
        platform::install_opener(nullptr);
        opener.reset();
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
    std::shared_ptr<FollowingOpener> opener;
    bool memory_secrets_;
};

}  // namespace vantrel::mail::test
