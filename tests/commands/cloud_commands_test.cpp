// The hosted-copy commands through the dispatcher: argument refusals before any request,
// and one move and one status against the account-service stub.
#include <gtest/gtest.h>

#include "cloud/hosted.hpp"
#include "core/account.hpp"
#include "core/secrets.hpp"
#include "dispatch_call.hpp"
#include "peers/stub_account_server.hpp"
#include "../core/run_fixture.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;
using testing_support::app_error_json;
using testing_support::call_command;

// Drives the hosted-copy commands through the dispatcher, with a local stub in place of the
// account service. The fixture points the core's account API and the storage prefix at the stub's
// base URL, and its destructor clears the secret backend and the prefix because both outlive the
// fixture object. Each test signs in first, so a refusal cannot be put down to a missing session
// and the move has an account to act for.
struct CloudCommands : ::testing::Test {
    peers::StubAccountServer stub;
    test_support::RunFixture run;
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();

    CloudCommands() {
        run.core->account_api->base_url = stub.base_url();
        cloud::set_storage_prefix(stub.base_url() + "/storage/");
    }
    ~CloudCommands() override {
        core::set_secret_backend(nullptr);
        cloud::set_storage_prefix("");
    }
    void sign_in() {
        auto& api = *run.core->account_api;
        auto a = core::post_auth(api, "/auth/login",
                                 json{{"email", "ada@example.com"}, {"password", peers::StubAccountAuth::kAdaPassword}});
        ASSERT_TRUE(a && a->status == 200);
        ASSERT_TRUE(core::complete_sign_in(api, a->body));
    }
};

TEST_F(CloudCommands, ArgumentErrorsAreRefusedBeforeAnyRequest) {
    sign_in();
    // The three bad values for `after` are a negative, a fraction and a number in quotes. The last
    // `cloud_move` row leaves out `bots` altogether.
    const json refused[][2] = {
        {"cloud_logs", {{"after", -1}}},
        {"cloud_logs", {{"after", 1.5}}},
        {"cloud_logs", {{"after", "3"}}},
        {"cloud_power", {{"action", 1}}},
        {"cloud_move", {{"input", {{"selection", {{"config", "yes"}}}, {"bots", json::array()}, {"timezone", "UTC"}}}}},
        {"cloud_move", {{"input", {{"selection", json::object()}, {"timezone", "UTC"}}}}},
    };
    for (const auto& [name, args] : refused) {
        auto out = call_command(run.core, name.get<std::string>(), args);
        ASSERT_TRUE(out.answered);
        EXPECT_FALSE(out.ok) << name << args;
        // A bare string comes from argument decoding, whereas a command body fails with a record.
        EXPECT_TRUE(out.value.is_string()) << out.text;  // the channel's plain text
    }
    // "reboot" is text, so decoding lets it through and the refusal comes as an AppError record.
    EXPECT_EQ(call_command(run.core, "cloud_power", {{"action", "reboot"}}).value,
              app_error_json("VALIDATION_ERROR", "Unknown action", 400));
    EXPECT_TRUE(stub.cloud().count("/api/agent/cloud/logs") == 0 && stub.cloud().count("/api/agent/cloud/power") == 0);
}

TEST_F(CloudCommands, MoveAndStatusAnswerTheService) {
    sign_in();
    auto moved = call_command(run.core, "cloud_move",
                              {{"input", {{"selection", {{"memories", true}, {"extra", 1}}},
                                          {"bots", json::array()},
                                          {"timezone", "Europe/Berlin"}}}});
    ASSERT_TRUE(moved.ok) << moved.text;
    EXPECT_EQ(moved.value, json({{"opId", "op-1"}}));
    auto status = call_command(run.core, "cloud_status", json::object());
    ASSERT_TRUE(status.ok) << status.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the raw answer.
    EXPECT_EQ(status.text.rfind("{\"localBots\":{},\"server\":", 0), 0u);
    // Zero is the lowest value an unsigned argument takes, next to the refused -1.
    auto logs = call_command(run.core, "cloud_logs", {{"after", 0}});
    EXPECT_TRUE(logs.ok) << logs.text;
}

}  // namespace
}  // namespace vantrel::commands
