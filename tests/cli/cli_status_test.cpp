// Detection of the coding CLIs and their accounts behind engines_status, against fake CLIs
// that print what the real ones print.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_fakes.hpp"
#include "cli/status.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "run/engine_readiness.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Checks how the output of the coding CLIs becomes an installed, version and sign-in report. The
// first two tests hand raw text to the parsers; the fixture's tests write shell scripts that act
// as the CLIs, point the settings at them and compare the JSON built from engines_status. The fake
// claude and codex append their arguments to a log, so a test can also tell which commands were
// run and in which home. The status probe has to be installed before a status is read and is taken
// out again after each test.
TEST(CliStatusRead, LoginOutputOfEachCli) {
    struct Case {
        const char* cli;
        std::string text;
        std::optional<bool> want;
    };
    // nullopt means the text does not settle the question, which is kept apart from a plain false.
    // So "loggedIn" as the string "yes" gives nullopt, since only a JSON boolean counts.
    const Case cases[] = {
        {"claude", "{\"loggedIn\": true, \"authMethod\": \"claude.ai\"}\n", true},
        {"claude", "note: {\"loggedIn\": false}\nsigned out\n", false},
        {"claude", "{\"loggedIn\": \"yes\"}\n", std::nullopt},
        {"claude", "{\"loggedIn\": true}\nwarning }\n", std::nullopt},  // '}' on stderr
        {"claude", "[1]\n", std::nullopt},
        {"claude", "not json\n", std::nullopt},
        {"codex", "\nNot Logged In\n", false},
        {"codex", "Logged in using ChatGPT\n", true},
        {"codex", "\nAPI key configured - ***\n", std::nullopt},
        {"opencode", "logged in", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_login_output(c.cli, c.text), c.want) << c.text;
}

TEST(CliStatusRead, FirstVersionLine) {
    // Only the first line counts, and the spaces and the carriage return around it are cut off.
    EXPECT_EQ(first_version_line("  2.1.348 (Claude Code) \r\nbuild 7\n"), "2.1.348 (Claude Code)");
    EXPECT_EQ(first_version_line(" \t \n"), std::nullopt);
    // A lone 0xFF byte is not valid UTF-8 and becomes U+FFFD (EF BF BD); the JSON library by
    // default throws when it writes invalid UTF-8.
    EXPECT_EQ(first_version_line("v\xff\n"), "v\xEF\xBF\xBD");
}

class CliStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        secrets_ = core::use_memory_secret_store();
        install_cli_status_probe();
        const std::string claude_log = fakes_.file("claude.log").string();
        claude_ = fakes_.script("claude", "echo \"$*\" >> \"" + claude_log + "\"\n" + R"SH(
case "$*" in
  --version) echo "2.1.348 (Claude Code)" ;;
  "auth status") echo '{"loggedIn": true, "authMethod": "claude.ai"}' ;;
esac
)SH");
        const std::string codex_log = fakes_.file("codex.log").string();
        // Sign-in depends on CODEX_HOME alone: set, the script reports a login and exits 0; unset
        // or empty, it writes to stderr and exits 1. The leading * in the pattern lets options
        // such as -c come before "login status".
        codex_ = fakes_.script("codex", "echo \"$* CODEX_HOME=$CODEX_HOME\" >> \"" + codex_log + "\"\n" + R"SH(
case "$*" in
  --version) echo "codex-cli 0.177.3" ;;
  *"login status")
    if [ -n "$CODEX_HOME" ]; then echo "Logged in using ChatGPT"; exit 0; fi
    echo "Not logged in" >&2; exit 1 ;;
esac
)SH");
        opencode_ = fakes_.script("opencode", "echo 2.2.5\n");
    }
    // The probe is installed outside the fixture object, so it would otherwise stay in place for
    // later tests in the same process.
    void TearDown() override { model::install_cli_probe(nullptr); }

    void change(const std::function<void(core::AppConfig&)>& fn) {
        auto settings = *core::load_settings(*fx_.core);
        fn(settings);
        ASSERT_TRUE(core::save_settings(*fx_.core, settings).has_value());
    }
    // Goes through the written JSON and back, so the tests see the field names and nulls a reader
    // of that text would get.
    json status() {
        auto st = run::engines_status(*fx_.core);
        EXPECT_TRUE(st.has_value());
        return json::parse(run::write_engines_status(*st));
    }

    testing::CliFakes fakes_;
    test_support::RunFixture fx_;
    std::shared_ptr<core::MemorySecretBackend> secrets_;
    fs::path claude_, codex_, opencode_;
};

TEST_F(CliStatusTest, ReportsEachCliAndEachAccount) {
    change([&](core::AppConfig& c) {
        c.claude_path = claude_.string();
        c.codex_path = codex_.string();
        c.opencode_path = opencode_.string();
        c.cli_accounts.push_back({"work", "codex", "Work", true});
        c.cli_accounts.push_back({"spare", "codex", "Spare", true});
    });
    // "spare" has signed in once: its home exists.
    fs::create_directories(fx_.dir / "cli-accounts" / "codex" / "spare");
    const json s = status();
    EXPECT_EQ(s["claude"], json({{"installed", true},
                                 {"path", claude_.string()},
                                 {"version", "2.1.348 (Claude Code)"},
                                 {"loggedIn", true}}));
    EXPECT_EQ(s["codex"]["version"], "codex-cli 0.177.3");
    EXPECT_EQ(s["codex"]["loggedIn"], false);
    EXPECT_EQ(s["opencode"]["version"], "2.2.5");
    EXPECT_TRUE(s["opencode"]["loggedIn"].is_null());

    std::map<std::string, json> by;
    // The CLI name is part of the key because both claude and codex have an account "default",
    // which would otherwise overwrite each other and spoil the count of four.
    for (const auto& a : s["accounts"]) by[a["cli"].get<std::string>() + ":" + a["id"].get<std::string>()] = a;
    ASSERT_EQ(by.size(), 4u);
    EXPECT_EQ(by["claude:default"]["loggedIn"], true);
    EXPECT_EQ(by["claude:default"]["active"], true);
    EXPECT_EQ(by["codex:default"]["loggedIn"], false);
    EXPECT_EQ(by["codex:default"]["active"], true);
    EXPECT_EQ(by["codex:work"]["loggedIn"], false);  // never signed in: no child started
    EXPECT_EQ(by["codex:work"]["active"], false);
    EXPECT_EQ(by["codex:spare"]["loggedIn"], true);
    EXPECT_TRUE(by["codex:spare"]["limitedUntil"].is_null());

    // The account's check runs in its home with the file store; the CLI's own passes neither.
    const std::string log = fakes_.read("codex.log");
    const std::string spare = (fx_.dir / "cli-accounts" / "codex" / "spare").string();
    EXPECT_NE(log.find("-c cli_auth_credentials_store=\"file\" login status CODEX_HOME=" + spare),
              std::string::npos)
        << log;
    // The leading newline ties the match to the start of a log line and the trailing one to an
    // empty CODEX_HOME, so the line of "spare", which has options before and a path after, cannot
    // match.
    EXPECT_NE(log.find("\nlogin status CODEX_HOME=\n"), std::string::npos) << log;
    // A check of "work" would have logged its home path. The home of "spare" is logged too, so the
    // fixture's folder must not have "work" in its own path.
    EXPECT_EQ(log.find("work"), std::string::npos) << log;
}

TEST_F(CliStatusTest, MissingPathAndFailingVersion) {
    // Prints a plausible version but exits 1: the CLI still counts as installed, while the output
    // of the failed run is not taken as its version.
    auto bad = fakes_.script("codex-bad", "echo 'codex-cli 9'; exit 1\n");
    change([&](core::AppConfig& c) {
        c.claude_path = (fakes_.file("nothing-here")).string();
        c.codex_path = bad.string();
    });
    const json s = status();
    EXPECT_EQ(s["claude"], json({{"installed", false},
                                 {"path", nullptr},
                                 {"version", nullptr},
                                 {"loggedIn", nullptr}}));
    EXPECT_EQ(s["codex"]["installed"], true);
    EXPECT_TRUE(s["codex"]["version"].is_null());
    EXPECT_TRUE(s["codex"]["loggedIn"].is_null());
    // The working fake claude exists but the settings name another path; an empty log shows it was
    // not run instead.
    EXPECT_EQ(fakes_.read("claude.log"), "");
}

}  // namespace
}  // namespace vantrel::cli
