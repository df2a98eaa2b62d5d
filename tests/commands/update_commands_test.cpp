/*
 * Calls the update commands through the dispatcher without a core, so what they need must come
 * from the managed updater state. The test starts with no state, which answers INTERNAL, then
 * installs one and runs the three commands without and with a key. That state is shared, so the
 * test clears it again at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "updater/state.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;

TEST(UpdateCommands, AnswerThroughTheManagedState) {
    updater::manage_updater_state(nullptr);
    auto r = testing_support::call_command(nullptr, "update_check", json::object());
    ASSERT_TRUE(r.answered);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "INTERNAL");

    auto state = std::make_shared<updater::UpdaterState>();
    state->config.current_version = "1.0.15";
    state->config.manifest_url = "file:///etc/hostname";
    updater::manage_updater_state(state);
    // Without a release key every command answers that updates are off; with one, the
    // address outside the rule fails the check.
    for (bool keyed : {false, true}) {
        // Changes the config in place: the commands see it because the managed pointer and this
        // one share the same state.
        if (keyed) state->config.public_key.assign(32, 0);
        for (const char* name : {"update_check", "update_download", "update_install"}) {
            r = testing_support::call_command(nullptr, name, json::object());
            ASSERT_TRUE(r.answered) << name;
            EXPECT_FALSE(r.ok) << name;
            if (std::string_view(name) == "update_install") {
                EXPECT_EQ(r.value["message"], "The application is not ready");  // no window shell
            } else {
                EXPECT_EQ(r.value["code"], keyed ? "UPDATE_CHECK_FAILED" : "UPDATES_OFF") << name;
                EXPECT_EQ(r.value["status"], keyed ? 502 : 501) << name;
            }
        }
    }
    // Refused downloads must not leave the state marked as busy.
    EXPECT_FALSE(state->downloading);
    updater::manage_updater_state(nullptr);
}

}  // namespace
}  // namespace vantrel::commands
