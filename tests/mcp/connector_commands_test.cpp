// The connector's four commands through the dispatcher, against the account-service stub.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "commands/connector_commands.hpp"
#include "commands/dispatch_call.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "mcp/connector.hpp"
#include "mcp/test_browser.hpp"
#include "model/account_port.hpp"
#include "peers/stub_account_service.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;
using testing_support::Outcome;

// Runs the commands on a core whose connector and account API both point at one stub, so anything
// either of them sends shows up in `stub.requests()`.
class ConnectorCommands : public ::testing::Test {
  protected:
    peers::StubAccountService stub;
    test_support::RunFixture fx;
    // Installs an in-memory store as the process's secret backend and keeps a handle to it, so a
    // test can look at what is stored without going through the commands.
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();

    // Gives the core a new AccountApi with neither a refresh token nor a user, so each test starts
    // signed out. A test that needs an account fills in `state` itself.
    void SetUp() override {
        bind_connector_commands();
        fx.core->connector = std::make_shared<core::ConnectorState>(stub.base_url());
        fx.core->account_api = std::make_shared<core::AccountApi>();
        fx.core->account_api->base_url = stub.base_url();
    }
    // Records an unanswered command as a non-fatal failure, because the fatal gtest macros can't
    // be used in a function that returns a value.
    Outcome call(std::string_view name, const json& args = json::object()) {
        Outcome r = testing_support::call_command(fx.core, name, args);
        if (!r.answered) ADD_FAILURE() << name << " never answered";
        return r;
    }
    static json page() {
        return {{"successTitle", ""}, {"successBody", ""}, {"errorTitle", ""}, {"errorBody", ""}};
    }
};

// The account stays signed out and no token set is stored throughout, so the commands must answer
// from local state alone.
TEST_F(ConnectorCommands, UnlinkedStatusDisconnectAndSignedOutConnect) {
    auto status = call("connector_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.text, R"({"connected":false,"toolCount":0})");
    auto off = call("connector_disconnect");
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.text, "null");
    auto cancel = call("connector_cancel");
    ASSERT_TRUE(cancel.ok);
    EXPECT_EQ(cancel.text, "null");
    auto connect = call("connector_connect", {{"page", page()}});
    ASSERT_FALSE(connect.ok);
    EXPECT_EQ(connect.value["code"], "SIGN_IN_REQUIRED");
    EXPECT_EQ(connect.value["status"], 401);
    EXPECT_EQ(connect.value["message"], "Sign in to Quorvane first");
    // Covers the four calls above. The refused connect counts too: the account check comes before
    // registration or any other request.
    EXPECT_TRUE(stub.requests().empty());

    // The account is still signed out, yet the answer names the missing field, so the arguments
    // are decoded before the sign-in check.
    auto bad = call("connector_connect", {{"page", {{"successTitle", ""}}}});
    ASSERT_FALSE(bad.ok);
    EXPECT_NE(bad.text.find("missing field `successBody`"), std::string::npos) << bad.text;
}

TEST_F(ConnectorCommands, LinkedStatusAndDisconnect) {
    // The stub has to know `at-1`, since status lists the tools with the stored token. With
    // `expiresAt` 0 that token is used as it stands, without a refresh.
    stub.add_access_token("at-1");
    ASSERT_TRUE(
        core::set_secret(mcp::kConnectorSecret,
                         R"({"clientId":"c1","access":"at-1","refresh":"rt-1","expiresAt":0})"));
    auto status = call("connector_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.text, R"({"connected":true,"toolCount":3})");
    stub.clear_requests();
    auto off = call("connector_disconnect");
    EXPECT_EQ(off.text, "null");
    std::vector<std::string> revoked;
    for (const auto& r : stub.requests_to("/revoke")) revoked.push_back(r.body);
    // The access token is revoked first and the refresh token second, each in a request of its own
    // with the client id.
    EXPECT_EQ(revoked,
              (std::vector<std::string>{"token=at-1&client_id=c1", "token=rt-1&client_id=c1"}));
    EXPECT_FALSE(secrets->peek(mcp::kConnectorSecret));
}

// Connect blocks until the browser's callback arrives or the wait is cancelled. The first half
// lets the callback arrive, and the second holds it back and cancels.
TEST_F(ConnectorCommands, SignedInConnectLinksAndCancelEndsAWait) {
    fx.core->account_api->state.refresh_token = "rt-account";
    fx.core->account_api->state.user = core::User{"u1", "u1@example.com", std::nullopt, std::nullopt};
    // The opener is process-wide, so the one found here is put back at the end for the tests that
    // follow.
    auto before = platform::current_opener();
    auto browser = std::make_shared<test::TestBrowser>();
    platform::install_opener(browser);
    auto linked = call("connector_connect", {{"page", page()}});
    EXPECT_TRUE(linked.ok) << linked.text;
    EXPECT_EQ(linked.text, R"({"connected":true,"toolCount":3})");
    EXPECT_EQ(call("connector_status").text, R"({"connected":true,"toolCount":3})");

    // Made with `false`, this browser takes the URL but does not complete the sign-in, which
    // leaves the connect waiting.
    auto idle = std::make_shared<test::TestBrowser>(false);
    platform::install_opener(idle);
    // Needs its own thread: the connect does not return until the cancel below is sent from this
    // one.
    auto waiting = std::async(std::launch::async, [&] {
        return call("connector_connect", {{"page", page()}});
    });
    // The URL shows that the connect has reached its browser step. A cancel sent before that might
    // find no wait to end.
    ASSERT_FALSE(idle->url().empty());
    EXPECT_EQ(call("connector_cancel").text, "null");
    // The cancel command itself answers null, and the outcome reaches the caller of connect as a
    // 499 error.
    auto cancelled = waiting.get();
    ASSERT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.value["code"], "SIGN_IN_CANCELLED");
    EXPECT_EQ(cancelled.value["status"], 499);
    platform::install_opener(before);
}

}  // namespace
}  // namespace vantrel::commands
