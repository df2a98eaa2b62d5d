// engines_status through the command channel: the answer's fixed shape, the providers'
// keys and local-server probes against the stub, and the CLI and account seams.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "model/account_port.hpp"
#include "peers/stub_model_server.hpp"
#include "run/engine_readiness.hpp"

namespace vantrel::run {
namespace {

using peers::StubModelServer;
using ojson = nlohmann::ordered_json;

StubModelServer& stub() {
    static StubModelServer* s = new StubModelServer();  // never stopped: see model_request_test
    return *s;
}

class EnginesStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stub().reset();
        stub().set_fallback("GET /api/tags", StubModelServer::ollama_tags({"qwen3:4b"}));
        secrets_ = core::use_memory_secret_store();
        core::CoreParts parts;
        parts.db = std::move(*core::open_database(":memory:"));
        core_ = core::make_core(std::move(parts));
    }
    void TearDown() override {
        model::install_cli_probe(nullptr);
        model::install_account_port(nullptr);
    }
    void change(const std::function<void(core::AppConfig&)>& fn) {
        auto settings = *core::load_settings(*core_);
        fn(settings);
        ASSERT_TRUE(core::save_settings(*core_, settings).has_value());
    }
    // The answer as the page receives it, members in the order sent.
    ojson invoke() {
        auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto f = p->get_future();
        commands::invoke_dispatch(core_, "engines_status", "{}", [p](bool ok, std::string j) {
            p->set_value({ok, j});
        });
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "engines_status never answered";
            return nullptr;
        }
        auto [ok, text] = f.get();
        EXPECT_TRUE(ok) << text;
        return ojson::parse(text);
    }

    std::shared_ptr<core::MemorySecretBackend> secrets_;
    core::CoreRef core_;
};

TEST_F(EnginesStatusTest, FreshComputerWithOneLocalServerUpAndOneDown) {
    change([](core::AppConfig& c) {
        c.providers["ollama"].base_url = stub().base_url() + "/v1";
        c.providers["lmstudio"].base_url = "http://127.0.0.1:9/v1";  // nothing listens there
        c.claude_path = "/nonexistent/claude";
    });
    const ojson not_found =
        ojson::parse(R"({"installed": false, "path": null, "version": null, "loggedIn": null})");
    const ojson hosted = ojson::parse(R"({"key": false, "reachable": null})");
    ojson providers;
    for (const char* id : {"deepseek", "gemini", "groq"}) providers[id] = hosted;
    providers["lmstudio"] = ojson::parse(R"({"key": false, "reachable": false})");
    providers["mistral"] = hosted;
    providers["ollama"] = ojson::parse(R"({"key": false, "reachable": true})");
    for (const char* id : {"openrouter", "xai", "zai"}) providers[id] = hosted;
    ojson want;
    want["claude"] = not_found;
    want["codex"] = not_found;
    want["opencode"] = not_found;
    want["anthropicKey"] = false;
    want["openaiKey"] = false;
    want["signedIn"] = false;
    want["providers"] = providers;
    want["accounts"] = ojson::parse(
        R"([{"id": "default", "cli": "claude", "loggedIn": null, "limitedUntil": null,
             "skippedUntil": null, "active": false},
            {"id": "default", "cli": "codex", "loggedIn": null, "limitedUntil": null,
             "skippedUntil": null, "active": false}])");
    // Compared as text so that the order of every member counts.
    EXPECT_EQ(invoke().dump(), want.dump());
    EXPECT_EQ(stub().request_count("GET /api/tags"), 1u);

    ASSERT_TRUE(core::set_secret("provider-key:groq", "gsk-test"));
    ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-ant-test"));
    auto after = invoke();
    EXPECT_EQ(after["providers"]["groq"]["key"], true);
    EXPECT_EQ(after["providers"]["deepseek"]["key"], false);
    EXPECT_EQ(after["anthropicKey"], true);
    EXPECT_EQ(after["openaiKey"], false);
}

// Records what the CLI half is asked and answers as a found, signed-in Claude Code would.
class RecordingProbe final : public model::CliProbe {
  public:
    model::CliStatus cli_version(std::string_view cli,
                                 const std::optional<std::string>& configured_path) override {
        std::lock_guard lock(mu);
        paths[std::string(cli)] = configured_path;
        if (cli != "claude") return {};
        return {true, "/opt/claude", "2.1.0 (Claude Code)", true};
    }
    model::CliAccountStatus account_status(core::Core&, const std::vector<core::CliAccount>& all,
                                           const model::CliStatus& claude,
                                           const model::CliStatus& codex,
                                           const core::CliAccount& account) override {
        model::CliAccountStatus s{account.id, account.cli};
        s.logged_in = account.cli == "claude" ? claude.logged_in : codex.logged_in;
        s.active = account.id == "work";
        s.limited_until = static_cast<std::int64_t>(all.size());
        return s;
    }
    std::mutex mu;
    std::map<std::string, std::optional<std::string>> paths;  // guarded by mu
};

class SignedInAsMe final : public model::AccountPort {
  public:
    std::optional<model::AccountUser> current_user(core::Core&) override {
        return model::AccountUser{"u1", "me@example.com"};
    }
};

TEST_F(EnginesStatusTest, CliProbeAndAccountPortAreAskedAndTheirAnswersPassedThrough) {
    auto probe = std::make_shared<RecordingProbe>();
    model::install_cli_probe(probe);
    model::install_account_port(std::make_shared<SignedInAsMe>());
    change([](core::AppConfig& c) {
        c.codex_path = "  ";  // handed over as stored; the probe decides what blank means
        c.cli_accounts = {{"default", "claude", "", true},
                          {"work", "claude", "Work", false},
                          {"default", "codex", "", true}};
    });
    auto got = invoke();
    EXPECT_EQ(
        got["claude"].dump(),
        R"J({"installed":true,"path":"/opt/claude","version":"2.1.0 (Claude Code)","loggedIn":true})J");
    EXPECT_EQ(got["signedIn"], true);
    EXPECT_EQ(probe->paths.at("codex"), std::optional<std::string>("  "));
    EXPECT_EQ(probe->paths.at("claude"), std::nullopt);
    ASSERT_EQ(got["accounts"].size(), 3u);  // disabled entries included, list order kept
    EXPECT_EQ(
        got["accounts"][1].dump(),
        R"J({"id":"work","cli":"claude","loggedIn":true,"limitedUntil":3,"skippedUntil":null,"active":true})J");
    EXPECT_EQ(got["accounts"][2]["loggedIn"], nullptr);
}

}  // namespace
}  // namespace vantrel::run
