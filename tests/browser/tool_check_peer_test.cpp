// The tools page's browser parts (tools_status, tool_test "browser") through the dispatcher.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/database.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "platform/process.hpp"
#include "tools/shell/proc_check.hpp"
#include "util/random.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::app_error_json;
using testing_support::call_command;

// Sends the tools page's commands through the dispatcher and compares the replies, then looks for
// browser processes left behind. Each test gets a core of its own, with a database and a secret
// store in memory and a fresh data directory. A test may first store a browser path in the
// settings, and the commands then read it from the core. The checks of a real start need Chromium
// installed, and they wait for its helpers to end.
class BrowserCheck : public ::testing::Test {
  protected:
    BrowserCheck() : dir_(fs::temp_directory_path() / ("vantrel-check-" + util::uuid_v4())) {
        fs::create_directories(dir_);
        secrets_ = core::use_memory_secret_store();
        core::CoreParts parts;
        parts.db = std::move(*core::open_database(":memory:"));
        parts.data_dir = dir_;
        core_ = core::make_core(std::move(parts));
    }
    ~BrowserCheck() override {
        // The core goes first, since it was given the directory that is removed next.
        core_.reset();
        fs::remove_all(dir_);
    }
    void set_browser_path(const json& path) {
        // Starts from the complete default settings and changes one key, so the parser gets a
        // whole document and nothing else differs.
        json cfg = core::app_config_to_json(core::default_settings());
        cfg["tools"]["browserPath"] = path;
        ASSERT_TRUE(core::save_settings(*core_, *core::AppConfig::from_json(cfg)));
    }
    // Browser processes left running under this test process (which, as the application
    // does, takes in what its children leave behind).
    static int browsers_left() {
        int n = 0;
        // All levels below this process are searched, not just its direct children, because a
        // browser starts helpers of its own.
        for (pid_t pid : platform::descendants_of(::getpid())) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            // The part "chrom" matches both chromium and chrome. A process that ended after the
            // listing leaves the name empty, and one that is no longer alive is not counted
            // either.
            if (name.find("chrom") != std::string::npos && vantrel::testing::process_alive(pid))
                ++n;
        }
        return n;
    }
    // The browser's own helpers end by themselves once it has ended.
    static bool no_browser_left() {
        // Polls for up to 5 s, as the helpers may outlive the browser for a moment.
        return vantrel::testing::eventually([] { return browsers_left() == 0; },
                                            std::chrono::seconds(5));
    }

    fs::path dir_;
    std::shared_ptr<core::MemorySecretBackend> secrets_;
    core::CoreRef core_;
};

TEST_F(BrowserCheck, FindsAndChecksChromium) {
    auto status = call_command(core_, "tools_status", json::object());
    ASSERT_TRUE(status.ok) << status.text;
    // No path is configured here, so this is what the search finds on the test machine.
    EXPECT_EQ(status.value["browserPath"], "/usr/bin/chromium");

    // This starts a real browser, hence the long limit.
    auto test = call_command(core_, "tool_test", {{"kind", "browser"}}, std::chrono::seconds(120));
    ASSERT_TRUE(test.ok) << test.text;
    // Compared as raw text, which also fixes the key order and the null for "media".
    EXPECT_EQ(test.text, R"({"message":"/usr/bin/chromium","media":null})");
    EXPECT_TRUE(no_browser_left()) << browsers_left();
}

TEST_F(BrowserCheck, NoBrowserAtTheConfiguredPath) {
    set_browser_path("/nonexistent/chrome");
    auto status = call_command(core_, "tools_status", json::object());
    // Null, though the search would find /usr/bin/chromium: a configured path that is wrong is not
    // replaced by another browser.
    EXPECT_EQ(status.value["browserPath"], nullptr);
    auto test = call_command(core_, "tool_test", {{"kind", "browser"}});
    EXPECT_FALSE(test.ok);
    EXPECT_EQ(test.value, app_error_json("TOOL_TEST_FAILED",
                                         "No Chrome, Edge, Chromium or Brave was found", 400));
}

TEST_F(BrowserCheck, RootWithoutTheSandboxSwitch) {
    if (::getuid() != 0) GTEST_SKIP() << "Chromium refuses to start without a sandbox only as root";
    const std::string saved = std::getenv("VANTREL_BROWSER_NO_SANDBOX") ? "1" : "";
    ::unsetenv("VANTREL_BROWSER_NO_SANDBOX");
    auto test = call_command(core_, "tool_test", {{"kind", "browser"}}, std::chrono::seconds(120));
    // Put back before the expectation, so that the later tests can start Chromium as root again.
    if (!saved.empty()) ::setenv("VANTREL_BROWSER_NO_SANDBOX", saved.c_str(), 1);
    // The real cause and the way out, not the profile-in-use guess.
    EXPECT_EQ(test.value,
              app_error_json("TOOL_TEST_FAILED",
                             "The browser closed right after starting (exit code: 1). Chromium "
                             "does not run as root with its sandbox on. Run Vantrel as a normal "
                             "user, or set VANTREL_BROWSER_NO_SANDBOX=1 to start the browser "
                             "with --no-sandbox.",
                             400));
    // A start that failed must leave no process behind either.
    EXPECT_TRUE(no_browser_left()) << browsers_left();
}

}  // namespace
}  // namespace vantrel
