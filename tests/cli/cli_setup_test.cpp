// Installing and signing in to the coding CLIs from the window, through the command channel,
// against fake CLIs and a fake npm: the events as they come, the code handed to the child,
// Cancel ending the whole tree, and the errors of each step.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/cli_fakes.hpp"
#include "cli/setup.hpp"
#include "commands/dispatch.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;
using vantrel::testing::eventually;
namespace fs = std::filesystem;

struct Reply {
    bool ok = false;
    json value;
};

class CliSetupTest : public ::testing::Test {
  protected:
    void SetUp() override { secrets_ = core::use_memory_secret_store(); }

    void change(const std::function<void(core::AppConfig&)>& fn) {
        auto settings = *core::load_settings(*fx_.core);
        fn(settings);
        ASSERT_TRUE(core::save_settings(*fx_.core, settings).has_value());
    }
    std::future<Reply> start(const std::string& command, const json& args) {
        auto p = std::make_shared<std::promise<Reply>>();
        auto f = p->get_future();
        commands::invoke_dispatch(fx_.core, command, args.dump(), [p](bool ok, std::string j) {
            p->set_value({ok, json::parse(j)});
        });
        return f;
    }
    Reply call(const std::string& command, const json& args) {
        auto f = start(command, args);
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " never answered";
            return {};
        }
        return f.get();
    }
    std::vector<json> events() {
        std::vector<json> out;
        for (const auto& [name, payload] : fx_.app->events())
            if (name == "cli-setup") out.push_back(json::parse(payload));
        return out;
    }
    bool saw(const std::string& kind, const std::string& text = "") {
        for (const auto& e : events())
            if (e["kind"] == kind && (text.empty() || e["text"] == text)) return true;
        return false;
    }
    static json err(const std::string& code, const std::string& message, int status) {
        return {{"code", code}, {"details", nullptr}, {"message", message}, {"status", status}};
    }

    testing::CliFakes fakes_;
    test_support::RunFixture fx_;
    std::shared_ptr<core::MemorySecretBackend> secrets_;
};

TEST_F(CliSetupTest, CodexSignInPassesTheLinkAndTheCode) {
    auto codex = fakes_.script("codex", "echo \"$* NI=$CODEX_NON_INTERACTIVE HOME=$CODEX_HOME\" > \"" +
                                            fakes_.file("args").string() + "\"\n" +
                                            "echo 'Open https://auth.example.test/s?x=1. now' >&2\n"
                                            "echo 'then https://auth.example.test/second' >&2\n"
                                            "head -c 4 > \"" + fakes_.file("code").string() + "\"\n");
    change([&](core::AppConfig& c) {
        c.codex_path = codex.string();
        c.cli_accounts.push_back({"work", "codex", "Work", true});
    });
    auto running = start("cli_setup", {{"cli", "codex"}, {"step", "login"}, {"account", nullptr}});
    ASSERT_TRUE(eventually([&] { return saw("line", "then https://auth.example.test/second"); }));
    EXPECT_EQ(call("cli_setup_input", {{"cli", "codex"}, {"text", "  abc  "}}).value, nullptr);
    const Reply done = running.get();
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.value, nullptr);
    EXPECT_EQ(fakes_.read("code"), "abc\n");
    EXPECT_EQ(fakes_.read("args"), "login NI=1 HOME=\n");

    const auto ev = events();
    ASSERT_EQ(ev.size(), 4u);
    // The key order is what the page reads.
    EXPECT_EQ(fx_.app->events().front().second, R"({"cli":"codex","account":"default","step":"login","kind":"url",)"
                            R"("text":"https://auth.example.test/s?x=1"})");
    EXPECT_EQ(ev[1]["kind"], "line");
    EXPECT_EQ(ev[1]["text"], "Open https://auth.example.test/s?x=1. now");
    EXPECT_EQ(ev[2]["kind"], "line");  // a second address on the stream is no second "url"
    EXPECT_EQ(ev[3]["kind"], "done");

    // An account of its own: the file credential store and its home, created.
    const fs::path home = fx_.dir / "cli-accounts" / "codex" / "work";
    auto second = start("cli_setup", {{"cli", "codex"}, {"step", "login"}, {"account", "work"}});
    ASSERT_TRUE(eventually([&] { return events().size() >= 7; }));
    EXPECT_EQ(call("cli_setup_input", {{"cli", "codex"}, {"text", "xyz"}}).value, nullptr);
    EXPECT_TRUE(second.get().ok);
    EXPECT_EQ(fakes_.read("args"),
              "-c cli_auth_credentials_store=\"file\" login NI=1 HOME=" + home.string() + "\n");
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_EQ(events().back()["account"], "work");
}

TEST_F(CliSetupTest, CancelEndsTheWholeTree) {
    auto codex = fakes_.script("codex", "setsid sleep 300 &\necho $! > \"" +
                                            fakes_.file("gpid").string() +
                                            "\"\necho waiting\nexec sleep 300\n");
    change([&](core::AppConfig& c) { c.codex_path = codex.string(); });
    auto running = start("cli_setup", {{"cli", "codex"}, {"step", "login"}});
    ASSERT_TRUE(eventually([&] { return saw("line", "waiting"); }));
    const pid_t grandchild = std::stoi(fakes_.read("gpid"));
    ASSERT_TRUE(vantrel::testing::process_alive(grandchild));

    // One setup per CLI, whatever the step or account.
    EXPECT_EQ(call("cli_setup", {{"cli", "codex"}, {"step", "install"}}).value,
              err("SETUP_RUNNING", "Already in progress.", 409));
    EXPECT_EQ(call("cli_setup_cancel", {{"cli", "codex"}}).value, true);
    const Reply r = running.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, err("SETUP_CANCELLED", "Cancelled.", 499));
    EXPECT_EQ(events().back()["kind"], "failed");
    EXPECT_EQ(events().back()["text"], "Cancelled.");
    EXPECT_TRUE(eventually([&] { return !vantrel::testing::process_alive(grandchild); }));
    EXPECT_EQ(call("cli_setup_cancel", {{"cli", "codex"}}).value, false);
}

TEST_F(CliSetupTest, RefusalsBeforeAnythingStarts) {
    change([&](core::AppConfig& c) { c.claude_path = fakes_.file("no-claude").string(); });
    struct Case {
        const char* command;
        json args;
        json want;
    };
    const Case cases[] = {
        {"cli_setup", {{"cli", "Claude"}, {"step", "Install"}}, err("VALIDATION_ERROR", "Unknown CLI", 400)},
        {"cli_setup", {{"cli", "codex"}, {"step", "signin"}}, err("VALIDATION_ERROR", "Unknown step", 400)},
        {"cli_setup", {{"cli", "codex"}, {"step", "login"}, {"account", "nobody"}},
         err("NOT_FOUND", "Account not found", 404)},
        {"cli_setup", {{"cli", "opencode"}, {"step", "login"}},
         err("SETUP_UNSUPPORTED",
             "Connect model providers in OpenCode itself (`opencode auth login`).", 400)},
        {"cli_setup", {{"cli", "claude"}, {"step", "login"}},
         err("CLAUDE_NOT_INSTALLED", "The CLI is not installed yet.", 424)},
        {"cli_setup_input", {{"cli", "claude-code"}, {"text", ""}}, err("VALIDATION_ERROR", "Unknown CLI", 400)},
        {"cli_setup_input", {{"cli", "claude"}, {"text", "ab\ncd"}}, err("VALIDATION_ERROR", "Invalid code", 400)},
        {"cli_setup_input", {{"cli", "claude"}, {"text", " \t "}}, err("VALIDATION_ERROR", "Invalid code", 400)},
        {"cli_setup_input", {{"cli", "claude"}, {"text", std::string(4097, 'a')}},
         err("VALIDATION_ERROR", "Invalid code", 400)},
        {"cli_setup_input", {{"cli", "claude"}, {"text", std::string(4096, 'a')}},
         err("SETUP_NOT_RUNNING", "Sign-in is not running.", 409)},
        {"cli_setup_input", {{"cli", "opencode"}, {"text", "abc\r\n"}},
         err("SETUP_NOT_RUNNING", "Sign-in is not running.", 409)},
        {"cli_setup_cancel", {{"cli", "CODEX"}}, err("VALIDATION_ERROR", "Unknown CLI", 400)},
    };
    for (const auto& c : cases) {
        const Reply r = call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.args.dump().substr(0, 80);
        EXPECT_EQ(r.value, c.want) << c.command << " " << c.args.dump().substr(0, 80);
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(CliSetupTest, FailedStepSaysWhyInTheCliOwnWords) {
    auto noisy = fakes_.script("claude", "for i in 1 2 3 4 5 6 7 8; do echo \"\033[31mline $i\033[0m  \"; "
                                         "echo; done\nexit 2\n");
    auto silent = fakes_.script("codex", "exit 1\n");
    change([&](core::AppConfig& c) {
        c.claude_path = noisy.string();
        c.codex_path = silent.string();
    });
    EXPECT_EQ(call("cli_setup", {{"cli", "claude"}, {"step", "login"}}).value,
              err("SETUP_FAILED", "line 3\nline 4\nline 5\nline 6\nline 7\nline 8", 502));
    EXPECT_EQ(call("cli_setup", {{"cli", "codex"}, {"step", "login"}}).value,
              err("SETUP_FAILED", "Exited with exit code: 1", 502));
    EXPECT_EQ(events().back(), json({{"cli", "codex"},
                                     {"account", "default"},
                                     {"step", "login"},
                                     {"kind", "failed"},
                                     {"text", "Exited with exit code: 1"}}));
}

TEST_F(CliSetupTest, InstallRunsThePinnedNpmPackage) {
    fakes_.script("npm", "printf '%s\\n' \"$@\" > \"" + fakes_.file("npm-args").string() +
                             "\"\necho 'added 1 package, see https://example.test/x'\n");
    EXPECT_EQ(call("cli_setup", {{"cli", "codex"}, {"step", "install"}}).value, nullptr);
    EXPECT_EQ(fakes_.read("npm-args"), "install\n--global\n--prefix\n" +
                                           (fakes_.home() / ".local").string() +
                                           "\n--no-fund\n--no-audit\n@openai/codex@0.177.3\n");
    for (const auto& e : events()) EXPECT_NE(e["kind"], "url");  // an install has no link
    EXPECT_EQ(events().back()["kind"], "done");

    // Without npm nothing can run.
    testing::ScopedEnv bare("PATH", fakes_.file("empty").string());
    EXPECT_EQ(call("cli_setup", {{"cli", "opencode"}, {"step", "install"}, {"account", "any"}}).value,
              err("SETUP_FAILED", "Could not start: npm was not found", 500));
    EXPECT_EQ(events().back()["account"], "any");
}

TEST_F(CliSetupTest, ACodeTheChildNeverReadsDoesNotHoldTheRegistry) {
    auto claude = fakes_.script("claude", "echo ready\nexec sleep 300\n");
    change([&](core::AppConfig& c) { c.claude_path = claude.string(); });
    auto running = start("cli_setup", {{"cli", "claude"}, {"step", "login"}});
    ASSERT_TRUE(eventually([&] { return saw("line", "ready"); }));
    // The pipe takes about 64 KiB; the write after that waits 5 s at most, then fails.
    const std::string code(4000, 'c');
    Reply r;
    for (int i = 0; i < 40; ++i) {
        r = call("cli_setup_input", {{"cli", "claude"}, {"text", code}});
        if (!r.ok) break;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "SETUP_FAILED");
    EXPECT_EQ(r.value["status"], 500);
    EXPECT_EQ(call("cli_setup_cancel", {{"cli", "claude"}}).value, true);
    EXPECT_EQ(running.get().value["code"], "SETUP_CANCELLED");
}

TEST(CliSetupText, LoginUrl) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Open https://a.test/x?y=1. Then come back", "https://a.test/x?y=1"},
        {"(see https://a.test/p)", "https://a.test/p"},
        {"go to https://a.test/q, or https://b.test;", "https://a.test/q"},
        {"link: \"https://a.test/z\"", "https://a.test/z"},
        {"https://a.test/u;,.", "https://a.test/u"},
        {"only https://", std::nullopt},
        {"plain http://a.test/x", std::nullopt},
        {"https://a.test/v\xC2\xA0next", "https://a.test/v"},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(find_login_url(line), want) << line;
}

}  // namespace
}  // namespace vantrel::cli
