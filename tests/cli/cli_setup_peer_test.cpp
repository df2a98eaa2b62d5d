// The real Claude Code (npm, pinned in tests/peers/cli) behind detection and sign-in: its
// version, `auth status` signed out, with an API key, and in account homes, and a real
// `auth login --claudeai` whose link reaches the window and which Cancel ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "cli/cli_fakes.hpp"
#include "cli/setup.hpp"
#include "cli/status.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "peers/need_file.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

fs::path pinned_claude() {
    const char* bin = std::getenv("CLAUDE_BIN");
    return bin ? bin : "";
}

class ClaudeSetupPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        VANTREL_NEED_FILE(pinned_claude(), vantrel::testing::kInstallPinnedClis);
        secrets_ = core::use_memory_secret_store();
    }
    testing::CliFakes fakes_;  // fresh HOME
    test_support::RunFixture fx_;
    std::shared_ptr<core::MemorySecretBackend> secrets_;
};

TEST_F(ClaudeSetupPeer, DetectionAndSignInState) {
    const model::CliStatus st = cli_version("claude", pinned_claude().string());
    EXPECT_TRUE(st.installed);
    EXPECT_EQ(st.version, "2.1.348 (Claude Code)");
    EXPECT_EQ(st.logged_in, false);  // exit 1 with its JSON

    testing::ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-peer");
    EXPECT_EQ(cli_login_state("claude", pinned_claude(), std::nullopt), true);
    // An account home does not see the key; a helper in its settings signs it in.
    const fs::path plain = fakes_.file("plain");
    const fs::path helper = fakes_.file("helper");
    fs::create_directories(plain);
    fs::create_directories(helper);
    std::ofstream(helper / "settings.json") << R"({"apiKeyHelper": "echo sk-ant-helper"})";
    EXPECT_EQ(cli_login_state("claude", pinned_claude(), plain), false);
    EXPECT_EQ(cli_login_state("claude", pinned_claude(), helper), true);
}

TEST_F(ClaudeSetupPeer, SignInShowsTheLinkAndCancelEndsIt) {
    auto settings = *core::load_settings(*fx_.core);
    settings.claude_path = pinned_claude().string();
    ASSERT_TRUE(core::save_settings(*fx_.core, settings).has_value());
    auto running = std::async(std::launch::async, [&] {
        return run_cli_setup(*fx_.core, "claude", "login", std::nullopt);
    });
    std::string url;
    ASSERT_TRUE(vantrel::testing::eventually(
        [&] {
            for (const auto& [name, payload] : fx_.app->events()) {
                const json e = json::parse(payload);
                if (e["kind"] == "url") url = e["text"];
            }
            return !url.empty();
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(url.starts_with("https://claude.ai/oauth/authorize")) << url;
    EXPECT_EQ(cli_setup_cancel("claude"), true);
    const Status result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "SETUP_CANCELLED");
    EXPECT_EQ(cli_setup_cancel("claude"), false);
}

}  // namespace
}  // namespace vantrel::cli
