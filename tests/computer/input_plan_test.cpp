// Planning and input sequences over scripted ports: what steps an action becomes, the
// checks between them, the releases after failures, the screen mapping, the target and
// tier rules, the own-input rules of the watcher and the operating lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "computer/input.hpp"
#include "computer/operating.hpp"
#include "computer/password.hpp"
#include "computer/plan.hpp"
#include "computer/screenshot.hpp"
#include "computer/state.hpp"
#include "platform/atspi/atspi.hpp"

namespace vantrel::computer {
namespace {

// Records every step and every check in one list, in the order they happened.
struct Script {
    std::vector<std::string> log;
    // Steps are counted from 0, so -1 matches none and each send succeeds. Any other value fails
    // exactly one step; the releases sent after it go through.
    int fail_at = -1;  // the index of the sent step that fails
    // Counts calls to send only. Pauses, marks and checks appear in the log but don't move the
    // index that fail_at is compared with.
    int sent = 0;
    bool interrupt_after_first_move = false;
    bool interrupted = false;
    bool key_not_taken = false;       // the app never shows it took a tab or line end
    bool password_after_key = false;  // a tab or line end moved the focus into one
    bool key_sent = false;

    // The lambdas capture this, so the Script has to outlive the ports made from it. The tests
    // keep it as a local and pass the ports straight into the call.
    InputPorts ports() {
        InputPorts p;
        // The step is logged before the failure is decided, so a step that fails still shows in
        // the log, as "press alt" does in the worker failure test.
        p.send = [this](const InputStep& s) -> Done {
            log.push_back(describe(s));
            // The flag is raised while the move itself still succeeds. The sequence can therefore
            // learn of the interruption only by asking the interrupted port afterwards.
            if (interrupt_after_first_move && std::holds_alternative<MoveStep>(s))
                interrupted = true;
            if (sent++ == fail_at) return refuse(computer_error("boom"));
            return {};
        };
        // Reports the same window as the plan from plan_at, so the front check between chunks or
        // repeats sees no change and the sequence goes on.
        p.front = [this]() -> Outcome<std::optional<WindowInfo>> {
            log.push_back("front?");
            return std::optional<WindowInfo>(WindowInfo{"app", "App", 7, 70, false});
        };
        p.password_check = [this]() -> Done {
            log.push_back("password?");
            // Refuses only once a focus key has been marked, so checks before the key pass and the
            // first one after it reports the password field.
            if (password_after_key && key_sent)
                return refuse(computer_error(ComputerErrorCode::PasswordField, "password"));
            return {};
        };
        // Writes nothing to the log, so the expected lists say nothing about how often or where
        // the sequence asks for an interruption.
        p.interrupted = [this] { return interrupted; };
        p.pause = [this] { log.push_back("pause"); };
        // The mark comes before the key's own send step, so "mark tab" precedes the tab in the
        // log. It also arms password_after_key by setting key_sent.
        p.before_focus_key = [this](char32_t key) -> Done {
            log.push_back(key == U'\t' ? "mark tab" : key == U'\n' ? "mark enter" : "mark ?");
            key_sent = true;
            return {};
        };
        // The refusal uses the real focus_key_stop_text with "not taken" as the reason, which lets
        // a test compare the whole message the agent would get.
        p.after_focus_key = [this](char32_t key) -> Done {
            log.push_back(key == U'\t' ? "taken tab?" : key == U'\n' ? "taken enter?" : "taken ?");
            if (key_not_taken) return refuse(computer_error(focus_key_stop_text(key, "not taken")));
            return {};
        };
        return p;
    }

    // The table is indexed by the modifier's code and relies on the order ctrl 0, shift 1, alt 2,
    // meta 3. Character keys are narrowed to one char, so only ASCII keys read correctly in the
    // log.
    static std::string key_name(const Key& k) {
        static const char* mods[] = {"ctrl", "shift", "alt", "meta"};
        if (k.kind == Key::Kind::Modifier) return mods[k.code];
        if (k.kind == Key::Kind::Character) return std::string(1, static_cast<char>(k.character));
        return "named" + std::to_string(k.code);
    }
    // Coordinates are cut to whole numbers. What is none of the four tested types is read as text,
    // and std::get throws if that is wrong, so a new step type needs a branch of its own here.
    static std::string describe(const InputStep& s) {
        if (auto* m = std::get_if<MoveStep>(&s))
            return "move " + std::to_string(int(m->x)) + "," + std::to_string(int(m->y));
        if (auto* b = std::get_if<ButtonStep>(&s))
            return std::string(b->down ? "down " : "up ") + std::to_string(b->count);
        if (auto* w = std::get_if<WheelStep>(&s))
            return "wheel " + std::to_string(w->dx) + "," + std::to_string(w->dy);
        if (auto* k = std::get_if<KeyStep>(&s))
            return (k->down ? "press " : "release ") + key_name(k->key);
        std::string text;
        // Tabs and line ends are spelled out as backslash forms, which keeps "\r\n" and "\n" apart
        // in the expected logs and in failure output.
        for (char c : std::get<TextStep>(s).text)
            text += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        return "text " + text;
    }
};

// Builds the plan by hand, with points already in screen coordinates, so the sequence tests depend
// on neither a screenshot nor grants.
ActionPlan plan_at(std::vector<Point> points) {
    ActionPlan p;
    p.front = WindowInfo{"app", "App", 7, 70, false};
    p.points = std::move(points);
    return p;
}

using Log = std::vector<std::string>;

// Scrolling goes one notch per axis at a time: 3,-1 takes three wheel steps, the first carrying
// both axes (1,-1) and the other two only the horizontal rest. A repeated key combination is
// released in full before the front and password checks, which run between repeats and not before
// the first.
TEST(InputSequence, EachActionBecomesItsSteps) {
    ComputerAction dbl;
    dbl.kind = ComputerAction::Kind::Click;
    dbl.clicks = 2;
    ComputerAction scroll;
    scroll.kind = ComputerAction::Kind::Scroll;
    scroll.dx = 3;
    scroll.dy = -1;
    ComputerAction key;
    key.kind = ComputerAction::Kind::Key;
    key.keys = "ctrl+shift+t";
    key.repeat = 2;
    struct Case {
        const char* what;
        ComputerAction action;
        std::vector<Point> points;
        Log want;
    } cases[] = {
        {"double click", dbl, {{5, 6}}, {"move 5,6", "pause", "down 1", "up 1", "down 2", "up 2"}},
        {"scroll 3,-1",
         scroll,
         {{1, 1}},
         {"move 1,1", "pause", "wheel 1,-1", "pause", "wheel 1,0", "pause", "wheel 1,0", "pause"}},
        {"ctrl+shift+t twice",
         key,
         {},
         {"press ctrl", "press shift", "press t", "release t", "release shift", "release ctrl",
          "pause", "front?", "password?", "press ctrl", "press shift", "press t", "release t",
          "release shift", "release ctrl", "pause"}},
    };
    for (auto& c : cases) {
        // A new Script per case starts the log and the step count afresh.
        Script s;
        ASSERT_TRUE(perform_input_sequence(c.action, plan_at(c.points), s.ports())) << c.what;
        EXPECT_EQ(s.log, c.want) << c.what;
    }
}

TEST(InputSequence, DragMovesInStepsOfTwentyAndAlwaysReleases) {
    ComputerAction drag;
    drag.kind = ComputerAction::Kind::Drag;
    Script s;
    // 100 pixels in steps of 20 make five moves. The third point equals the second, and that
    // segment of zero length still yields one move, which is why "move 100,0" appears twice before
    // the release.
    ASSERT_TRUE(perform_input_sequence(drag, plan_at({{0, 0}, {100, 0}, {100, 0}}), s.ports()));
    EXPECT_EQ(s.log, (Log{"move 0,0", "pause", "down 1", "move 20,0", "pause", "move 40,0", "pause",
                          "move 60,0", "pause", "move 80,0", "pause", "move 100,0", "pause",
                          "move 100,0", "pause", "up 1"}));

    // The interruption is raised by the move to the start point, yet the button still goes down
    // once. No drag move follows, and the button must come up again or it would stay held on the
    // user's desktop.
    Script taken;
    taken.interrupt_after_first_move = true;
    auto r = perform_input_sequence(drag, plan_at({{0, 0}, {100, 0}}), taken.ports());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ComputerErrorCode::UserInterrupted);
    EXPECT_EQ(taken.log, (Log{"move 0,0", "pause", "down 1", "up 1"}));
}

// Releases run in reverse order of the presses and cover only what went down: alt's press failed,
// so it gets no release. The error returned is the worker's own "boom", not one from the cleanup.
TEST(InputSequence, HeldModifiersAreReleasedAfterAWorkerFailure) {
    ComputerAction click;
    click.kind = ComputerAction::Kind::Click;
    click.modifiers = {Modifier::Ctrl, Modifier::Shift, Modifier::Alt};
    Script s;
    s.fail_at = 3;  // move, ctrl, shift, then alt fails
    auto r = perform_input_sequence(click, plan_at({{1, 2}}), s.ports());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "boom");
    EXPECT_EQ(s.log, (Log{"move 1,2", "pause", "press ctrl", "press shift", "press alt",
                          "release shift", "release ctrl"}));

    ComputerAction key;
    key.kind = ComputerAction::Kind::Key;
    key.keys = "ctrl+a";
    Script k;
    k.fail_at = 1;  // the main key's press fails: no release of it, ctrl still released
    ASSERT_FALSE(perform_input_sequence(key, plan_at({}), k.ports()));
    EXPECT_EQ(k.log, (Log{"press ctrl", "press a", "release ctrl"}));
}

// A chunk ends after 20 characters or after a tab or line end, whichever comes first, and the
// separator stays with the text before it. CR LF counts as one line end and is not split.
TEST(InputSequence, TextChunks) {
    EXPECT_EQ(split_text_chunks("ab\r\ncd"), (std::vector<std::string>{"ab\r\n", "cd"}));
    EXPECT_EQ(split_text_chunks(std::string(45, 'x')),
              (std::vector<std::string>{std::string(20, 'x'), std::string(20, 'x'),
                                        std::string(5, 'x')}));
    EXPECT_EQ(split_text_chunks("a\tb\nc\rd"),
              (std::vector<std::string>{"a\t", "b\n", "c\r", "d"}));
    // Twenty characters, not bytes.
    std::string accents;
    // In UTF-8 each é takes two bytes, so this is 42 bytes but 21 characters. A count by
    // characters gives chunks of 20 and 1; a count by bytes would give three chunks.
    for (int i = 0; i < 21; ++i) accents += "é";
    const auto chunks = split_text_chunks(accents);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1], "é");
}

ComputerAction typing(std::string text) {
    ComputerAction a;
    a.kind = ComputerAction::Kind::Type;
    a.text = std::move(text);
    return a;
}
ComputerAction pressing(std::string keys, std::uint32_t repeat) {
    ComputerAction a;
    a.kind = ComputerAction::Kind::Key;
    a.keys = std::move(keys);
    a.repeat = repeat;
    return a;
}

// A tab or line end with more input after it goes out on its own and is awaited before the
// next check; letters, a plain 20-character cut and a last key are not.
TEST(InputSequence, KeysThatMayMoveTheFocusAreAwaited) {
    // Exactly one full chunk, so adding "y" forces a cut with no focus key at it. That case
    // expects the front and password checks but no mark and no "taken" wait.
    const std::string x20(20, 'x');
    struct Case {
        const char* what;
        ComputerAction action;
        Log want;
    } cases[] = {
        {"tab inside text",
         typing("ab\tcd"),
         {"text ab", "pause", "mark tab", "text \\t", "pause", "taken tab?", "front?", "password?",
          "text cd", "pause"}},
        {"CR LF, and a last line end",
         typing("ab\r\ncd\n"),
         {"text ab", "pause", "mark enter", "text \\r\\n", "pause", "taken enter?", "front?",
          "password?", "text cd\\n", "pause"}},
        {"a tab first",
         typing("\tx"),
         {"mark tab", "text \\t", "pause", "taken tab?", "front?", "password?", "text x", "pause"}},
        {"plain cuts",
         typing(x20 + "y"),
         {"text " + x20, "pause", "front?", "password?", "text y", "pause"}},
        {"tab twice",
         pressing("tab", 2),
         {"mark tab", "press named" + std::to_string(int(NamedKey::Tab)),
          "release named" + std::to_string(int(NamedKey::Tab)), "pause", "taken tab?", "front?",
          "password?", "press named" + std::to_string(int(NamedKey::Tab)),
          "release named" + std::to_string(int(NamedKey::Tab)), "pause"}},
        {"shift+enter twice",
         pressing("shift+enter", 2),
         {"mark enter", "press shift", "press named" + std::to_string(int(NamedKey::Enter)),
          "release named" + std::to_string(int(NamedKey::Enter)), "release shift", "pause",
          "taken enter?", "front?", "password?", "press shift",
          "press named" + std::to_string(int(NamedKey::Enter)),
          "release named" + std::to_string(int(NamedKey::Enter)), "release shift", "pause"}},
        {"enter once",
         pressing("enter", 1),
         {"press named" + std::to_string(int(NamedKey::Enter)),
          "release named" + std::to_string(int(NamedKey::Enter)), "pause"}},
        {"a letter twice",
         pressing("a", 2),
         {"press a", "release a", "pause", "front?", "password?", "press a", "release a", "pause"}},
    };
    for (auto& c : cases) {
        Script s;
        auto r = perform_input_sequence(c.action, plan_at({}), s.ports());
        // gtest evaluates the streamed message only when the assertion fails, so r.error() is not
        // read from a successful result.
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_EQ(s.log, c.want) << c.what;
    }
}

// Nothing after the key goes out when the app never shows it took it (a stop of its own,
// without a code: no password field is known to be there), or when the focus went into a
// password field.
TEST(InputSequence, NothingFollowsAKeyThatWasNotTakenOrLedIntoAPasswordField) {
    // Each action runs once for each reason to stop. The tab repeated three times shows that the
    // stop also ends the remaining repeats, since only one "mark tab" may be logged.
    for (bool not_taken : {true, false}) {
        for (const auto& action : {typing("ab\tcd"), pressing("tab", 3)}) {
            Script s;
            s.key_not_taken = not_taken;
            s.password_after_key = !not_taken;
            auto r = perform_input_sequence(action, plan_at({}), s.ports());
            ASSERT_FALSE(r);
            if (not_taken) {
                // The text has no code in front, unlike the PASSWORD_FIELD case below, so a caller
                // can tell an unknown focus from a password field that was found.
                EXPECT_EQ(r.error().text(),
                          "Stopped after the Tab key: not taken, so it is not known whether the "
                          "focus is now in a password field. Nothing after the key was sent. Take "
                          "a new screenshot, then send the rest as a new action if it still "
                          "belongs there.");
            } else {
                EXPECT_EQ(r.error().text(), "PASSWORD_FIELD: password");
            }
            // The order after the key is wait, front, password. A key not taken stops at the wait,
            // while a password field is found two checks later, so the last log entry shows which
            // check ended the sequence.
            EXPECT_EQ(s.log.back(), not_taken ? "taken tab?" : "password?") << not_taken;
            EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "mark tab"), 1);
            EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "text cd"), 0);
        }
    }
}

// What shows that the app took a tab or line end, after the mark: another of its elements
// gaining the focus, or the focused one inserting the key as text.
TEST(PasswordCheck, WhatShowsAKeyWasTaken) {
    using platform::atspi::AppEvent;
    using K = AppEvent::Kind;
    // The cases vary one thing at a time against the sender ":1.5" and the focused element "/a". A
    // focus gain needs the same sender but another path; inserted text needs the same sender and
    // the same path.
    struct Case {
        AppEvent event;
        char32_t key;
        bool taken;
    } cases[] = {
        {{K::FocusGained, ":1.5", "/b", ""}, U'\t', true},
        {{K::FocusGained, ":1.5", "/a", ""}, U'\t', false},  // late news of the old focus
        {{K::FocusGained, ":1.9", "/b", ""}, U'\t', false},  // another app
        {{K::FocusLost, ":1.5", "/a", ""}, U'\t', false},    // lost, not yet gained elsewhere
        {{K::TextInserted, ":1.5", "/a", "\t"}, U'\t', true},
        {{K::TextInserted, ":1.5", "/a", "xy\t"}, U'\t', true},
        {{K::TextInserted, ":1.5", "/a", "c"}, U'\t', false},  // a letter typed before it
        {{K::TextInserted, ":1.5", "/b", "\t"}, U'\t', false},
        {{K::TextInserted, ":1.5", "/a", "\n"}, U'\t', false},
        {{K::TextInserted, ":1.5", "/a", "\n"}, U'\n', true},
        {{K::TextInserted, ":1.5", "/a", "\r"}, U'\n', true},
        {{K::TextInserted, ":1.5", "/a", "\n    "}, U'\n', true},  // with the indentation
        {{K::TextInserted, ":1.5", "/a", "    "}, U'\t', false},   // a tab as spaces
        {{K::TextInserted, ":1.5", "/a", ""}, U'\n', false},
        {{K::FocusGained, ":1.5", "/b", ""}, U'\n', true},
    };
    // The inserted text may hold more than the key: "xy\t" has it at the end, a line end with
    // indentation at the start. For an enter, "\r" counts as well as "\n".
    for (const auto& c : cases)
        EXPECT_EQ(platform::atspi::event_takes_key(c.event, ":1.5", "/a", c.key), c.taken)
            << int(c.event.kind) << " " << c.event.path << " [" << c.event.text << "]";
}

TEST(Planning, MapToScreen) {
    ScreenshotRecord shot;
    shot.display = DisplayInfo{"a", 0, 0, 2560, 1440, 1, true};
    shot.width = 1280;
    shot.height = 720;
    struct Case {
        double x, y;
        std::optional<Point> want;
    } cases[] = {{100, 50, Point{201, 101}},     {1279.9, 719.9, Point{2559, 1439}},
                 {1279.5, 0, Point{2559, 1}},    {-0.0, 0, Point{1, 1}},
                 {1280, 0, std::nullopt},        {-0.5, 0, std::nullopt},
                 {std::nan(""), 0, std::nullopt}};
    for (const auto& c : cases) {
        auto got = map_to_screen(shot, c.x, c.y);
        if (c.want) {
            ASSERT_TRUE(got) << c.x;
            EXPECT_EQ(*got, *c.want) << c.x;
        } else {
            EXPECT_FALSE(got) << c.x;
        }
    }
    // The message gives the coordinates as the caller sent them, in short form: 1280 without
    // decimals, 12.25 with them.
    EXPECT_EQ(map_to_screen(shot, 1280, 0).error().message,
              "Point (1280, 0) is outside the last screenshot (1280x720).");
    EXPECT_EQ(map_to_screen(shot, 12.25, -3).error().message,
              "Point (12.25, -3) is outside the last screenshot (1280x720).");
    // The display's own origin is added after scaling: 0.5 * 2 = 1, so the corner lands at 1920 +
    // 1 and -100 + 1. A display above or left of the origin gives negative coordinates.
    shot.display.left = 1920;
    shot.display.top = -100;
    EXPECT_EQ(*map_to_screen(shot, 0, 0), (Point{1921, -99}));
}

TEST(Planning, TargetsAndTiers) {
    // The own executable is given a Full grant on purpose: the check below must still refuse it,
    // so a grant can't open the agent's own window to input.
    std::unordered_map<std::string, AppGrant> grants{
        {"xterm", {"XTerm", "xterm", AppKind::TerminalIde, GrantTier::Click}},
        {"firefox", {"Firefox", "firefox", AppKind::Browser, GrantTier::Read}},
        {"gedit", {"Gedit", "gedit", AppKind::Other, GrantTier::Full}},
        {globals().own_exe_name, {"Me", globals().own_exe_name, AppKind::Other, GrantTier::Full}}};
    // Folds both outcomes into one string, the tier name or the error text with its code, so each
    // rule can be checked in one line.
    auto msg = [&](WindowInfo w) {
        auto r = check_target_window(grants, w);
        return r ? std::string(tier_name(*r)) : r.error().text();
    };
    EXPECT_EQ(msg({"gedit", "Gedit", 1, 2, false}), "full");
    EXPECT_EQ(msg({globals().own_exe_name, "Me", 1, 99999, false}),
              std::string("APP_NOT_GRANTED: ") + kOwnAppText);
    // The on-screen keyboard gets its own refusal rather than the advice to request access, which
    // the next case expects for an ordinary app without a grant.
    EXPECT_EQ(msg({"OSK.EXE", "Keyboard", 1, 2, false}),
              "APP_NOT_GRANTED: Keyboard (OSK.EXE) types into other apps, so the agent cannot use "
              "it. Use computer_type or computer_key on a granted app.");
    EXPECT_EQ(msg({"mousepad", "Mousepad", 1, 2, false}),
              "APP_NOT_GRANTED: Mousepad (mousepad) is not granted for this conversation. Call "
              "computer_request_access first.");
    // The last field set to true refuses the window although gedit holds a Full grant. The error
    // carries no code, because requesting access would not help.
    EXPECT_EQ(msg({"gedit", "Gedit", 1, 2, true}),
              "Gedit runs as administrator, so input to it is blocked by the system. Ask the user "
              "to do this step.");

    ComputerAction right;
    right.kind = ComputerAction::Kind::Click;
    right.button = MouseButton::Right;
    ComputerAction left;
    // The button is left at its default, which check_tier treats as a left click.
    left.kind = ComputerAction::Kind::Click;
    ComputerAction drag;
    drag.kind = ComputerAction::Kind::Drag;
    EXPECT_TRUE(check_tier(GrantTier::Click, left));
    EXPECT_EQ(check_tier(GrantTier::Click, right).error().text(),
              "TIER_CLICK_ONLY: This app is granted at tier \"click\" (terminals, IDEs and file "
              "managers): only left clicks without modifiers, moves and scrolls are allowed, click "
              "is blocked. Use the shell or file tools instead.");
    // A drag is refused at the Click tier as well. Only the part of the message that names the
    // action is compared, since the rest is covered by the right click above.
    EXPECT_NE(check_tier(GrantTier::Click, drag).error().message.find(", drag is blocked."),
              std::string::npos);
    EXPECT_EQ(check_tier(GrantTier::Read, left).error().code, ComputerErrorCode::TierReadOnly);
}

// Computer state is global, so each test works on a conversation record of its own, named after
// the test. The window lookups and layout are plain members that a test changes between calls.
struct PlanFixture : ::testing::Test {
    std::string id =
        "plan-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<DisplayInfo> displays{{"screen", 0, 0, 1920, 1080, 1, true}};
    std::unordered_map<std::uint64_t, WindowInfo> at;  // by x coordinate
    WindowInfo front{"app", "App", 7, 70, false};
    int password_checks = 0;

    // "app" is the front window and may do everything; "term" allows only what the Click tier
    // does. No screenshot is stored here, so a test that needs one calls shoot().
    void SetUp() override {
        auto guard = lock_computer_state();
        auto& rec = guard->record(id);
        rec.grants["app"] = {"App", "app", AppKind::Other, GrantTier::Full};
        rec.grants["term"] = {"Term", "term", AppKind::TerminalIde, GrantTier::Click};
    }
    // The record would otherwise outlive the fixture, and a repeated run of the same test would
    // begin with an old screenshot.
    void TearDown() override { forget_conversation_state(id); }
    // Stores a 1280x720 picture of the 1920x1080 display, a scale of 1.5, along with the signature
    // of the layout at this moment. Changing displays afterwards makes the record out of date.
    void shoot() {
        auto guard = lock_computer_state();
        guard->record(id).last_screenshot =
            ScreenshotRecord{displays[0], 1280, 720, display_layout_signature(displays)};
    }
    PlanPorts ports() {
        PlanPorts p;
        p.displays = [this]() -> Outcome<std::vector<DisplayInfo>> { return displays; };
        p.front = [this]() -> Outcome<std::optional<WindowInfo>> { return front; };
        // Only x is looked up; y is ignored. A point without an entry belongs to the front window,
        // so a test lists just the windows that differ.
        p.at_point = [this](std::int32_t x, std::int32_t) -> Outcome<std::optional<WindowInfo>> {
            auto it = at.find(static_cast<std::uint64_t>(x));
            if (it == at.end()) return std::optional<WindowInfo>(front);
            return std::optional<WindowInfo>(it->second);
        };
        p.password_check = [this]() -> Done {
            ++password_checks;
            return {};
        };
        return p;
    }
};

TEST_F(PlanFixture, CoordinatesNeedAScreenshotOfTheCurrentLayout) {
    ComputerAction click;
    click.kind = ComputerAction::Kind::Click;
    click.x = 100;
    click.y = 50;
    EXPECT_EQ(execute_computer_action(id, click, ports()).error().text(),
              "SCREENSHOT_REQUIRED: No screenshot in this conversation yet. Take a new screenshot "
              "with computer_screenshot first.");
    shoot();
    auto plan = execute_computer_action(id, click, ports());
    ASSERT_TRUE(plan);
    // With the scale of 1.5, (100 + 0.5) * 1.5 = 150.75 and (50 + 0.5) * 1.5 = 75.75; both are cut
    // to whole pixels.
    EXPECT_EQ(plan->points, (std::vector<Point>{{150, 75}}));
    EXPECT_EQ(plan->front, front);
    EXPECT_EQ(password_checks, 0);
    // The display in the screenshot is unchanged, but the added one alters the layout signature,
    // and that alone makes the old screenshot unusable.
    displays.push_back({"right", 1920, 0, 800, 600, 1, false});
    EXPECT_EQ(execute_computer_action(id, click, ports()).error().text(),
              "SCREENSHOT_REQUIRED: The display layout changed since the last screenshot. Take a "
              "new screenshot with computer_screenshot first.");
}

// shoot() is not called, so the plan has to succeed without coordinates to map. The single
// password check happens while planning, before any input is sent.
TEST_F(PlanFixture, TypingNeedsNoScreenshotButAPasswordCheck) {
    ComputerAction type;
    type.kind = ComputerAction::Kind::Type;
    type.text = "hi";
    ASSERT_TRUE(execute_computer_action(id, type, ports()));
    EXPECT_EQ(password_checks, 1);
}

TEST_F(PlanFixture, EveryWindowOnTheWayCountsAtItsTier) {
    shoot();
    ComputerAction drag;
    drag.kind = ComputerAction::Kind::Drag;
    drag.path = {{0, 0}, {100, 0}};
    // The drag's end point x 100 maps to 150, which is this key. Its start maps to 0 and falls
    // back to the fully granted front window, so the refusal comes from the end point alone.
    at[150] = WindowInfo{"term", "Term", 9, 90, false};
    EXPECT_EQ(execute_computer_action(id, drag, ports()).error().code,
              ComputerErrorCode::TierClickOnly);
    at[150] = WindowInfo{"other", "Other", 9, 91, false};
    EXPECT_EQ(execute_computer_action(id, drag, ports()).error().code,
              ComputerErrorCode::AppNotGranted);
    // x 1280 is one past the last column, so the path is refused for its coordinates although its
    // first point is valid.
    drag.path = {{0, 0}, {1280, 0}};
    EXPECT_EQ(execute_computer_action(id, drag, ports()).error().message,
              "Point (1280, 0) is outside the last screenshot (1280x720).");
}

// Only a definite "no password field" passes. No answer at all is reported as a timeout, and a
// failed check puts its own error text in the parentheses; both carry the same code as a real
// password field.
TEST(PasswordCheck, EveryDoubtRefuses) {
    const std::string tail =
        " The agent never types into password fields. Ask the user to type it.";
    EXPECT_TRUE(password_decision(std::expected<bool, std::string>(false)));
    EXPECT_EQ(password_decision(std::expected<bool, std::string>(true)).error().text(),
              "PASSWORD_FIELD: The focused field is a password field." + tail);
    EXPECT_EQ(password_decision(std::nullopt).error().text(),
              "PASSWORD_FIELD: Could not check whether the focused field is a password field "
              "(Timed out.)." +
                  tail);
    EXPECT_EQ(password_decision(std::expected<bool, std::string>(std::unexpected("no bus")))
                  .error()
                  .message,
              "Could not check whether the focused field is a password field (no bus)." + tail);
}

// The pointer counts as the agent's within 8 pixels, measured as a true distance: (106, 106) is
// only 6 away on each axis, but 36 + 36 = 72 exceeds 64.
TEST(OwnInput, PointerAndPresses) {
    WatchState w;
    w.agent_x = 100;
    w.agent_y = 100;
    w.target_x = 100;
    w.target_y = 100;
    w.position_known = true;
    EXPECT_FALSE(w.pointer_is_users(108, 100));  // d² 64
    EXPECT_TRUE(w.pointer_is_users(108, 101));   // d² 65
    EXPECT_TRUE(w.pointer_is_users(106, 106));
    w.target_x = 500;  // a move under way: near its target is the agent's
    EXPECT_FALSE(w.pointer_is_users(505, 100));
    w.position_known = false;  // the first look only sets the reference
    // This look makes (900, 900) the reference, so (905, 900) is still near it and (100, 100), the
    // agent's earlier place, now counts as the user's.
    EXPECT_FALSE(w.pointer_is_users(900, 900));
    EXPECT_FALSE(w.pointer_is_users(905, 900));
    EXPECT_TRUE(w.pointer_is_users(100, 100));
    // Read while a move was made: the old place of the pointer is not the user's.
    const std::uint64_t before = w.moves.load();
    w.begin_move(300, 300);
    w.end_move(300, 300);
    EXPECT_FALSE(w.pointer_is_users(900, 900, before));
    EXPECT_TRUE(w.pointer_is_users(900, 900, w.moves.load()));

    WatchState p;
    EXPECT_FALSE(p.take_own_press(10));  // an unannounced XTEST press is the user's
    // Announces two presses at time 1000. Each take uses one up, so the third press is the user's
    // even though it comes well within the time limit.
    p.announce_presses(2, 1'000);
    EXPECT_TRUE(p.take_own_press(2'000));
    EXPECT_TRUE(p.take_own_press(3'000));
    EXPECT_FALSE(p.take_own_press(4'000));
    p.announce_presses(1, 10'000);
    EXPECT_FALSE(p.take_own_press(10'000 + WatchState::kPressesLapseNs + 1));  // lapsed
}

// The test sets the operating conversation and the handler by hand and then drives the public
// calls. One operation may report a stop to its handler once, however many stops or user inputs
// follow.
TEST(Operating, StopsReachTheHandlerOnceAndOnlyWhileOperating) {
    // Without a display the watcher cannot start: begin fails and leaves nobody operating.
    std::vector<bool> calls;
    auto handler =
        std::make_shared<const std::function<void(bool)>>([&](bool b) { calls.push_back(b); });
    request_computer_stop();  // nobody operates: nothing
    {
        auto guard = lock_computer_state();
        guard->operating = "A";  // as a begin whose watcher runs
    }
    {
        // The handler has a mutex of its own, apart from the computer state lock, so it is written
        // under that one.
        std::lock_guard lock(globals().stop_handler->mu);
        globals().stop_handler->handler = handler;
    }
    // The flag is global and could be left over from earlier calls, so it starts from a known
    // value.
    globals().interrupted->store(false);
    // A second conversation is turned away while "A" operates, and the calls below show that "A"
    // keeps its handler.
    EXPECT_EQ(begin_operating("B", handler).error().message, kAnotherOperatingText);
    request_computer_stop();
    report_user_input();
    request_computer_stop();
    // The first stop made the one call, with true. The user input and the second stop after it add
    // nothing.
    EXPECT_EQ(calls, (std::vector<bool>{true}));
    // Ending clears the interrupted flag, so the next operation does not start out as stopped. It
    // also gives up the right to operate: the later stop reaches nobody, and a step for "A" is
    // refused.
    end_operating("A");
    EXPECT_FALSE(globals().interrupted->load());
    request_computer_stop();
    EXPECT_EQ(calls.size(), 1u);
    Done op = computer_operate_step("A", ComputerAction{});
    EXPECT_EQ(op.error().message,
              "Internal error: begin_operating was not called for this conversation.");
}

}  // namespace
}  // namespace vantrel::computer
