// DevTools commands, page scripts and the launch against the real Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/devtools_launch.hpp"
#include "browser/devtools_scripts.hpp"
#include "browser/devtools_session.hpp"
#include "browser/pages.hpp"
#include "core/settings.hpp"
#include "tools/shell/proc_check.hpp"
#include "util/random.hpp"

namespace vantrel::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives a real Chromium over DevTools and checks commands, page scripts and launches by what
// comes back. The fixture's tests share one browser, one stub server and one data directory, made
// before the first test and removed after the last, so the open page, enabled domains and timeouts
// carry over and a test has to undo what it changes. A test usually loads a page with open, then
// reads it through snapshot or eval, which turn failures into text the expectations can compare.
// The DevToolsLaunch tests further down run without the shared browser and start, or fail to
// start, their own.
class DevTools : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        data_ = new fs::path(fs::temp_directory_path() / ("vantrel-devtools-" + util::uuid_v4()));
        server_ = new peers::StubModelServer();
        // The pages are in place before the browser starts. If the launch then fails, the ASSERT
        // leaves browser_ null, and SetUp skips on that.
        test_pages::serve_pages(*server_);
        auto launched = launch_browser(*data_, core::ToolsConfig{});
        ASSERT_TRUE(launched) << launched.error();
        // Ownership passes to the raw static pointer here, and TearDownTestSuite gives it back
        // with delete.
        browser_ = launched->release();
    }
    static void TearDownTestSuite() {
        // The browser goes before the directory, because its profile lives under data_. After a
        // failed launch the pointer is null and the delete does nothing.
        delete browser_;
        delete server_;
        fs::remove_all(*data_);
        delete data_;
    }
    void SetUp() override {
        if (!browser_) GTEST_SKIP() << "no browser";
    }

    // The ASSERT leaves only this helper, so a test goes on after a failed navigation. The result
    // of the wait is dropped as well: a page not ready within 10 s shows up in the expectations
    // that follow.
    static void open(const std::string& path) {
        auto nav = cdp_call(*browser_, "Page.navigate", {{"url", server_->base_url() + path}});
        ASSERT_TRUE(nav) << nav.error();
        wait_page_ready(*browser_, 10s);
    }
    // The two prefixes keep failures apart: "evaluate failed: " when the command or the script
    // itself failed, "error: " when the script ran but its result held no page text, as with a
    // selector that matches nothing.
    static std::string snapshot(const std::optional<std::string>& selector = std::nullopt,
                                std::size_t budget = 6000) {
        auto v = cdp_evaluate(*browser_, snapshot_script(selector, budget));
        if (!v) return "evaluate failed: " + v.error();
        auto text = page_snapshot_text(*v);
        return text ? *text : "error: " + text.error();
    }
    // A failure comes back as a JSON string, so a comparison with the expected value fails and
    // prints the reason.
    static json eval(const std::string& script) {
        auto v = cdp_evaluate(*browser_, script);
        return v ? *v : json("failed: " + v.error());
    }

    static fs::path* data_;
    static peers::StubModelServer* server_;
    static Browser* browser_;
};
fs::path* DevTools::data_ = nullptr;
peers::StubModelServer* DevTools::server_ = nullptr;
Browser* DevTools::browser_ = nullptr;

TEST_F(DevTools, CommandsAndTheirFailures) {
    // The id is read first because earlier tests used the same counter. Two calls must move it by
    // exactly two, one id per command.
    const auto first = browser_->next_id.load();
    EXPECT_TRUE(cdp_call(*browser_, "Runtime.enable", json::object()));
    EXPECT_TRUE(cdp_call(*browser_, "Page.enable", json::object()));
    EXPECT_EQ(browser_->next_id.load(), first + 2);
    // With both domains on, every navigation sends events ahead of the replies.
    open("/about");
    EXPECT_EQ(eval("document.title"), "About");
    // JavaScript's undefined has no JSON form and arrives as null.
    EXPECT_EQ(eval("undefined"), nullptr);
    // The promise is awaited and its value returned: 41 goes in, 42 comes out, not a promise
    // object.
    EXPECT_EQ(eval("Promise.resolve(41).then(x => x + 1)"), 42);

    auto unknown = cdp_call(*browser_, "Nope.nothing", json::object());
    ASSERT_FALSE(unknown);
    // The method name stands before the browser's own message, so an error tells which command
    // failed.
    EXPECT_TRUE(unknown.error().starts_with("Nope.nothing: ")) << unknown.error();
    // The doubled backslash reaches JavaScript as an escape, so the message really has two lines
    // there. Just the first is kept.
    auto thrown = cdp_evaluate(*browser_, "throw new Error('first line\\nsecond line')");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "Error: first line");
    // A thrown value that is no Error object has no message, so its own text is the error.
    EXPECT_EQ(cdp_evaluate(*browser_, "throw 7").error(), "7");
    // Both domains go off again, since the browser is shared and their events would otherwise
    // reach the later tests.
    EXPECT_TRUE(cdp_call(*browser_, "Page.disable", json::object()));
    EXPECT_TRUE(cdp_call(*browser_, "Runtime.disable", json::object()));
}

TEST_F(DevTools, SnapshotListsEightyElements) {
    open("/links");
    const std::string text = snapshot();
    // The page says "/l1", and the snapshot shows the full address it resolves to.
    EXPECT_NE(text.find("[1] link \"link 1\" -> " + server_->base_url() + "/l1"),
              std::string::npos);
    EXPECT_NE(text.find("[80] link \"link 80\""), std::string::npos);
    // The page holds 200 links, so number 81 exists and is left out by the limit.
    EXPECT_EQ(text.find("[81]"), std::string::npos);
    // The attribute marks the numbered elements in the page itself, which is how a later script
    // can find one by its ref. It has to match the listing: 80 lines, 80 marks.
    EXPECT_EQ(eval("document.querySelectorAll('[data-zqv-ref]').length"), 80);
    EXPECT_TRUE(text.starts_with("Title: Links\nURL: " + server_->base_url() + "/links\n\n"));

    open("/long");
    // The page has 3000 letters and the budget is 500, so the text stops after 500 and a note
    // tells the reader how to get at the rest.
    const std::string cut = snapshot(std::nullopt, 500);
    EXPECT_NE(
        cut.find(std::string(500, 'w') +
                 "\n… (text truncated; use browser_read with a selector for a part of the page)"),
        std::string::npos);
}

TEST_F(DevTools, SnapshotKeepsSecretsOut) {
    open("/form");
    const std::string text = snapshot();
    EXPECT_NE(text.find("input:password \"(password field)\""), std::string::npos) << text;
    // The page's own text only: the URL line holds the server's port, whose digits may hold
    // the card's security code.
    ASSERT_NE(text.find("\n\n"), std::string::npos) << text;
    // The blank line ends the title and URL header, and the search for secrets starts there.
    const std::string page = text.substr(text.find("\n\n"));
    for (const char* secret : {"hunter2", "4111111111111111", "987"})
        EXPECT_EQ(page.find(secret), std::string::npos) << secret << " in\n" << text;
    // The card field is still listed, under its name, so it can be targeted without its value
    // being shown.
    EXPECT_NE(text.find("input \"cardnumber\""), std::string::npos) << text;
    EXPECT_NE(text.find("div \"edit me\""), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden link"), std::string::npos);

    // A valid selector without a match is an answer of the script; the malformed one below makes
    // the browser throw, so it carries the other prefix.
    EXPECT_EQ(snapshot("#nope"), "error: No element matches #nope");
    EXPECT_TRUE(snapshot("a[").starts_with("evaluate failed: SyntaxError: Failed to execute"))
        << snapshot("a[");
    // With a selector the text is that of the one element, directly after the header.
    EXPECT_TRUE(snapshot("#send").find("\n\nSend\n") != std::string::npos);

    open("/emoji");
    // The label is 79 letters and an emoji of two code units, 81 in all. A cut at 80 would keep
    // half of the emoji, so the label ends after the 79 letters.
    EXPECT_NE(snapshot().find("[1] button \"" + std::string(79, 'a') + "\""), std::string::npos)
        << snapshot();
}

TEST_F(DevTools, FindsTargetsByRefSelectorAndText) {
    open("/form");
    (void)snapshot();
    // Gives the label, or else the error the script returned, or else the failed command's error,
    // so each outcome can be compared as one string.
    auto label_of = [](const json& args) {
        auto v = cdp_evaluate(*browser_, inspect_target_script(args));
        return v ? v->value("label", v->value("error", std::string("?"))) : v.error();
    };
    // The snapshot above has to come first, because it gives out the refs. In page order the form
    // has four inputs and then the button, so ref 5 is Send.
    const std::string fifth = label_of({{"ref", 5}});
    EXPECT_EQ(fifth, "Send");
    // The bracketed form, as the snapshot prints it, works like the bare number.
    EXPECT_EQ(label_of({{"ref", "[5]"}}), fifth);
    EXPECT_EQ(label_of({{"selector", "#about"}}), "About");
    // The first candidate that contains the text wins over a later exact one.
    EXPECT_EQ(label_of({{"text_match", " SIGN "}}), "Sign in");
    EXPECT_EQ(label_of({{"ref", 999}}), kElementNotFound);

    auto info = cdp_evaluate(*browser_, inspect_target_script({{"selector", "#card"}}));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["secret"], true);
    EXPECT_EQ((*info)["editable"], true);
    EXPECT_EQ((*info)["label"], "");  // the number is not shown
    // This input has neither a type nor an autocomplete hint, so it can be told as secret by its
    // id and name alone.
    EXPECT_EQ((*cdp_evaluate(*browser_, inspect_target_script({{"selector", "#cvc"}})))["secret"],
              true);
    auto send = *cdp_evaluate(*browser_, inspect_target_script({{"selector", "#send"}}));
    // A button inside a form submits it unless its type says otherwise, and #send has no type.
    EXPECT_EQ(send["submit"], true);
    EXPECT_EQ(send["editable"], false);

    auto focused = cdp_evaluate(*browser_, focus_script({{"selector", "#ce"}}, true));
    ASSERT_TRUE(focused);
    EXPECT_EQ((*focused)["ok"], true);
    // After the focus the selection covers the old text, so typing would replace it.
    EXPECT_EQ(eval("String(getSelection())"), "edit me");
}

TEST_F(DevTools, ADialogLeavesEvaluateUnanswered) {
    open("/about");
    ASSERT_TRUE(cdp_call(*browser_, "Page.enable", json::object()));  // to dismiss it afterwards
    // An open alert holds up the page's script, so the reply cannot come before the dialog is
    // closed. One second keeps the test short.
    browser_->reply_timeout = 1s;
    auto blocked = cdp_evaluate(*browser_, "alert('hi')");
    // Set back before the first ASSERT that could leave the test, because the later tests use the
    // same browser.
    browser_->reply_timeout = 30s;
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "The browser did not answer Runtime.evaluate in time");
    auto r = cdp_call(*browser_, "Page.handleJavaScriptDialog", {{"accept", true}});
    EXPECT_TRUE(r) << r.error();
    // The session still works after a command that timed out, and the late reply to the alert is
    // not taken for this answer.
    EXPECT_EQ(eval("1 + 1"), 2);
    EXPECT_TRUE(cdp_call(*browser_, "Page.disable", json::object()));
}

TEST_F(DevTools, ASecondBrowserOnTheProfileExits) {
    // Same data directory as the running browser, hence the same profile.
    auto second = launch_browser(*data_, core::ToolsConfig{});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "The browser closed right after starting (exit code: 21). If this profile is in "
              "use by another window, close it, or try again.");
    // The profile may be entered by its owner alone, mode 0700.
    EXPECT_EQ(fs::status(*data_ / "browser-profile").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST(DevToolsLaunch, NoBrowser) {
    core::ToolsConfig tools;
    // A configured path that does not exist is an error. The search does not go on to an installed
    // browser, though the other tests need one.
    tools.browser_path = "/nonexistent/chrome";
    auto none = launch_browser(fs::temp_directory_path(), tools);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoBrowserFound);
}

// A browser that a run which crashed left on the profile (no child this run holds) is ended,
// with its own processes, before the launch, which then opens the profile.
TEST(DevToolsLaunch, ABrowserLeftOnTheProfileIsEndedFirst) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-stale-" + util::uuid_v4());
    const fs::path profile = dir / "browser-profile";
    fs::create_directories(profile);
    // Removes the directory even when an ASSERT leaves the test early. It is declared before the
    // processes, so it is destroyed after them.
    struct Remove {
        fs::path dir;
        ~Remove() { fs::remove_all(dir); }
    } remove{dir};
    auto exe = find_browser_exe(std::nullopt);
    ASSERT_TRUE(exe) << "no Chromium";
    std::vector<std::string> argv = {
        exe->string(),    "--user-data-dir=" + profile.string(), "--headless=new",
        "--no-first-run", "--remote-debugging-port=0",           "about:blank"};
    if (const char* v = std::getenv(kNoSandboxVariable); v && std::string_view(v) == "1")
        argv.push_back("--no-sandbox");
    auto stale = platform::Process::spawn(
        {.argv = argv, .stdout_io = platform::Io::null, .stderr_io = platform::Io::null});
    ASSERT_TRUE(stale) << stale.error().message;
    // Let go of, so that this process no longer holds it as its child, like a browser left by a
    // crashed run.
    stale->detach();
    // It holds the profile once its lock names it.
    pid_t holder = 0;
    ASSERT_TRUE(vantrel::testing::eventually([&] {
        std::error_code ec;
        // The lock is a symbolic link whose target ends in the process id. The id is taken after
        // the last dash, since a host name may hold dashes too: "my-host-4321" gives 4321.
        const std::string lock = fs::read_symlink(profile / "SingletonLock", ec).string();
        if (!ec && lock.rfind('-') != std::string::npos)
            holder = std::atoi(lock.c_str() + lock.rfind('-') + 1);
        return holder > 0 && vantrel::testing::process_alive(holder);
    })) << "the browser did not lock its profile";

    auto launched = launch_browser(dir, core::ToolsConfig{});
    ASSERT_TRUE(launched) << launched.error();
    // Checked once without waiting: the old browser has to be gone by the time the launch returns.
    EXPECT_FALSE(vantrel::testing::process_alive(holder)) << "the old browser still runs";
    EXPECT_TRUE(cdp_call(**launched, "Page.navigate", {{"url", "about:blank"}}));
    end_browser(*launched);
}

// A browser that never opens its debugging port: Stop ends the launch's wait at once, and the
// half-started program with it.
TEST(DevToolsLaunch, StopEndsTheWaitForThePort) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-launch-" + util::uuid_v4());
    fs::create_directories(dir);
    const fs::path fake = dir / "chromium";
    const fs::path pid_file = dir / "pid";
    // The shell writes its own process id, and exec keeps that id for sleep, so the file names the
    // very process that must be ended.
    std::ofstream(fake) << "#!/bin/sh\necho $$ > " << pid_file.string() << "\nexec sleep 600\n";
    fs::permissions(fake, fs::perms::owner_all);
    core::ToolsConfig tools;
    tools.browser_path = fake.string();
    rt::CancelToken stop;
    std::thread presser([&] {
        // The redirection creates the file before echo fills it, so an empty file is not enough.
        // Stop thus falls after the program has started.
        while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0)
            std::this_thread::sleep_for(10ms);
        stop.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    auto launched = launch_browser(dir, tools, stop);
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT, because destroying a thread that is still joinable ends the
    // whole test program.
    presser.join();
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), kBrowserStopped);
    EXPECT_LT(took, 10s);  // the port wait alone is 15 s
    int pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Signal 0 only asks whether the process exists. One that has ended but was not reaped still
    // counts, so this waits for the reaping too.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(pid, 0), 0) << "the half-started browser was left running";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel::browser
