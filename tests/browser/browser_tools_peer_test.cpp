// The six built-in browser tools on the real Chromium, with pages served on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/browser_tools.hpp"
#include "browser/devtools_launch.hpp"
#include "browser/devtools_session.hpp"
#include "browser/install.hpp"
#include "browser/pages.hpp"
#include "core/approvals.hpp"
#include "core/events.hpp"
#include "core/run_fixture.hpp"
#include "core/settings.hpp"
#include "model/tool_port.hpp"
#include "tools/executor.hpp"
#include "tools/port.hpp"
#include "util/random.hpp"

namespace vantrel::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the browser tools against a real browser and a local page server, then checks the answer
// text, the questions asked and what the page and server saw. Calls go through the fixture's
// tool(), which builds a new environment each time and hands it to browser_tool. The browser slot
// and the server are shared by the whole suite, while the recorded questions, the prepared answer
// and the approved origins start fresh in each test. The executor test takes the longer road
// through Core's approvals, and the last test checks argument parsing without a browser.
struct Question {
    std::string tool;
    std::string text;
};

// The browser outlives a test, so a page left open is still there for the next one. The first
// three tests check that the slot holds no browser, so they must stay ahead of any test that opens
// a page and leaves it open.
class BrowserTools : public ::testing::Test {
  protected:
    // The server is reachable under two names: tests open pages through base_url(), and the
    // localhost address given to serve_pages is the private target that some pages lead to.
    static void SetUpTestSuite() {
        root_ = new fs::path(fs::temp_directory_path() / ("vantrel-tools-" + util::uuid_v4()));
        server_ = new peers::StubModelServer();
        test_pages::serve_pages(*server_,
                                "http://localhost:" + std::to_string(server_->port()) + "/private");
    }
    // The browser is ended under the slot's lock before the server is deleted, so no page is still
    // talking to it, and the folder goes after that because env.data_dir points into it.
    static void TearDownTestSuite() {
        auto& slot = browser_slot();
        slot.lock.lock();
        end_browser(slot.browser);
        slot.lock.unlock();
        delete server_;
        fs::remove_all(*root_);
        delete root_;
    }

    // A call as a run in `mode` would make it; questions are recorded and answered `approve`.
    BrowserAnswer tool(const std::string& name, const json& args,
                       const std::string& mode = "acceptEdits", bool attended = true) {
        // Nothing in the environment survives the call. What one call leaves for the next is in
        // the browser slot, in conversation_ and in the fixture's fields.
        BrowserEnv env;
        env.data_dir = *root_;
        env.workspace = *root_ / "workspace";
        env.workdir = *root_ / "project";
        env.approvals.attended = attended;
        env.approved = conversation_;  // one conversation per test
        env.approvals.permission_mode = [mode] { return mode; };
        env.approvals.ask_approval = [this, attended](const std::string& t, const std::string& d) {
            // An unattended call gets a plain no that is not recorded, so those tests recognise
            // the refusal by kUnattendedText.
            if (!attended) return false;
            asked_.push_back({t, d});
            return approve_;
        };
        // The page server stands in for a public site; "localhost" for a private one.
        env.public_addresses = public_;
        env.resolve = [](const std::string& host,
                         std::uint16_t) -> Result<std::vector<std::string>> {
            if (host == "localhost") return std::vector<std::string>{"10.1.2.3"};
            return fail(AppError::internal("no such host"));
        };
        core::ToolsConfig tools;
        // Read on each call, so a test can change the headless setting between two calls.
        tools.browser_headless = headless_;
        return browser_tool(name, env, tools, args);
    }
    std::string url(const std::string& path) const { return server_->base_url() + path; }
    // Looks at the current page without going through a tool, so it raises no question. It gives
    // null when no browser runs and the error itself when the script fails, so a failed comparison
    // shows the reason.
    static json eval(const std::string& script) {
        auto& slot = browser_slot();
        slot.lock.lock();
        json out = nullptr;
        if (slot.browser) {
            auto v = cdp_evaluate(*slot.browser, script);
            out = v ? *v : json(v.error());
        }
        slot.lock.unlock();
        return out;
    }
    // The failure is not fatal: the test goes on, and the tool's own text is printed to explain
    // it.
    void expect_ok(const BrowserAnswer& a) { EXPECT_FALSE(a.is_error) << a.text; }

    // Static because the suite set-up runs once, while GoogleTest makes a new fixture object for
    // each test.
    static fs::path* root_;
    static peers::StubModelServer* server_;
    // Grows over a test's calls, so steps that count questions clear it first.
    std::vector<Question> asked_;
    bool approve_ = true;
    bool headless_ = true;
    // With this entry the page server counts as a public site and opens without a question.
    // Clearing the list turns the same address into a local one.
    std::vector<std::string> public_ = {"127.0.0.1"};
    // Approvals collect here across calls. Putting a new object in its place acts as a new
    // conversation with nothing approved.
    std::shared_ptr<ApprovedOrigins> conversation_ = std::make_shared<ApprovedOrigins>();
};
fs::path* BrowserTools::root_ = nullptr;
peers::StubModelServer* BrowserTools::server_ = nullptr;

TEST_F(BrowserTools, NothingOpenYet) {
    for (const char* name :
         {"browser_read", "browser_click", "browser_type", "browser_screenshot"}) {
        // One argument set serves all four tools: ref and text are both present, so the answer
        // can't be about a missing argument.
        auto a = tool(name, {{"ref", 1}, {"text", "x"}});
        EXPECT_TRUE(a.is_error);
        EXPECT_EQ(a.text, kNoPageOpen) << name;
    }
    EXPECT_EQ(browser_slot().browser, nullptr);  // none of them starts a browser
    auto closed = tool("browser_close", json::object());
    EXPECT_FALSE(closed.is_error);
    EXPECT_EQ(closed.text, "The browser was not open.");
    // The name is matched exactly: the trailing space makes it unknown, and it comes back in the
    // text unchanged.
    EXPECT_EQ(tool("browser_open ", json::object()).text, "Unknown browser tool browser_open ");
}

TEST_F(BrowserTools, RefusesBadAddressesBeforeAnything) {
    struct Case {
        json args;
        std::string want;
    };
    const std::string invalid = "Invalid URL. Use a full address like https://example.com";
    const std::vector<Case> cases = {
        {json::object(), "url is required"},
        {{{"url", "   "}}, "url is required"},
        {{{"url", 7}}, "url is required"},
        {{{"url", "ftp://files.example/a"}}, "Only http and https pages can be opened"},
        {{{"url", "example.com/page"}}, invalid},
        {{{"url", "https://"}}, invalid},
    };
    for (const auto& c : cases) {
        auto a = tool("browser_open", c.args);
        EXPECT_TRUE(a.is_error);
        EXPECT_EQ(a.text, c.want) << c.args;
    }
    // The refusal comes before both the approval step and the browser start.
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(browser_slot().browser, nullptr);
}

TEST_F(BrowserTools, LocalAddressesNeedApproval) {
    public_.clear();
    const std::string local = url("/about");
    // Unattended: refused without asking anyone and without a browser.
    auto a = tool("browser_open", {{"url", "  " + local + " "}}, "acceptEdits", false);
    // The spaces around the address don't make it invalid: it gets as far as the approval rule and
    // receives that rule's answer.
    EXPECT_EQ(a.text, kUnattendedText);
    EXPECT_EQ(browser_slot().browser, nullptr);

    approve_ = false;
    // The acceptEdits mode does not cover local addresses, so it asks just as ask does. The second
    // pass shows that a refusal is not remembered, as the same origin is asked about again.
    for (const char* mode : {"acceptEdits", "ask"}) {
        asked_.clear();
        auto denied = tool("browser_open", {{"url", local}}, mode);
        EXPECT_EQ(denied.text, kDeniedText);
        ASSERT_EQ(asked_.size(), 1u) << mode;
        EXPECT_EQ(asked_[0].tool, "browser_open");
        EXPECT_EQ(asked_[0].text, "Open a local or private address in the browser: " + local);
    }
    asked_.clear();
    // approve_ is still false here, so a question would end in a denial. Success shows that auto
    // mode goes ahead without one.
    auto opened = tool("browser_open", {{"url", local}}, "auto");
    expect_ok(opened);
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(opened.text.starts_with("Title: About\nURL: " + local + "\n\nAbout us"))
        << opened.text;
}

TEST_F(BrowserTools, OpenReadAndClose) {
    auto opened = tool("browser_open", {{"url", url("/form")}});
    expect_ok(opened);
    EXPECT_TRUE(asked_.empty());  // a public site
    // Refs start at 1 and are what browser_click and browser_type accept as ref.
    EXPECT_NE(opened.text.find("Interactive elements (pass ref to browser_click / "
                               "browser_type):\n[1] input \"Search\""),
              std::string::npos)
        << opened.text;
    // The selector narrows the text to one element. A max_chars of 100 is below the minimum and is
    // raised to 500, as the ReadBudget cases show.
    auto part = tool("browser_read", {{"selector", "#about"}, {"max_chars", 100}});
    expect_ok(part);
    EXPECT_NE(part.text.find("\n\nAbout\n"), std::string::npos) << part.text;
    EXPECT_EQ(tool("browser_read", {{"selector", "#nope"}}).text, "No element matches #nope");

    auto shot = tool("browser_screenshot", {{"full_page", true}});
    expect_ok(shot);
    const std::string prefix = "Saved a screenshot of " + url("/form") + " to ";
    ASSERT_TRUE(shot.text.starts_with(prefix)) << shot.text;
    // The path is the rest of the first line after the prefix. The second line must repeat it
    // exactly after "MEDIA: ".
    const std::string path = shot.text.substr(prefix.size(), shot.text.find('\n') - prefix.size());
    EXPECT_EQ(shot.text.substr(shot.text.find('\n')), "\nMEDIA: " + path);
    // Screenshots go under the working directory, not under the workspace or the data directory.
    EXPECT_EQ(fs::path(path).parent_path(), *root_ / "project" / "quorvane-media");
    std::ifstream png(path, std::ios::binary);
    std::string magic(8, '\0');
    png.read(magic.data(), 8);
    // These eight bytes are the PNG signature, so the saved file starts as an image and not as
    // encoded text.
    EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");

    EXPECT_EQ(tool("browser_close", json::object()).text, "Closed the browser.");
    // Closing twice is harmless: the second call finds the slot empty and says so.
    EXPECT_EQ(tool("browser_close", json::object()).text, "The browser was not open.");
}

TEST_F(BrowserTools, ClicksAskByMode) {
    expect_ok(tool("browser_open", {{"url", url("/form")}}));
    // In acceptEdits mode a click on a plain link goes through without a question, and the answer
    // carries the text of the page it led to.
    auto link = tool("browser_click", {{"selector", "#about"}});
    expect_ok(link);
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(link.text.starts_with("Clicked \"About\".\n\nTitle: About")) << link.text;

    // The link click left the form page, so it is opened again for the next step.
    expect_ok(tool("browser_open", {{"url", url("/form")}}));
    approve_ = false;
    // The lower-case "about" finds the link labelled "About", and the question quotes the page's
    // label instead of the argument. In ask mode even a plain link needs approval.
    auto link_ask = tool("browser_click", {{"text_match", "about"}}, "ask");
    EXPECT_EQ(link_ask.text, kDeniedText);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, "Click \"About\" in the browser");

    asked_.clear();
    approve_ = true;
    // The same acceptEdits mode that let the link through asks here, because this click submits a
    // form.
    auto submit = tool("browser_click", {{"selector", "#send"}});
    expect_ok(submit);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].tool, "browser_click");
    EXPECT_EQ(asked_[0].text, "Submit a form in the browser by clicking \"Send\"");
    EXPECT_TRUE(submit.text.starts_with("Clicked \"Send\".\n\nTitle: Done")) << submit.text;
    EXPECT_EQ(tool("browser_click", {{"ref", 99}}).text,
              "Element not found. Call browser_read to refresh the element list (refs change "
              "after the page changes).");
}

TEST_F(BrowserTools, TypingRefusesSecretsAndCountsCharacters) {
    expect_ok(tool("browser_open", {{"url", url("/form")}}));
    for (const char* field : {"#pw", "#card", "#cvc"}) {
        // Ask mode would put a question for an ordinary field. The secret fields are refused
        // before that, so asked_ stays empty.
        auto a = tool("browser_type", {{"selector", field}, {"text", "1234"}}, "ask");
        EXPECT_EQ(a.text, kSecretField) << field;
    }
    EXPECT_TRUE(asked_.empty());
    // The field still holds the value the page gave it, so nothing was typed or cleared before the
    // refusal.
    EXPECT_EQ(eval("document.querySelector('#pw').value"), "hunter2");
    EXPECT_EQ(tool("browser_type", {{"selector", "#about"}, {"text", "x"}}).text, kNotTextField);

    // A missing text counts as empty, and with clear off the field is left as it was.
    auto none = tool("browser_type", {{"selector", "#q"}, {"clear", false}});
    EXPECT_EQ(none.text, "Typed 0 characters into \"Search\".");
    // The text is six bytes, because the accented letter takes two, but the answer counts five
    // characters.
    auto accented = tool("browser_type", {{"selector", "#q"}, {"text", "caf\xc3\xa9!"}});
    EXPECT_EQ(accented.text, "Typed 5 characters into \"Search\".");
    // A text field's label is its value once it has one.
    auto again = tool("browser_type", {{"selector", "#q"}, {"text", "x"}});
    // The label is taken before typing, so it still shows the value from the previous call
    // although the new text replaces it.
    EXPECT_EQ(again.text, "Typed 1 characters into \"caf\xc3\xa9!\".");

    const std::string long_text(200, 'z');
    // Loading the page again empties the field, which brings its label back to "Search".
    expect_ok(tool("browser_open", {{"url", url("/form")}}));
    auto typed = tool("browser_type", {{"selector", "#q"}, {"text", long_text}}, "ask");
    expect_ok(typed);
    ASSERT_EQ(asked_.size(), 1u);
    // The question shows just the first 80 of the 200 characters, while the check below finds all
    // 200 in the field.
    EXPECT_EQ(asked_[0].text, "Type \"" + std::string(80, 'z') + "\" into \"Search\"");
    EXPECT_EQ(eval("document.querySelector('#q').value"), long_text);  // replaced, all of it

    asked_.clear();
    expect_ok(tool("browser_open", {{"url", url("/form")}}));
    // Typing into "Search" needed no approval in acceptEdits mode above. Adding submit makes the
    // same call ask.
    auto submitted = tool("browser_type", {{"selector", "#q"}, {"text", "go"}, {"submit", true}});
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, "Type \"go\" into \"Search\" and submit");
    EXPECT_TRUE(
        submitted.text.starts_with("Typed into \"Search\" and pressed Enter.\n\nTitle: Done"))
        << submitted.text;
    // The query in the landed address shows that the form was sent with the typed text.
    EXPECT_NE(std::string(eval("location.search")).find("q=go"), std::string::npos);
}

// While a question is open the browser is free for others, and what they change is seen.
TEST_F(BrowserTools, QuestionsHoldNoLock) {
    // Puts About on screen first, so that the read made during the question has a known page to
    // return.
    expect_ok(tool("browser_open", {{"url", url("/about")}}));
    // Makes the form address local, which is what raises the question this test needs.
    public_.clear();
    std::string read_meanwhile;
    BrowserEnv env;
    env.data_dir = *root_;
    env.workspace = *root_ / "workspace";
    env.approved = conversation_;
    // The environment is built by hand because tool() installs its own callback, and this test has
    // to act from inside the question.
    env.approvals.permission_mode = [] { return std::string("ask"); };
    env.approvals.ask_approval = [&](const std::string&, const std::string&) {
        // Another session's call during the question: it must not wait for the answer.
        auto other = std::async(std::launch::async,
                                [&] { return tool("browser_read", json::object(), "auto").text; });
        if (other.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
        read_meanwhile = other.get();
        return true;
    };
    core::ToolsConfig tools;
    expect_ok(browser_tool("browser_open", env, tools, {{"url", url("/form")}}));
    // The title is still About, so the read finished while the question was open and before the
    // form page was loaded.
    EXPECT_TRUE(read_meanwhile.starts_with("Title: About")) << read_meanwhile;

    // The field typed into is looked at again after the question: now it is a password field.
    env.approvals.ask_approval = [&](const std::string&, const std::string&) {
        // Swaps the page from inside the question and then approves. The nested call is on the
        // same thread, so it could not finish if the slot were locked while asking.
        return !tool("browser_open", {{"url", url("/swap")}}, "auto").is_error;
    };
    auto typed = browser_tool("browser_type", env, tools, {{"selector", "#q"}, {"text", "secret"}});
    EXPECT_EQ(typed.text, kSecretField);
    // The empty value shows that the approval given for the old field was not used to type into
    // the new one.
    EXPECT_EQ(eval("document.querySelector('#q').value"), "");
}

// A web app on the loopback, as a user tests their own: approved once at opening, then
// clicked and submitted like any site. Nothing is loaded twice and nothing asked again.
TEST_F(BrowserTools, ALocalAppApprovedOnceKeepsWhatClicksDid) {
    public_.clear();
    // The server's counts run on through the whole suite, so the test compares differences from
    // these starting values.
    const std::size_t app_loads = server_->request_count("GET /app");
    const std::size_t submissions = server_->request_count("GET /counted");
    expect_ok(tool("browser_open", {{"url", url("/app")}}));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, "Open a local or private address in the browser: " + url("/app"));

    auto changed = tool("browser_click", {{"selector", "#change"}});
    expect_ok(changed);
    EXPECT_NE(changed.text.find("Changed by the click"), std::string::npos) << changed.text;
    // The click's answer came from the page as it stood. Loading the page again would add a second
    // request and lose the change.
    EXPECT_EQ(server_->request_count("GET /app"), app_loads + 1);

    expect_ok(tool("browser_click", {{"selector", "#form"}}));
    auto submitted = tool("browser_click", {{"selector", "#go"}});
    expect_ok(submitted);
    EXPECT_TRUE(submitted.text.starts_with("Clicked \"Go\".\n\nTitle: Counted")) << submitted.text;
    // Exactly one more request means that the approved click submitted once and its result page
    // was not fetched again.
    EXPECT_EQ(server_->request_count("GET /counted"), submissions + 1);

    // Opened in auto mode so that the list checked at the end gains no entry from it.
    expect_ok(tool("browser_open", {{"url", url("/count-form")}}, "auto"));
    auto typed = tool("browser_type", {{"selector", "#n"}, {"text", "ada"}, {"submit", true}});
    EXPECT_TRUE(typed.text.starts_with("Typed into \"Name\" and pressed Enter.\n\nTitle: Counted"))
        << typed.text;
    EXPECT_EQ(server_->request_count("GET /counted"), submissions + 2);
    EXPECT_EQ(eval("location.search"), "?n=ada");

    // The questions were the opening and the two submissions, none about landing.
    std::vector<std::string> tools_asked;
    for (const auto& q : asked_) tools_asked.push_back(q.tool);
    EXPECT_EQ(tools_asked,
              (std::vector<std::string>{"browser_open", "browser_click", "browser_type"}));
}

// A redirect or a link to a local origin that nobody approved: asked while the page stays
// where it landed; a refusal leaves for about:blank, an approval keeps the page and is not
// asked again in the run.
TEST_F(BrowserTools, ALandingOnAnUnapprovedOriginIsAsked) {
    // Must equal the address given to serve_pages in the set-up, since the questions are compared
    // with it as text.
    const std::string private_url =
        "http://localhost:" + std::to_string(server_->port()) + "/private";
    const std::string question = "Open a local or private address in the browser: " + private_url;
    const std::size_t loads = server_->request_count("GET /private");
    approve_ = false;
    // The opened address is public and raises nothing. The one question names where the redirect
    // ended, not the address passed in.
    auto refused = tool("browser_open", {{"url", url("/go")}});
    EXPECT_EQ(refused.text, kDeniedText);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].tool, "browser_open");
    EXPECT_EQ(asked_[0].text, question);
    EXPECT_EQ(eval("location.href"), "about:blank");

    expect_ok(tool("browser_open", {{"url", url("/exit")}}));
    asked_.clear();
    auto by_link = tool("browser_click", {{"selector", "#out"}});
    EXPECT_EQ(by_link.text, kDeniedText);
    ASSERT_EQ(asked_.size(), 1u);
    // The question carries the name of the tool that caused the landing, although its text speaks
    // of opening.
    EXPECT_EQ(asked_[0].tool, "browser_click");
    EXPECT_EQ(asked_[0].text, question);
    EXPECT_EQ(eval("location.href"), "about:blank");

    asked_.clear();
    approve_ = true;
    // The two refusals above left no trace in the conversation, so this landing is asked about
    // again.
    auto allowed = tool("browser_open", {{"url", url("/go")}});
    expect_ok(allowed);
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(allowed.text.starts_with("Title: Private\nURL: " + private_url)) << allowed.text;
    // Three landings, three loads: the approved page was kept, not loaded again.
    EXPECT_EQ(server_->request_count("GET /private"), loads + 3);

    asked_.clear();
    expect_ok(tool("browser_open", {{"url", url("/exit")}}));
    // The link leads to the origin approved through the redirect, so the approval holds whichever
    // way the page is reached.
    auto again = tool("browser_click", {{"selector", "#out"}});
    EXPECT_TRUE(again.text.starts_with("Clicked \"Out\".\n\nTitle: Private")) << again.text;
    EXPECT_TRUE(asked_.empty());

    // Unattended: refused without a question, and the page left.
    conversation_ = std::make_shared<ApprovedOrigins>();
    expect_ok(tool("browser_open", {{"url", url("/exit")}}, "acceptEdits", false));
    EXPECT_EQ(tool("browser_click", {{"selector", "#out"}}, "acceptEdits", false).text,
              kUnattendedText);
    EXPECT_EQ(eval("location.href"), "about:blank");
}

// A page on an origin nobody had to approve that moves itself to a private one, by a timer
// or a meta refresh: every tool that reads or acts on it asks first where it stands. A
// refusal leaves for about:blank before anything is read; an approval keeps the page, and
// the origin is not asked about again.
TEST_F(BrowserTools, APageThatMovesItselfIsAskedBeforeAnyToolReadsIt) {
    const std::string private_url =
        "http://localhost:" + std::to_string(server_->port()) + "/private";
    const std::string question = "Open a local or private address in the browser: " + private_url;
    // Waits up to 20 seconds, looking every 50 milliseconds, for the page to move. It uses eval()
    // because a tool call would itself raise the question under test.
    auto moved_on = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (eval("location.href") == private_url) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    struct Case {
        const char* tool;
        json args;
    };
    // The selector "p" matches a paragraph, which is no text field. A denial from browser_type
    // instead of kNotTextField shows that the origin is checked before the element.
    const std::vector<Case> cases = {
        {"browser_read", json::object()},
        {"browser_screenshot", json::object()},
        {"browser_click", {{"selector", "p"}}},
        {"browser_type", {{"selector", "p"}, {"text", "x"}}},
    };
    approve_ = false;
    for (const auto& c : cases) {
        // Each refusal leaves the browser on about:blank, so every case needs its own opening and
        // its own wait.
        expect_ok(tool("browser_open", {{"url", url("/timer")}}, "auto"));
        ASSERT_TRUE(moved_on()) << c.tool;
        asked_.clear();
        auto refused = tool(c.tool, c.args);
        EXPECT_EQ(refused.text, kDeniedText) << c.tool;
        ASSERT_EQ(asked_.size(), 1u) << c.tool;
        EXPECT_EQ(asked_[0].tool, c.tool);
        EXPECT_EQ(asked_[0].text, question);
        EXPECT_EQ(eval("location.href"), "about:blank") << c.tool;
    }

    approve_ = true;
    asked_.clear();
    expect_ok(tool("browser_open", {{"url", url("/refresh")}}, "auto"));
    ASSERT_TRUE(moved_on());
    auto shot = tool("browser_screenshot", json::object());
    expect_ok(shot);
    // The screenshot names the private address, so the approval kept the page where it had moved.
    EXPECT_TRUE(shot.text.starts_with("Saved a screenshot of " + private_url + " to "))
        << shot.text;
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].tool, "browser_screenshot");
    EXPECT_EQ(asked_[0].text, question);
    auto read = tool("browser_read", json::object());
    EXPECT_TRUE(read.text.starts_with("Title: Private")) << read.text;
    // Still the one question: the approval given for the screenshot also covers the read.
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(BrowserTools, AHeadlessChangeEndsTheBrowser) {
    expect_ok(tool("browser_open", {{"url", url("/about")}}));
    // Taken now because the browser object is gone once the slot is emptied.
    const pid_t old = browser_slot().browser->child.pid();
    headless_ = false;
    // The earlier opening ran headless. A call with the other setting ends that browser, and a
    // read does not start a new one, so no page is open.
    EXPECT_EQ(tool("browser_read", json::object()).text, kNoPageOpen);
    EXPECT_EQ(browser_slot().browser, nullptr);
    // A process that has ended but was not waited for keeps its /proc entry, so a missing entry
    // proves both.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(old)));  // ended and reaped
}

// The whole road of a run's call: executor, gate, the installed body, Core's approvals.
// The local origin approved in the conversation's first run is approved in its later runs
// too, until the conversation is deleted.
TEST_F(BrowserTools, ThroughTheExecutor) {
    tools::install_tools();
    install_browser();
    test_support::RunFixture fx;
    // Guards asked, which the observer fills while the test reads it through questions().
    std::mutex mu;
    std::vector<core::ev::Approval> asked;
    // Each call makes a new context under the same session id, which stands for a later run of one
    // conversation.
    auto run = [&] {
        core::ToolContext ctx;
        ctx.session_id = "exec-s";
        ctx.observer = std::make_shared<core::EventObserver>(
            [&](const std::string&, const core::AgentEvent& e) {
                auto a = e.as<core::ev::Approval>();
                if (!a) return;
                {
                    std::lock_guard lock(mu);
                    asked.push_back(*a);
                }
                // Answered from another thread, as the window would.
                std::thread([core = fx.core, id = a->approval_id] {
                    core::answer_approval(*core, id, true);
                }).detach();
            });
        return ctx;
    };
    // Returns a copy made under the lock, so the checks work on a stable list.
    auto questions = [&] {
        std::lock_guard lock(mu);
        return asked;
    };
    const std::string question = "Open a local or private address in the browser: " + url("/app");
    auto first = run();
    auto out =
        tools::execute_tool(fx.core, first, {"t1", "browser_open", json{{"url", url("/app")}}});
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_TRUE(out.text.starts_with("Title: App")) << out.text;
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0].tool, "browser_open");
    EXPECT_EQ(questions()[0].summary, question);
    // Ends the run but not the conversation: the second run clicks on the same origin and the
    // question count stays at one.
    model::tool_port()->run_ended("exec-s");

    auto second = run();
    auto clicked = tools::execute_tool(fx.core, second,
                                       {"t2", "browser_click", json{{"selector", "#change"}}});
    EXPECT_NE(clicked.text.find("Changed by the click"), std::string::npos) << clicked.text;
    EXPECT_EQ(questions().size(), 1u);
    model::tool_port()->run_ended("exec-s");

    // The conversation is deleted: what was approved in it goes with it.
    forget_browser_state("exec-s");
    auto third = run();
    // The page is still open, as forgetting the session dropped its approvals and not the browser.
    // Reading a local page therefore asks again.
    auto again = tools::execute_tool(fx.core, third, {"t3", "browser_read", json::object()});
    EXPECT_FALSE(again.is_error) << again.text;
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[1].tool, "browser_read");
    EXPECT_EQ(questions()[1].summary, question);

    // This run has already used the built-in tools, so a tool from the other set is refused. The
    // same call in the fourth run gets a different answer.
    auto refused = tools::execute_tool(fx.core, third, {"t4", "browser_navigate", json::object()});
    EXPECT_TRUE(refused.is_error);
    EXPECT_TRUE(refused.text.starts_with("browser_navigate is not available in this run"))
        << refused.text;
    EXPECT_EQ(tools::execute_tool(fx.core, third, {"t5", "browser_close", json::object()}).text,
              "Closed the browser.");
    // The run's end lets the session's next run choose again.
    model::tool_port()->run_ended("exec-s");
    auto fourth = run();
    const std::string bridged =
        tools::execute_tool(fx.core, fourth, {"t6", "browser_navigate", json::object()}).text;
    EXPECT_TRUE(bridged.starts_with("BROWSER_CLOSED: Quorvane Browser is not available: "))
        << bridged;
    // Leaves nothing behind under the fixed session id.
    forget_browser_state("exec-s");
}

TEST(BrowserToolArgs, ReadBudget) {
    struct Case {
        json args;
        std::size_t want;
    };
    // Positive whole numbers are clamped to 500..60000, so 100 gives 500 and 100000 gives 60000.
    // Negative, fractional, string or missing values give the default 20000, so -5 is not raised
    // to 500.
    const std::vector<Case> cases = {
        {{{"max_chars", 100}}, 500},      {{{"max_chars", 500}}, 500},
        {{{"max_chars", 100000}}, 60000}, {{{"max_chars", -5}}, 20000},
        {{{"max_chars", 2.5}}, 20000},    {{{"max_chars", "300"}}, 20000},
        {json::object(), 20000},          {json("x"), 20000},
    };
    for (const auto& c : cases) EXPECT_EQ(read_budget(c.args), c.want) << c.args;
}

}  // namespace
}  // namespace vantrel::browser
