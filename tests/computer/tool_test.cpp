/*
 * Checks the computer tools from the model's call to the back end: which definitions are offered,
 * which arguments are refused, when the user is asked, what the back end is told and what text
 * comes back. Most tests go through the fixture's run, which passes a call to the tool executor
 * with a fake back end installed, while a second thread answers the approval that the call may
 * raise. The context's observer links the two threads: it records approvals and notices under one
 * mutex and wakes the answering thread. The remaining tests call the parsing, wording and takeover
 * helpers directly.
 */
#include "computer/tool.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/scoped_env.hpp"
#include "computer/apps.hpp"
#include "computer/fake_backend.hpp"
#include "computer/steps.hpp"
#include "core/approvals.hpp"
#include "core/events.hpp"
#include "core/run_fixture.hpp"
#include "core/settings.hpp"
#include "run/run_registry.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "tools/agent_tools.hpp"
#include "tools/definitions.hpp"
#include "tools/executor.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {
namespace {

using nlohmann::json;

// Pairs the executor's result with the approvals raised during that one call. Within this unnamed
// namespace the name hides computer::Outcome, so the back end's result type has to be written with
// its namespace.
struct Outcome {
    model::ToolOutput out;
    std::vector<core::ev::Approval> asked;
};

// Shared state of the tests: a core with one session "s1", the fake back end, and the events seen
// so far. The observer and the answering thread both use this object, so neither may outlive it.
class ComputerTools : public ::testing::Test {
  protected:
    // The tools are switched on in the saved settings and the session row is stored before a test
    // body starts, since every context names "s1". A failed assertion here makes GoogleTest skip
    // the body.
    void SetUp() override {
        install_computer_tools();
        fake_.install();
        auto cfg = core::default_settings();
        cfg.tools.enabled = {"computer"};
        ASSERT_TRUE(core::save_settings(*fx_.core, cfg));
        store::Session s;
        s.id = "s1";
        s.engine = "native";
        ASSERT_TRUE(store::insert_session(*fx_.core, s));
    }
    // Takes out whichever back end the test left installed, including one that replaced the fake.
    // This runs before fake_ is destroyed, so the process-wide back end does not carry over into
    // the next test.
    void TearDown() override { reset_backend(); }

    // With attended false, approvals_allowed is off, so a call that needs consent is refused
    // instead of waiting for an answer.
    core::ToolContext context(std::string mode = "auto", bool attended = true) {
        core::ToolContext ctx;
        ctx.session_id = "s1";
        ctx.permission_mode = std::move(mode);
        ctx.approvals_allowed = attended;
        // The callback takes mu_, which is not recursive, so nothing that emits events may be
        // called with mu_ held. It wakes the waiter on every event; the waiter's condition sorts
        // out the ones that matter.
        ctx.observer = std::make_shared<core::EventObserver>(
            [this](const std::string&, const core::AgentEvent& e) {
                std::lock_guard lock(mu_);
                if (auto a = e.as<core::ev::Approval>()) asked_.push_back(*a);
                if (auto n = e.as<core::ev::Notice>()) notices_.push_back(*n);
                cv_.notify_all();
            });
        return ctx;
    }

    // Runs the call through the executor while a second thread answers the first approval.
    Outcome run(const core::ToolContext& ctx, const std::string& name, const json& input,
                bool answer = true) {
        {
            // Cleared before the thread starts, or an approval left from an earlier call would be
            // answered at once in place of the new one. Notices are not cleared and add up over a
            // test.
            std::lock_guard lock(mu_);
            asked_.clear();
            done_ = false;
        }
        // The question is raised from inside execute_tool, so the calling thread cannot answer it
        // and a second one has to. Only the first approval gets an answer.
        std::thread answerer([&] {
            std::unique_lock lock(mu_);
            // Wakes for an approval or for the end of the call. Without done_, a call that asks
            // nothing would leave this thread waiting and the join below would hang.
            cv_.wait(lock, [&] { return done_ || !asked_.empty(); });
            if (asked_.empty()) return;
            // The id is copied while the lock is held, and the lock is released before answering,
            // so that events caused by the answer can reach the observer without a deadlock.
            const std::string id = asked_.front().approval_id;
            lock.unlock();
            core::answer_approval(*fx_.core, id, answer);
        });
        Outcome o;
        o.out = tools::execute_tool(fx_.core, ctx, model::ToolCall{"t1", name, input});
        {
            // Set under the mutex so that the change cannot slip in between the waiter's check of
            // its condition and its going to sleep.
            std::lock_guard lock(mu_);
            done_ = true;
            cv_.notify_all();
        }
        // Joined before the approvals are copied, so the answer has been delivered and the thread
        // no longer uses the locals it captured by reference.
        answerer.join();
        std::lock_guard lock(mu_);
        o.asked = asked_;
        return o;
    }

    test_support::RunFixture fx_;
    testing::FakeBackend fake_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<core::ev::Approval> asked_;  // guarded by mu_
    std::vector<core::ev::Notice> notices_;  // guarded by mu_
    bool done_ = false;                      // guarded by mu_
};

TEST_F(ComputerTools, DefinitionsFollowTheAgentTools) {
    core::ToolsConfig tools = core::default_settings().tools;
    // With the default settings the computer tools are not offered, even where the second argument
    // would allow them.
    for (const auto& d : tools::build_tool_list(tools, false))
        EXPECT_FALSE(d->at("name").get<std::string>().starts_with("computer_"));

    tools.enabled = {"computer"};
    const auto list = tools::build_tool_list(tools, false);
    // Fewer than ten entries would make the unsigned subtraction below wrap around, so the test
    // stops here in that case.
    ASSERT_GE(list.size(), 10u);
    // Name and description length in characters, in the order the tools are offered. An edit that
    // changes the length of a description must change its number here too.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"computer_request_access", 430}, {"computer_list_apps", 106},
        {"computer_open_app", 103},       {"computer_screenshot", 391},
        {"computer_click", 131},          {"computer_move", 97},
        {"computer_drag", 141},           {"computer_scroll", 100},
        {"computer_type", 158},           {"computer_key", 92}};
    const std::size_t first = list.size() - 10;
    // The entry just before the ten is the last agent tool, which fixes the computer tools at the
    // end of the list.
    EXPECT_EQ(list[first - 1]->at("name"), tools::agent_tool_definitions().back()->at("name"));
    for (std::size_t i = 0; i < 10; ++i) {
        const json& d = *list[first + i];
        EXPECT_EQ(d["name"], expected[i].first);
        EXPECT_EQ(util::utf8_count(d["description"].get<std::string>()), expected[i].second)
            << expected[i].first;
    }
    const json& list_apps = *list[first + 1];
    // Compared as text, so that properties has to be an empty object and not null.
    EXPECT_EQ(list_apps["input_schema"].dump(), R"({"properties":{},"type":"object"})");
    const json& click = *list[first + 4];
    const json& drag = *list[first + 6];
    const json& scroll = *list[first + 7];
    EXPECT_EQ(scroll["input_schema"]["properties"]["dx"]["minimum"].dump(), "-50");
    EXPECT_EQ(drag["input_schema"]["properties"]["path"]["minItems"], 2);
    EXPECT_EQ(drag["input_schema"]["properties"]["path"]["maxItems"], 500);
    // Coordinates share one schema whatever the tool or axis, and the button schema is the same
    // for click and drag.
    EXPECT_EQ(click["input_schema"]["properties"]["x"], scroll["input_schema"]["properties"]["y"]);
    EXPECT_EQ(click["input_schema"]["properties"]["button"],
              drag["input_schema"]["properties"]["button"]);
    // A screenshot may be asked for with an empty input, so its schema names no required field.
    EXPECT_FALSE(list[first + 3]->at("input_schema").contains("required"));
    // The dump escapes each backslash, so the two in this raw string stand for one in the
    // description: the model reads a backslash and an n, not a line break.
    EXPECT_NE(list[first + 8]->dump().find(R"(front (\\n is Enter))"), std::string::npos);

    // Runs of bots, remote control and schedules get none.
    for (const auto& d : tools::build_tool_list(tools, true))
        EXPECT_FALSE(d->at("name").get<std::string>().starts_with("computer_"));
}

TEST_F(ComputerTools, ArgumentsRefusedBeforeAnyStep) {
    const std::string ctrl_plus =
        "Invalid keys \"ctrl+\": empty key name. Use a form like \"ctrl+s\", \"enter\" or "
        "\"cmd+shift+t\".";
    const auto reserved = [](const std::string& k) {
        return "\"" + k +
               "\" is reserved for the user (stop shortcut or system shortcut) and cannot be "
               "pressed by the agent.";
    };
    // Each case is a tool, its input and the exact refusal. Values of the wrong type are refused,
    // not converted: clicks "2" is no integer. The drag with the single point [1, "2"] gets the
    // text about numbers, so points are read before they are counted. A dx of 3000000000 does not
    // fit in 32 bits and still gets the range text. For apps, blank and non-string entries are
    // dropped, so a list of "  " and 5 counts as empty.
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"computer_zoom", json::object(), "Unknown tool computer_zoom"},
        {"computer_click", {{"x", 1}, {"y", 2}, {"clicks", 2.5}}, "clicks must be an integer."},
        {"computer_click", {{"x", 1}, {"y", 2}, {"clicks", "2"}}, "clicks must be an integer."},
        {"computer_click", {{"x", 1}, {"y", 2}, {"clicks", 4}}, "clicks must be 1, 2 or 3."},
        {"computer_click", {{"x", 1}, {"y", 2}, {"clicks", 300}}, "clicks must be 1, 2 or 3."},
        {"computer_click", {{"x", 1}, {"y", 2}, {"clicks", -1}}, "clicks must be 1, 2 or 3."},
        {"computer_click", {{"x", "10"}, {"y", 2}}, "x is required (a number)."},
        {"computer_click", {{"x", 10}}, "y is required (a number)."},
        {"computer_click",
         {{"x", 1}, {"y", 2}, {"button", "Double"}},
         "Unknown button \"double\". Use left, right or middle."},
        {"computer_click",
         {{"x", 1}, {"y", 2}, {"modifiers", {1}}},
         "Unknown modifier \"\". Use ctrl, shift, alt or meta."},
        {"computer_drag", {{"path", {{1, 2}, {3}}}}, "Each path point must be [x, y]."},
        {"computer_drag", {{"path", {{1, "2"}}}}, "Each path point must be [x, y] numbers."},
        {"computer_drag", {{"path", {{1, 2}}}}, "path must have between 2 and 500 points."},
        {"computer_drag", {{"path", "a"}}, "path is required (a list of [x, y] points)."},
        {"computer_scroll", {{"x", 1}, {"y", 2}}, "dx or dy must not be 0."},
        {"computer_scroll",
         {{"x", 1}, {"y", 2}, {"dx", 3000000000ll}},
         "dx and dy must be between -50 and 50."},
        {"computer_type", {{"text", ""}}, "text is required."},
        {"computer_type",
         {{"text", std::string(2001, 'a')}},
         "text is longer than 2000 characters."},
        {"computer_key", {{"keys", "  "}}, "keys is required, e.g. \"ctrl+s\"."},
        {"computer_key", {{"keys", "ctrl+"}}, ctrl_plus},
        {"computer_key", {{"keys", "ctrl+alt+delete"}}, reserved("ctrl+alt+delete")},
        {"computer_key", {{"keys", "ctrl+alt+backspace"}}, reserved("ctrl+alt+backspace")},
        {"computer_key", {{"keys", "enter"}, {"repeat", 2.0}}, "repeat must be between 1 and 100."},
        {"computer_key", {{"keys", "enter"}, {"repeat", -2}}, "repeat must be between 1 and 100."},
        {"computer_key", {{"keys", "enter"}, {"repeat", 101}}, "repeat must be between 1 and 100."},
        {"computer_open_app", {{"name", 5}}, "name is required."},
        {"computer_request_access",
         {{"apps", {"  ", 5}}, {"reason", "edit"}},
         "apps is required (one or more app names)."},
        {"computer_request_access",
         {{"apps", "chrome"}, {"reason", "edit"}},
         "apps is required (one or more app names)."},
        {"computer_request_access", {{"apps", {"gedit"}}}, "reason is required."},
    };
    for (const auto& [name, input, message] : cases) {
        // The mode is "ask" and the answer would be yes, so an empty list of approvals shows that
        // arguments are checked before the user is troubled.
        auto o = run(context("ask"), name, input);
        EXPECT_TRUE(o.out.is_error) << name << " " << input.dump();
        EXPECT_EQ(o.out.text, message) << input.dump();
        EXPECT_TRUE(o.asked.empty());
        EXPECT_TRUE(o.out.images.empty());
        // taken() returns the recorded back end steps and empties the record, so each case is
        // compared with its own steps only.
        EXPECT_EQ(fake_.taken(), std::vector<std::string>{}) << input.dump();
    }
}

TEST_F(ComputerTools, ApprovalRuleByToolAndMode) {
    fake_.requested =
        std::vector<AppGrant>{{"Text Editor", "gedit", AppKind::Other, GrantTier::Full}};
    const std::vector<std::pair<std::string, json>> calls = {
        {"computer_request_access", {{"apps", {"gedit"}}, {"reason", "edit"}}},
        {"computer_list_apps", json::object()},
        {"computer_screenshot", json::object()},
        {"computer_open_app", {{"name", "gedit"}}},
        {"computer_click", {{"x", 640}, {"y", 360.5}}},
        {"computer_key", {{"keys", "ctrl+s"}}},
    };
    fake_.shot = Screenshot{"/tmp/a.png", "DP-1", {}, 10, 10};
    // Runs every call in every mode. In "auto" and "acceptEdits" one of the six asks; in "ask"
    // four do.
    for (const char* mode : {"auto", "acceptEdits", "ask"}) {
        for (const auto& [name, input] : calls) {
            auto o = run(context(mode), name, input);
            EXPECT_FALSE(o.out.is_error) << name << " " << o.out.text;
            // Access is asked for in all three modes. Listing apps and taking a screenshot ask in
            // none, and the rest ask only in "ask".
            const bool want = name == "computer_request_access" ||
                              (std::string(mode) == "ask" && name != "computer_list_apps" &&
                               name != "computer_screenshot");
            EXPECT_EQ(o.asked.size(), want ? 1u : 0u) << name << " in " << mode;
            if (want && name == "computer_click") {
                // Whole coordinates are shown without decimals and fractions are kept, so 640 and
                // 360.5 read as they were sent.
                EXPECT_EQ(o.asked[0].summary, "Click in Text Editor: (640, 360.5)");
            }
            if (want && name == "computer_open_app") {
                EXPECT_EQ(o.asked[0].summary, "Open or bring to the front: gedit");
            }
        }
        // Empties the step record between modes; the steps themselves are not what this test
        // checks.
        fake_.taken();
    }
}

TEST_F(ComputerTools, DenialUnattendedAndRestore) {
    const json click = {{"x", 5}, {"y", 6}};
    // No: the denial text, nothing brought to the front, no input.
    auto no = run(context("ask"), "computer_click", click, false);
    EXPECT_EQ(no.out.text,
              "The user denied this action. Do not retry it; explain what you needed instead.");
    // A denied call has already begun operating and made its plan. The watch is paused for the
    // question and resumed even after a no, while the two steps that end an approved call are
    // missing.
    EXPECT_EQ(fake_.taken(), (std::vector<std::string>{"begin_operating", "execute_computer_action",
                                                       "pause", "resume"}));
    // Nobody attends: the unattended text, no request raised.
    auto away = run(context("ask", false), "computer_click", click);
    EXPECT_EQ(away.out.text,
              "This action needs approval, and this run is unattended. Skip it and report what "
              "you would have done.");
    EXPECT_TRUE(away.asked.empty());
    // Drops the unattended call's steps, so that the next comparison sees the approved call alone.
    fake_.taken();
    // Yes: the plan's window comes back to the front before the input.
    auto yes = run(context("ask"), "computer_click", click);
    EXPECT_EQ(yes.out.text, "Clicked 1x at (5, 6). Take a screenshot to check the result.");
    EXPECT_EQ(fake_.taken(), (std::vector<std::string>{
                                 "begin_operating", "execute_computer_action", "pause", "resume",
                                 "bring_app_to_front gedit", "computer_operate_step"}));
    // Yes, but the app cannot come back: its text ends the call.
    fake_.bring = refuse(computer_error("Text Editor has no open window."));
    // The user has said yes by this point, so the back end's refusal comes back as the result. An
    // error without a code is passed on as its bare message.
    auto gone = run(context("ask"), "computer_click", click);
    EXPECT_TRUE(gone.out.is_error);
    EXPECT_EQ(gone.out.text, "Text Editor has no open window.");
    // A refused plan asks nothing.
    fake_.plan = refuse(computer_error(ComputerErrorCode::ScreenshotRequired, "Take one."));
    // The refusal to bring the app forward is still set, yet the planning error is the one
    // returned, so planning comes first. An error with a code has it put in front of the message.
    auto unplanned = run(context("ask"), "computer_click", click);
    EXPECT_EQ(unplanned.out.text, "SCREENSHOT_REQUIRED: Take one.");
    EXPECT_TRUE(unplanned.asked.empty());
}

TEST_F(ComputerTools, BackendRefusalsAndFailures) {
    fake_.operate = refuse(computer_error(ComputerErrorCode::UserInterrupted, "Stop."));
    EXPECT_EQ(run(context(), "computer_move", {{"x", 1}, {"y", 1}}).out.text,
              "USER_INTERRUPTED: Stop.");
    // Only list_apps is filled in. Installing it replaces the fake for the rest of this test.
    Backend thrower;
    // An exception from the back end must not escape the executor: it becomes an error result that
    // carries the exception's text.
    thrower.list_apps = []() -> computer::Outcome<AppList> { throw std::runtime_error("boom"); };
    install_backend(std::move(thrower));
    auto o = run(context(), "computer_list_apps", json::object());
    EXPECT_TRUE(o.out.is_error);
    EXPECT_EQ(o.out.text, "The computer tool stopped unexpectedly: boom");
    // The program's own back end, where there is no desktop session: every step says why.
    install_x11_backend();
    // Keeps the variables unset for the rest of the test, so that the result is the same on a
    // machine that does have a desktop session.
    cli::testing::ScopedEnv display("DISPLAY", std::nullopt),
        wayland("WAYLAND_DISPLAY", std::nullopt), type("XDG_SESSION_TYPE", std::nullopt);
    EXPECT_EQ(run(context(), "computer_screenshot", json::object()).out.text,
              "UNSUPPORTED: Computer use needs an X11 desktop session: DISPLAY is not set.");
}

TEST_F(ComputerTools, GrantingSkipsOwnAppAndKeyboardsAndListsByExe) {
    // Five requests that leave two grants. The program's own app and the on-screen keyboard are
    // skipped, and "XTerm" and "xterm" count as one executable, where the later entry wins.
    fake_.requested = std::vector<AppGrant>{
        {"Vantrel", "Vantrel", AppKind::Other, GrantTier::Full},
        {"On-Screen Keyboard", "OSK.EXE", AppKind::Other, GrantTier::Full},
        {"XTerm", "XTerm", AppKind::TerminalIde, GrantTier::Click},
        {"Google Chrome", "chrome.exe", AppKind::Browser, GrantTier::Read},
        {"XTerm again", "xterm", AppKind::TerminalIde, GrantTier::Click},
    };
    auto o = run(context(), "computer_request_access",
                 {{"apps", {"xterm", "chrome"}}, {"reason", "  look around "}});
    ASSERT_EQ(o.asked.size(), 1u);
    // The question still names all five apps, because skipping and merging take place after it.
    // The reason is trimmed before it is shown.
    EXPECT_EQ(o.asked[0].summary,
              "Let the agent control these apps in this conversation: Vantrel (full control), "
              "On-Screen Keyboard (full control), XTerm (left clicks, mouse moves and scrolling "
              "only), Google Chrome (screenshots only), XTerm again (left clicks, mouse moves and "
              "scrolling only). Reason: look around");
    // Ordered by executable and not by request: chrome.exe comes before xterm, although XTerm was
    // asked for first.
    EXPECT_EQ(o.out.text,
              "Granted for this conversation:\n"
              "- Google Chrome (chrome.exe): screenshots only\n"
              "- XTerm again (xterm): left clicks, mouse moves and scrolling only\n"
              "Take a screenshot before clicking.");
    // The user reads each app by its display name, the file that opening it runs where that
    // file is not what the name says, and the whole command where it is more than that file;
    // the grant keeps them all.
    fake_.grants.clear();
    // The last fields are the file that is started, the program that ends up running, and the
    // arguments. They differ for Link A, are equal for XTerm and are absent for Computer_test_app,
    // so only Link A and Env Sketch get a "runs" part.
    fake_.requested =
        std::vector<AppGrant>{{"Link A", "realprog", AppKind::Other, GrantTier::Full,
                               "/usr/bin/linka", "/opt/real/realprog"},
                              {"XTerm", "xterm", AppKind::TerminalIde, GrantTier::Click,
                               "/usr/bin/xterm", "/usr/bin/xterm"},
                              {"Computer_test_app", "computer_test_app", AppKind::Other,
                               GrantTier::Full, std::nullopt, std::nullopt},
                              {"Env Sketch",
                               "vt-sketch",
                               AppKind::Other,
                               GrantTier::Full,
                               "/usr/bin/env",
                               "/opt/bin/vt-sketch",
                               {"VT_FLAG=1", "vt-sketch", "--title", "Env \"Title\""}}};
    o = run(context(), "computer_request_access",
            {{"apps", {"linka", "XTERM", "computer_test_app", "Env Sketch"}}, {"reason", "r"}});
    ASSERT_EQ(o.asked.size(), 1u);
    // In the command line, an argument with a space is quoted and its inner quotes are escaped, so
    // Env "Title" still reads as one argument.
    EXPECT_EQ(o.asked[0].summary,
              "Let the agent control these apps in this conversation: Link A (full control, runs "
              "/opt/real/realprog), XTerm (left clicks, mouse moves and scrolling only), "
              "Computer_test_app (full control), Env Sketch (full control, runs "
              "/opt/bin/vt-sketch, started as /usr/bin/env VT_FLAG=1 vt-sketch --title \"Env "
              "\\\"Title\\\"\"). Reason: r");
    {
        std::lock_guard lock(fake_.mu);
        // Grants are kept by session and then by executable. A missing entry would be created
        // empty by the index operator and so fail the comparison.
        EXPECT_EQ(fake_.grants["s1"]["realprog"], fake_.requested->front());
    }
    // A refused request stores nothing.
    fake_.grants.clear();
    run(context(), "computer_request_access", {{"apps", {"gedit"}}, {"reason", "x"}}, false);
    EXPECT_TRUE(fake_.grants.empty());
}

// Repeated calls in one session must lead to a single end of operating. The first release ends it,
// and the second finds nothing left to do.
TEST_F(ComputerTools, ThreeMarksReleaseOnce) {
    for (int i = 0; i < 3; ++i) run(context(), "computer_list_apps", json::object());
    run::release_running_session(*fx_.core, "s1");
    run::release_running_session(*fx_.core, "s1");
    std::lock_guard lock(fake_.mu);
    EXPECT_EQ(fake_.ended, 1);
}

TEST_F(ComputerTools, Answers) {
    ComputerAction click;
    click.clicks = 2;
    click.x = 640;
    click.y = 360.5;
    EXPECT_EQ(action_answer(click),
              "Clicked 2x at (640, 360.5). Take a screenshot to check the result.");
    EXPECT_EQ(format_number(1.25), "1.25");
    // Large whole numbers are written out in full, never with an exponent.
    EXPECT_EQ(format_number(1e21), "1000000000000000000000");
    // Spaces around the keys are removed while reading, so they do not show up in the answer.
    auto key = read_action("computer_key", {{"keys", " ctrl+s "}});
    ASSERT_TRUE(key);
    EXPECT_EQ(action_answer(*key), "Pressed ctrl+s.");
    key = read_action("computer_key", {{"keys", "ctrl+s"}, {"repeat", 3}});
    EXPECT_EQ(action_answer(*key), "Pressed ctrl+s 3 times.");
    // Counts characters and not bytes: the accented letter takes two bytes in UTF-8, so the text
    // has six bytes but five characters.
    auto typed = read_action("computer_type", {{"text", "héllo"}});
    EXPECT_EQ(action_answer(*typed), "Typed 5 characters.");
    // Modifiers ignore case and repeats and keep their first order; the button is trimmed and its
    // case ignored. A clicks value of 2.0 is accepted as it is whole, whereas a repeat of 2.0 is
    // refused above.
    auto mods = read_action("computer_click", {{"x", 1},
                                               {"y", 1},
                                               {"modifiers", {"Ctrl", "ctrl", "shift"}},
                                               {"button", " Right "},
                                               {"clicks", 2.0}});
    ASSERT_TRUE(mods);
    EXPECT_EQ(mods->modifiers, (std::vector<Modifier>{Modifier::Ctrl, Modifier::Shift}));
    EXPECT_EQ(mods->button, MouseButton::Right);
    EXPECT_EQ(mods->clicks, 2);

    // The image is half the display's size in each direction, 1280x720 against 2560x1440, so the
    // text has to say which of the two the coordinates refer to.
    Screenshot shot{
        "/data/media/computer/s1/shot.png",
        "DP-1",
        {{"DP-1", 0, 0, 2560, 1440, 1.5, true}, {"HDMI-1", 2560, 0, 1920, 1080, 1.0, false}},
        1280,
        720};
    EXPECT_EQ(screenshot_text(shot),
              "Screenshot of display DP-1 (1280x720 pixels). Coordinates for the other computer "
              "tools are pixels in this image.\nwidth: 1280\nheight: 720\ndisplayId: DP-1\n"
              "displays: DP-1 (primary) 2560x1440 at (0, 0) scale 1.5; HDMI-1 1920x1080 at "
              "(2560, 0) scale 1\nMEDIA: /data/media/computer/s1/shot.png");

    // With nothing open the result is still a full object, with an empty array and an explicit
    // null for the front window.
    EXPECT_EQ(app_list_json(AppList{}), "{\n  \"apps\": [],\n  \"frontmost\": null\n}");
    AppList list;
    // The 5 and the false do not appear in the JSON below; of the two numbers only the process id,
    // 12, is given to the model.
    list.apps.push_back(
        {"xterm", "XTerm", 5, 12, false, "~", AppKind::TerminalIde, GrantTier::Click});
    list.frontmost = WindowInfo{"xterm", "XTerm", 5, 12, false};
    // Compared as text, so the order of the keys counts: pid comes before id, which a sorted
    // object would not give.
    EXPECT_EQ(app_list_json(list),
              "{\n  \"apps\": [\n    {\n      \"pid\": 12,\n      \"id\": \"xterm\",\n      "
              "\"name\": \"XTerm\",\n      \"title\": \"~\",\n      \"kind\": \"terminal_ide\",\n"
              "      \"tier\": \"click\"\n    }\n  ],\n  \"frontmost\": {\n    \"pid\": 12,\n    "
              "\"id\": \"xterm\",\n    \"name\": \"XTerm\"\n  }\n}");
}

TEST_F(ComputerTools, ScreenshotGoesToTheSessionFolder) {
    fake_.shot = Screenshot{"/x/shot.png", "DP-1", {}, 4, 3};
    // A blank display name counts as no choice, which the fake records as "-".
    auto o = run(context(), "computer_screenshot", {{"display", "  "}});
    ASSERT_FALSE(o.out.is_error) << o.out.text;
    ASSERT_EQ(o.out.images.size(), 1u);
    EXPECT_EQ(o.out.images[0].media_type, "image/png");
    // The image is handed on by its path exactly as the back end reported it.
    EXPECT_EQ(o.out.images[0].path, "/x/shot.png");
    EXPECT_EQ(fake_.taken(), std::vector<std::string>{"take_screenshot -"});
}

TEST_F(ComputerTools, TakeoverNotice) {
    auto ctx = context();
    // Beginning a step must hand the back end a handler to call when the user takes over. It is
    // read under the fake's own lock.
    ASSERT_TRUE(begin_operating_step(fx_.core, ctx));
    StopHandler handler;
    {
        std::lock_guard lock(fake_.mu);
        handler = fake_.handler;
    }
    ASSERT_TRUE(handler);
    // The event goes out before the row is stored and before the run is cancelled.
    std::size_t rows_at_event = 99;
    bool cancelled_at_event = true;
    ctx.observer =
        std::make_shared<core::EventObserver>([&](const std::string&, const core::AgentEvent& e) {
            if (!e.as<core::ev::Notice>()) return;
            rows_at_event = store::load_session_messages(*fx_.core, "s1")->size();
            cancelled_at_event = ctx.cancel.cancelled();
        });
    // Built only after the observer has been replaced, so that its notice reaches the lambda
    // above.
    handler = make_stop_handler(fx_.core, ctx);
    (*handler)(false);
    (*handler)(true);  // a stop after the takeover: still one notice
    EXPECT_EQ(rows_at_event, 0u);
    EXPECT_FALSE(cancelled_at_event);
    // The handler cancels the run through the context's own cancel state, so the caller's copy
    // sees it too.
    EXPECT_TRUE(ctx.cancel.cancelled());
    auto rows = store::load_session_messages(*fx_.core, "s1");
    ASSERT_TRUE(rows);
    // One row after two calls: the first call decides the wording, here that of the mouse and
    // keyboard, and the later shortcut stop adds nothing.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].role, "notice");
    EXPECT_EQ((*rows)[0].content,
              "Stopped: you used the mouse or keyboard while the agent was controlling the "
              "computer.");
    EXPECT_EQ((*rows)[0].payload->get(), json({{"code", "USER_INTERRUPTED"}}));
    // The app's payloads are a second route for the same event. Other kinds of event may be among
    // them, so only notices are counted.
    const auto events = fx_.app->payloads();
    std::size_t notices = 0;
    for (const auto& p : events)
        if (json::parse(p)["event"]["type"] == "notice") {
            ++notices;
            EXPECT_EQ(json::parse(p)["event"]["code"], "USER_INTERRUPTED");
        }
    EXPECT_EQ(notices, 1u);
}

TEST_F(ComputerTools, NoticeCancelsEvenWhenItCannotBeStored) {
    auto ctx = context();
    // From here on the database fails, so the notice cannot be saved. Cancelling the run and
    // telling the observer must not depend on that.
    fx_.core->db->poison();
    emit_takeover_notice(ctx, *fx_.core, true);
    EXPECT_TRUE(ctx.cancel.cancelled());
    std::lock_guard lock(mu_);
    ASSERT_EQ(notices_.size(), 1u);
    // The true passed above selects the wording for the stop shortcut; false gives the one about
    // the mouse or keyboard.
    EXPECT_EQ(notices_[0].message,
              "Stopped: the stop shortcut was pressed while the agent was controlling the "
              "computer.");
}

TEST_F(ComputerTools, CollectAppNames) {
    // Names are trimmed, blank and non-string entries are dropped, and the order is kept.
    EXPECT_EQ(collect_app_names(json::array({" Notepad ", "", 3, "  ", "Excel"})),
              (std::vector<std::string>{"Notepad", "Excel"}));
    // Repeated names stay in the list; entries for the same executable are merged only when the
    // grants are stored.
    EXPECT_EQ(collect_app_names(json::array({"chrome", "chrome"})).size(), 2u);
}

}  // namespace
}  // namespace vantrel::computer
