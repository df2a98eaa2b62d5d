// The start-up services task as the program composes it: the local MCP server, the stored
// sign-in, remote control and the enabled chat gateways, one after another, against the
// account-service stub and the chat platforms' stub.
#include "desktop/startup.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/bot_placement.hpp"
#include "cloud/remote_runtime.hpp"
#include "core/account.hpp"
#include "core/settings.hpp"
#include "desktop/hooks.hpp"
#include "gateway/gateway_fixture.hpp"
#include "mcp/local_server.hpp"
#include "peers/stub_account_server.hpp"

namespace vantrel::desktop {
namespace {

using gateway::testing::eventually;
using nlohmann::json;
constexpr const char* kBotsCheck = "/api/agent/cloud/bots/check";

struct StartupServices : gateway::testing::GatewayFixture {
    peers::StubAccountServer account;
    core::AccountApi& api = *run.core->account_api;
    StartupSteps saved_steps = hooks().startup_steps;

    StartupServices() {
        api.base_url = account.base_url();
        cloud::install_bot_location_check();
        stub.set_telegram_bot(gateway::testing::kToken, "vantrel_bot");
    }
    ~StartupServices() override {
        hooks().startup_steps = saved_steps;
        mcp::stop_local_mcp(run.core);
    }

    void sign_in() {
        auto a = core::post_auth(
            api, "/auth/login",
            json{{"email", "ada@example.com"}, {"password", peers::StubAccountAuth::kAdaPassword}});
        ASSERT_TRUE(a && a->status == 200);
        ASSERT_TRUE(core::complete_sign_in(api, a->body));
        ASSERT_TRUE(core::save_cached_user(core(), core::current_user(api)));
        account.clear_requests();
    }
    void enable(std::initializer_list<const char*> platforms, bool remote_control = true) {
        auto s = *core::load_settings(core());
        for (const char* p : platforms) {
            if (std::string(p) == "telegram") s.telegram.enabled = true;
            if (std::string(p) == "discord") s.discord.enabled = true;
            if (std::string(p) == "slack") s.slack.enabled = true;
        }
        s.remote_control = remote_control;
        ASSERT_TRUE(core::save_settings(core(), s));
    }
    std::size_t first_request(const std::string& target) {
        auto reqs = account.requests();
        auto it = std::find_if(reqs.begin(), reqs.end(),
                               [&](const auto& r) { return r.target == target; });
        return static_cast<std::size_t>(it - reqs.begin());
    }
};

TEST_F(StartupServices, StepsRunInOrderAndABotRunsHereOnlyAfterItsCheck) {
    ASSERT_TRUE(core::set_secret("telegram-bot-token", gateway::testing::kToken));
    ASSERT_TRUE(core::set_secret("discord-bot-token", "discord-token"));
    enable({"telegram", "discord"}, /*remote_control=*/true);  // no device token: forgotten
    cloud::update_cloud_cache(core(), [](cloud::CloudCache& c) { c.known = true; });
    sign_in();
    account.cloud().script(kBotsCheck, 200, R"({"location":null})");
    account.cloud().script(kBotsCheck, 200, R"({"location":"cloud"})");

    run_startup_services(run.core);

    // 1: the local server serves, and its endpoint is recorded before anything else runs.
    auto endpoint = run.core->local_mcp.get();
    ASSERT_TRUE(endpoint);
    EXPECT_NE(endpoint->port, 0);
    EXPECT_EQ(endpoint->token.size(), 43u);
    // 2 before 4: the stored sign-in is refreshed before any bot is checked.
    EXPECT_LT(first_request("/auth/refresh"), first_request(kBotsCheck));
    EXPECT_TRUE(core::current_user(api));
    // 3: remote control without its device token is switched off.
    EXPECT_FALSE(core::load_settings(core())->remote_control);
    // 4: in the fixed order (the first answer went to Telegram, the last ask was Discord's);
    // the bot the hosted copy runs stays stopped and enabled.
    EXPECT_EQ(account.cloud().count(kBotsCheck), 2);
    EXPECT_EQ(json::parse(account.cloud().last_body(kBotsCheck)).at("platform"), "discord");
    EXPECT_TRUE(eventually([&] { return !stub.requests_to("/getMe").empty(); }));
    EXPECT_TRUE(registered("telegram"));
    EXPECT_FALSE(registered("discord"));
    EXPECT_TRUE(core::load_settings(core())->discord.enabled);
}

TEST_F(StartupServices, AFailedStepLeavesTheLaterStepsToRun) {
    ASSERT_TRUE(core::set_secret("telegram-bot-token", gateway::testing::kToken));
    ASSERT_TRUE(core::set_secret("slack-bot-token", "xoxb-1"));  // no app token: cannot start
    enable({"slack", "telegram"}, /*remote_control=*/true);
    sign_in();
    account.auth().refuse_refresh_tokens();  // the stored sign-in has lapsed
    ASSERT_TRUE(core::upsert_setting(core(), core::kCachedUserKey, json{{"shape", "other"}}));

    // The local server cannot bind: no descriptor is left for its socket.
    auto real = hooks().startup_steps.local_mcp;
    hooks().startup_steps.local_mcp = [real](const core::CoreRef& c) {
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        int lowest_free = ::dup(0);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit none = old;
        none.rlim_cur = static_cast<rlim_t>(lowest_free);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        real(c);
        ::setrlimit(RLIMIT_NOFILE, &old);
    };

    run_startup_services(run.core);

    EXPECT_FALSE(run.core->local_mcp.get());
    EXPECT_EQ(account.auth().count("/auth/refresh"), 1);  // tried, and refused
    EXPECT_FALSE(core::current_user(api));
    EXPECT_FALSE(core::load_settings(core())->remote_control);
    // Not signed in, so no check is asked; Slack lacks a token and Telegram still starts.
    EXPECT_EQ(account.cloud().count(kBotsCheck), 0);
    EXPECT_TRUE(eventually([&] { return !stub.requests_to("/getMe").empty(); }));
    EXPECT_TRUE(registered("telegram"));
    EXPECT_FALSE(registered("slack"));
    EXPECT_TRUE(core::load_settings(core())->slack.enabled);
}

}  // namespace
}  // namespace vantrel::desktop
