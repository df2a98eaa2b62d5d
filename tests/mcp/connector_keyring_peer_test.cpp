// The connector's token set in a real Secret Service (gnome-keyring on a private bus),
// through the dispatcher's commands against the account-service stub.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/connector_commands.hpp"
#include "commands/dispatch_call.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "mcp/connector.hpp"
#include "peers/stub_account_service.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;

// Follows the stored set through the libsecret backend from unlinked to linked and back, so it
// needs a Secret Service on the session bus.
TEST(ConnectorKeyring, StatusAndDisconnectOverTheStoredSet) {
    // Must come before the first secret call, so that the delete, set and get below and the
    // commands all use the same backend.
    core::set_secret_backend(core::make_libsecret_backend());
    peers::StubAccountService stub;
    test_support::RunFixture fx;
    bind_connector_commands();
    fx.core->connector = std::make_shared<core::ConnectorState>(stub.base_url());
    // Takes no arguments for the command, as neither status nor disconnect needs any. An
    // unanswered command is a non-fatal failure, because the lambda returns a value.
    auto call = [&](std::string_view name) {
        auto r = testing_support::call_command(fx.core, name, json::object());
        EXPECT_TRUE(r.answered) << name;
        return r;
    };

    // Nothing stored: unlinked, and the service hears nothing.
    core::delete_secret(mcp::kConnectorSecret);
    EXPECT_EQ(call("connector_status").text, R"({"connected":false,"toolCount":0})");
    EXPECT_EQ(call("connector_disconnect").text, "null");
    EXPECT_TRUE(stub.requests().empty());

    // Makes the stub accept the token that is stored next. The tool count of 3 then shows that the
    // set survived the trip through the keyring.
    stub.add_access_token("at-1");
    ASSERT_TRUE(
        core::set_secret(mcp::kConnectorSecret,
                         R"({"clientId":"c1","access":"at-1","refresh":"rt-1","expiresAt":0})"));
    EXPECT_EQ(call("connector_status").text, R"({"connected":true,"toolCount":3})");
    for (const auto& r : stub.requests_to("/mcp")) EXPECT_EQ(r.authorization, "Bearer at-1");
    stub.clear_requests();
    EXPECT_EQ(call("connector_disconnect").text, "null");
    std::vector<std::string> revoked;
    for (const auto& r : stub.requests_to("/revoke")) revoked.push_back(r.body);
    EXPECT_EQ(revoked,
              (std::vector<std::string>{"token=at-1&client_id=c1", "token=rt-1&client_id=c1"}));
    // Reads through `core::get_secret`, so the backend itself has to report the entry gone.
    EXPECT_FALSE(core::get_secret(mcp::kConnectorSecret));
}

}  // namespace
}  // namespace vantrel::commands
