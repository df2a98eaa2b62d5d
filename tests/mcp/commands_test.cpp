// The MCP server commands through the dispatcher: the entry check, limits, renames moving
// the token, deleting, the test command and the argument splitter.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "commands/mcp_commands.hpp"
#include "commands/settings_commands.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "net/http_server.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;
using testing_support::Outcome;

// Runs the MCP commands by name through the dispatcher, as a caller would, with secrets held in
// memory. A test saves an entry, then checks what the command answered, what config_get returns
// and which tokens the store holds. The settings commands are bound beside the MCP ones because
// the saved list is read back through config_get. call() does the dispatching, and save() and
// servers() are built on it.
class McpCommands : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    // Keeping the pointer lets tests look at stored tokens directly, without asking a command.
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();

    void SetUp() override {
        bind_settings_commands();
        bind_mcp_commands();
    }
    Outcome call(std::string_view name, const json& args) {
        Outcome r = testing_support::call_command(fx.core, name, args);
        // A missing answer is recorded as a failure, but the test goes on with the Outcome as it
        // is.
        if (!r.answered) ADD_FAILURE() << name << " never answered";
        return r;
    }
    // A null original means the entry is not a rename, and a null token leaves a stored token
    // alone. That differs from a blank token, which removes it.
    Outcome save(const json& server, json original = nullptr, json token = nullptr) {
        return call("mcp_server_save", {{"server", server}, {"original", original}, {"token", token}});
    }
    json servers() { return call("config_get", json::object()).value["mcpServers"]; }
};

TEST_F(McpCommands, SaveChecksAndCleansTheEntry) {
    // The name is trimmed and lower-cased and the address trimmed. Fields left out are filled in,
    // so the stored entry has its full shape.
    auto r = save({{"name", " My-Tools "}, {"kind", "http"}, {"url", "  https://example.com/mcp "}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["mcpServers"][0],
              json({{"name", "my-tools"}, {"kind", "http"}, {"url", "https://example.com/mcp"},
                    {"command", nullptr}, {"args", json::array()}, {"enabled", true}}));

    const std::string name_message = core::kMcpNameMessage;
    // "agent" is refused in any case, as are 33 characters, a leading hyphen and an underscore. An
    // entry without a kind is checked as http, so its address decides. The kind itself is
    // case-sensitive.
    struct Case {
        json server;
        std::string message;
    } refused[] = {
        {{{"name", "agent"}, {"url", "https://a.b"}}, name_message},
        {{{"name", "Agent"}, {"url", "https://a.b"}}, name_message},
        {{{"name", std::string(33, 'a')}, {"url", "https://a.b"}}, name_message},
        {{{"name", "-x"}, {"url", "https://a.b"}}, name_message},
        {{{"name", "a_b"}, {"url", "https://a.b"}}, name_message},
        {{{"name", "ok"}, {"kind", "HTTP"}, {"url", "https://a.b"}}, core::kMcpKindMessage},
        {{{"name", "ok"}, {"kind", "stdio"}}, core::kMcpCommandMessage},
        {{{"name", "ok"}, {"url", "ftp://a.b"}}, core::kMcpUrlMessage},
    };
    for (const auto& c : refused) {
        auto out = save(c.server);
        EXPECT_FALSE(out.ok) << c.server;
        EXPECT_EQ(out.value["code"], "VALIDATION_ERROR") << c.server;
        EXPECT_EQ(out.value["message"], c.message) << c.server;
    }
    // Only the first entry is there: a refused save leaves nothing behind.
    EXPECT_EQ(servers().size(), 1u);
}

TEST_F(McpCommands, LimitDuplicatesAndTokens) {
    // s0 to s19 fill the list, so the next new name is the twenty-first.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(save({{"name", "s" + std::to_string(i)}, {"url", "https://a.b"}}).ok);
    auto over = save({{"name", "s20"}, {"url", "https://a.b"}});
    EXPECT_EQ(over.value["message"], kMcpTooMany);
    EXPECT_TRUE(save({{"name", "s3"}, {"url", "https://c.d"}}).ok);  // replacing is no new entry

    // The original equals the name, so this edits the entry in place. The token is trimmed before
    // it is stored.
    ASSERT_TRUE(save({{"name", "s1"}, {"url", "https://a.b"}}, "s1", " secret ").ok);
    EXPECT_EQ(secrets->peek("mcp-token:s1"), "secret");
    EXPECT_EQ(call("mcp_server_has_token", {{"name", "s1"}}).value, true);
    // A name that can't exist answers false rather than an error.
    EXPECT_EQ(call("mcp_server_has_token", {{"name", "s 1"}}).value, false);

    // Renaming s1 to the taken name s2 must fail before the token moves, which the next check on
    // s1 confirms.
    auto dup = save({{"name", "s2"}, {"url", "https://a.b"}}, "s1");
    EXPECT_EQ(dup.value["message"], kMcpDuplicateName);
    EXPECT_EQ(secrets->peek("mcp-token:s1"), "secret");

    // A rename moves the token once the record is saved.
    auto renamed = save({{"name", "fresh"}, {"url", "https://a.b"}}, "s1");
    ASSERT_TRUE(renamed.ok) << renamed.text;
    // The renamed entry keeps its place in the list, index 1.
    EXPECT_EQ(renamed.value["mcpServers"][1]["name"], "fresh");
    EXPECT_FALSE(secrets->peek("mcp-token:s1"));
    EXPECT_EQ(secrets->peek("mcp-token:fresh"), "secret");

    // A token of spaces is empty once trimmed, and that deletes the stored one.
    ASSERT_TRUE(save({{"name", "fresh"}, {"url", "https://a.b"}}, "fresh", "   ").ok);
    EXPECT_FALSE(secrets->peek("mcp-token:fresh"));

    auto deleted = call("mcp_server_delete", {{"name", "s0"}});
    ASSERT_TRUE(deleted.ok);
    // 20 entries less s0; the replacement and the rename added none.
    EXPECT_EQ(deleted.value["mcpServers"].size(), 19u);
    // Deleting an unknown name succeeds, so a repeated delete does no harm.
    EXPECT_TRUE(call("mcp_server_delete", {{"name", "nothing"}}).ok);
}

TEST_F(McpCommands, TestCommand) {
    auto missing = call("mcp_server_test", {{"name", "nope"}});
    EXPECT_EQ(missing.value, testing_support::app_error_json("NOT_FOUND", "Server not found", 404));

    // The entry is disabled, yet the test command still starts it and lists its tools.
    ASSERT_TRUE(save({{"name", "fx"}, {"kind", "stdio"}, {"command", MCP_STDIO_FIXTURE}, {"enabled", false}}).ok);
    auto ok = call("mcp_server_test", {{"name", "fx"}});
    ASSERT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.value, json({"echo", "slow", "quit"}));

    // Saving doesn't check that the program exists; that shows only when the server is started.
    ASSERT_TRUE(save({{"name", "gone"}, {"kind", "stdio"}, {"command", "/nonexistent/x"}}).ok);
    EXPECT_EQ(call("mcp_server_test", {{"name", "gone"}}).value,
              testing_support::app_error_json(
                  "MCP_SERVER_FAILED", "Could not start /nonexistent/x: No such file or directory", 502));
}

TEST_F(McpCommands, TestSendsTheSavedToken) {
    net::HttpServer server;
    server.route("POST", "/mcp", [](const net::HttpRequest& r) {
        // Without the right token the very first request fails, so the command reports the
        // client's "UNAUTHORIZED" wrapped in a 502.
        if (r.header("authorization").value_or("") != "Bearer good") return net::HttpResponse::empty(401);
        const json body = json::parse(r.body);
        // A message without an id is a notification and gets no JSON answer.
        if (!body.contains("id")) return net::HttpResponse::empty(202);
        if (body["method"] == "tools/list")
            return net::HttpResponse::json(200, R"({"id":1,"result":{"tools":[{"name":"only"}]}})");
        // This also answers "initialize". The result names no protocol version, so the client
        // stays with the one it asked for.
        return net::HttpResponse::json(200, R"({"id":1,"result":{}})");
    });
    const auto port = server.start();
    ASSERT_TRUE(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/mcp";
    ASSERT_TRUE(save({{"name", "web"}, {"url", url}}).ok);
    EXPECT_EQ(call("mcp_server_test", {{"name", "web"}}).value,
              testing_support::app_error_json("MCP_SERVER_FAILED", "UNAUTHORIZED", 502));
    // Only the token changes here, so the different outcome below shows that the command reads it
    // from the store.
    ASSERT_TRUE(save({{"name", "web"}, {"url", url}}, "web", "good").ok);
    EXPECT_EQ(call("mcp_server_test", {{"name", "web"}}).value, json({"only"}));
}

// A credential store whose writes wait until the test lets them go, as a keyring does while
// its unlock prompt is open.
class HeldSecretStore : public core::MemorySecretBackend {
  public:
    // Reports that a write has begun, then blocks until release(). The real write comes after the
    // lock is given up, and once released, later writes pass straight through.
    Status write(std::string_view name, std::string_view value) override {
        {
            std::unique_lock lock(mu_);
            writing_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
        }
        return MemorySecretBackend::write(name, value);
    }
    // The flag is checked as well as the signal, so this returns even if the write began before
    // the call.
    void wait_for_a_writer() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return writing_; });
    }
    void release() {
        {
            // Setting the flag under the lock keeps a writer from missing the signal between its
            // check and its sleep.
            std::lock_guard lock(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool writing_ = false;   // guarded by mu_
    bool released_ = false;  // guarded by mu_
};

TEST_F(McpCommands, OtherSettingsSavesGoOnWhileTheTokenWaitsForTheStore) {
    auto held = std::make_shared<HeldSecretStore>();
    // This replaces the fixture's store, so the token has to be looked up in held, not in secrets.
    core::set_secret_backend(held);
    Outcome saved;
    // The save blocks inside the token write, so it needs its own thread. The main thread reads
    // saved only after the join.
    std::thread saver([&] {
        saved = save({{"name", "slow"}, {"url", "https://a.b"}}, nullptr, "t");
    });
    // Without this wait, config_set could finish before the token write had even begun, and the
    // test would prove nothing.
    held->wait_for_a_writer();

    // Reading the settings must not block either. The copy is taken in the middle of the save and
    // sent back with one field changed.
    json config = call("config_get", json::object()).value;
    config["closeToTray"] = false;
    // Run on another thread so that a blocked config_set shows up as a timeout instead of hanging
    // the test.
    auto other = std::async(std::launch::async, [&] {
        return testing_support::call_command(fx.core, "config_set", {{"config", config}});
    });
    const bool went_on = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The release and the join have to come before the assertion, which leaves the function on
    // failure. Destroying a thread that is still joinable would end the whole program.
    held->release();
    saver.join();
    ASSERT_TRUE(went_on) << "config_set waited for the credential store";
    EXPECT_TRUE(other.get().ok);
    ASSERT_TRUE(saved.ok) << saved.text;
    // Neither save lost the other's change.
    json now = call("config_get", json::object()).value;
    EXPECT_EQ(now["closeToTray"], false);
    ASSERT_EQ(now["mcpServers"].size(), 1u);
    EXPECT_EQ(now["mcpServers"][0]["name"], "slow");
    EXPECT_EQ(held->peek("mcp-token:slow"), "t");
}

TEST(McpSplitArgs, Cases) {
    // Quotes group text and are removed, "" gives an empty argument, and quotes inside a word
    // don't split it. An open quote runs to the end. Backslashes are ordinary characters, so
    // Windows paths survive, and the wide space U+3000 separates as a normal one does.
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"  -y   pkg ", {"-y", "pkg"}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"C:/My Notes\"", {"C:/My Notes"}},
        {"ab\"c d\"e", {"abc de"}},
        {"\"open", {"open"}},
        {"C:\\Users\\me\\x", {"C:\\Users\\me\\x"}},
        {"a\u3000b", {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_split_args(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace vantrel::commands
