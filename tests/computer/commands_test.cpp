/*
 * Checks that the computer commands reach the installed backend and that their answers keep a
 * fixed form. A test fills in only the backend hook it needs, installs the backend and calls the
 * command on the fixture's core. The backend is shared between tests, so it is reset before and
 * after each one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/computer_commands.hpp"
#include "commands/dispatch_call.hpp"
#include "commands/tool_commands.hpp"
#include "computer/fake_backend.hpp"
#include "core/run_fixture.hpp"

namespace vantrel::computer {
namespace {

using nlohmann::json;
using testing_support::app_error_json;
using testing_support::call_command;

class ComputerCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_backend();
        commands::bind_computer_commands();
        commands::bind_tool_commands();
    }
    void TearDown() override { reset_backend(); }
    test_support::RunFixture fx;
};

TEST_F(ComputerCommands, StopAnswersNullAndReachesTheBackend) {
    // Counts the calls, so a second stop that was swallowed as already done would show as 1
    // instead of 2.
    int stops = 0;
    Backend b;
    b.request_computer_stop = [&] { ++stops; };
    install_backend(std::move(b));
    for (int i = 0; i < 2; ++i) {
        auto o = call_command(fx.core, "computer_stop", json::object());
        ASSERT_TRUE(o.answered);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.value, nullptr);
    }
    EXPECT_EQ(stops, 2);
}

TEST_F(ComputerCommands, OpenPermissionIsRefused) {
    auto o = call_command(fx.core, "computer_open_permission", {{"kind", "accessibility"}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, app_error_json("UNSUPPORTED",
                                      "System permission settings exist only on macOS.", 400));
    // An unknown kind is refused as a bad argument that names it; a known kind gets as far as the
    // platform check.
    o = call_command(fx.core, "computer_open_permission", {{"kind", "camera"}});
    EXPECT_EQ(o.value, app_error_json("VALIDATION_ERROR", "Unknown permission camera", 400));
}

TEST_F(ComputerCommands, ToolsStatusAsksTheBackend) {
    auto o = call_command(fx.core, "tools_status", json::object());
    ASSERT_TRUE(o.ok) << o.text;
    // Compared in the raw text and not as JSON, so the order of the keys is checked too. No
    // backend is installed yet, hence all false.
    EXPECT_NE(o.text.find(R"("computer":{"supported":false,"screenRecording":false,)"
                          R"("accessibility":false,"inputMonitoring":false})"),
              std::string::npos)
        << o.text;
    Backend b;
    // One false among true values, so two swapped fields would be noticed.
    b.access_status = [] { return AccessStatus{true, true, false, true}; };
    install_backend(std::move(b));
    o = call_command(fx.core, "tools_status", json::object());
    EXPECT_EQ(o.value["computer"]["accessibility"], false);
    EXPECT_EQ(o.value["computer"]["inputMonitoring"], true);
}

}  // namespace
}  // namespace vantrel::computer
