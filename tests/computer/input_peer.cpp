// Acting on a real desktop (run under with_display.sh: Xvfb 1920x1080, openbox, a private
// session bus with AT-SPI by activation): clicks, typing and keys reach the GTK test app
// (its log shows what arrived), password fields and click-tier apps refuse, and a second
// X client standing in for the user takes over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "computer/apps.hpp"
#include "computer/input.hpp"
#include "computer/operating.hpp"
#include "computer/password.hpp"
#include "computer/plan.hpp"
#include "computer/screenshot.hpp"
#include "computer/state.hpp"
#include "computer/windows.hpp"
#include "platform/atspi/atspi.hpp"
#include "platform/process.hpp"

#include <gio/gio.h>
#include <signal.h>

// Last: Xlib's macros would clash with the project headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace vantrel::computer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename F>
bool eventually(F ok, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ok();
}

// Another client of the desktop: the user's hand.
struct User {
    Display* d = XOpenDisplay(nullptr);
    ~User() {
        if (d) XCloseDisplay(d);
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
        XSync(d, False);
    }
    void key(KeySym ks) {
        const KeyCode kc = XKeysymToKeycode(d, ks);
        XTestFakeKeyEvent(d, kc, True, CurrentTime);
        XTestFakeKeyEvent(d, kc, False, CurrentTime);
        XSync(d, False);
    }
};

struct TestApp {
    fs::path log;
    std::optional<platform::Process> proc;
    std::uint32_t pid = 0;
    int plain_x = 0, plain_y = 0;  // screen origin of the plain entry

    std::string text() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool logged(const std::string& line) const {
        return text().find(line + "\n") != std::string::npos;
    }
};

struct Acting : ::testing::Test {
    static inline fs::path dir;
    std::string id =
        std::string("act-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::mutex mu;
    std::vector<bool> stops;  // guarded by mu
    std::vector<std::unique_ptr<TestApp>> apps;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vantrel-act-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    void TearDown() override {
        end_operating(id);
        forget_conversation_state(id);
        for (auto& a : apps)
            if (a->proc) a->proc->kill_tree();
        apps.clear();
    }

    StopHandler handler() {
        return std::make_shared<const std::function<void(bool)>>([this](bool by_shortcut) {
            std::lock_guard lock(mu);
            stops.push_back(by_shortcut);
        });
    }
    std::vector<bool> stop_calls() {
        std::lock_guard lock(mu);
        return stops;
    }
    void clear_stops() {
        std::lock_guard lock(mu);
        stops.clear();
    }

    TestApp& start_app(const std::string& focus, const std::string& title) {
        auto app = std::make_unique<TestApp>();
        app->log = dir / (title + ".log");
        fs::remove(app->log);
        platform::ProcessSpec spec;
        spec.argv = {std::getenv("COMPUTER_TEST_APP"),
                     app->log.string(),
                     "--title",
                     title,
                     "--focus",
                     focus,
                     "--at",
                     "200,150"};
        auto p = platform::Process::spawn(spec);
        EXPECT_TRUE(p) << p.error().message;
        app->pid = static_cast<std::uint32_t>(p->pid());
        app->proc = std::move(*p);
        EXPECT_TRUE(eventually([&] { return app->text().find("ready ") != std::string::npos; }));
        std::istringstream in(app->text());
        std::string word, name;
        while (in >> word)
            if (word == "at" && in >> name && name == "plain") in >> app->plain_x >> app->plain_y;
        store_grants(id, {AppGrant{"Computer_test_app", "computer_test_app", AppKind::Other,
                                   GrantTier::Full}});
        auto opened = open_app(id, "computer_test_app");
        EXPECT_TRUE(opened) << opened.error().text();
        EXPECT_TRUE(eventually([&] {
            auto f = front_window();
            return f && *f && (*f)->pid == app->pid;
        }));
        // In front is not yet focused: the entry has the keyboard focus once the window
        // manager has activated the window, and only then can the password check tell.
        EXPECT_TRUE(eventually([&] {
            auto r = check_password_field();
            return r || !r.error().message.starts_with("Could not check");
        }));
        apps.push_back(std::move(app));
        return *apps.back();
    }

    void screenshot() {
        auto shot = take_screenshot(id, std::nullopt, dir / id);
        ASSERT_TRUE(shot) << shot.error().text();
    }

    // Another app, killed with the test's others.
    TestApp& spawn(const std::vector<std::string>& argv, const fs::path& log) {
        auto app = std::make_unique<TestApp>();
        app->log = log;
        fs::remove(log);
        platform::ProcessSpec spec;
        spec.argv = argv;
        spec.stdout_io = platform::Io::null;
        spec.stderr_io = platform::Io::null;
        auto p = platform::Process::spawn(spec);
        EXPECT_TRUE(p) << p.error().message;
        if (p) {
            app->pid = static_cast<std::uint32_t>(p->pid());
            app->proc = std::move(*p);
        }
        apps.push_back(std::move(app));
        return *apps.back();
    }

    // The first window of that app, once listed, in front.
    static bool to_front(const std::string& exe) {
        std::optional<AppWindow> found;
        const bool listed = eventually(
            [&] {
                auto w = request_app_windows();
                if (!w) return false;
                for (const auto& a : *w)
                    if (a.exe == exe) {
                        found = a;
                        break;
                    }
                return found.has_value();
            },
            60s);
        if (!listed) return false;
        return bring_app_to_front(
                   WindowInfo{found->exe, found->name, found->hwnd, found->pid, false})
            .has_value();
    }

    static ComputerAction click(double x, double y, MouseButton b = MouseButton::Left) {
        ComputerAction a;
        a.kind = ComputerAction::Kind::Click;
        a.x = x;
        a.y = y;
        a.button = b;
        return a;
    }
    static ComputerAction type(std::string text) {
        ComputerAction a;
        a.kind = ComputerAction::Kind::Type;
        a.text = std::move(text);
        return a;
    }
    static ComputerAction key(std::string keys) {
        ComputerAction a;
        a.kind = ComputerAction::Kind::Key;
        a.keys = std::move(keys);
        return a;
    }
};

// Screen pixel of screenshot pixel v: the 1920x1080 screen is shot at 1280x720.
int on_screen(double v) {
    return static_cast<int>(std::floor(1.5 * (v + 0.5)));
}
double in_shot(int screen) {
    return std::floor(screen / 1.5);
}

TEST_F(Acting, ClicksTypingAndKeysReachTheApp) {
    TestApp& app = start_app("plain", "Act");
    ASSERT_TRUE(begin_operating(id, handler()));
    const double x = in_shot(app.plain_x + 300), y = in_shot(app.plain_y + 300);
    EXPECT_EQ(computer_operate_step(id, click(x, y)).error().text(),
              "SCREENSHOT_REQUIRED: No screenshot in this conversation yet. Take a new screenshot "
              "with computer_screenshot first.");
    screenshot();
    auto clicked = computer_operate_step(id, click(x, y));
    ASSERT_TRUE(clicked) << clicked.error().text();
    EXPECT_TRUE(eventually([&] {
        return app.logged("click 1 1 " + std::to_string(on_screen(x)) + " " +
                          std::to_string(on_screen(y)));
    })) << app.text();

    auto typed = computer_operate_step(id, type("hello é+?"));
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_TRUE(eventually([&] { return app.logged("text plain hello é+?"); })) << app.text();
    auto plus = computer_operate_step(id, key("+"));
    ASSERT_TRUE(plus) << plus.error().text();
    EXPECT_TRUE(eventually([&] { return app.logged("text plain hello é+?+"); })) << app.text();
    auto upper = computer_operate_step(id, key("shift+a"));
    ASSERT_TRUE(upper) << upper.error().text();
    EXPECT_TRUE(eventually([&] { return app.logged("text plain hello é+?+A"); })) << app.text();
    EXPECT_TRUE(stop_calls().empty());  // none of that was the user's
}

TEST_F(Acting, PasswordFieldsAndClickTierAppsRefuse) {
    TestApp& app = start_app("secret", "Secret");
    ASSERT_TRUE(begin_operating(id, handler()));
    const std::string refused =
        "PASSWORD_FIELD: The focused field is a password field. The agent never types into "
        "password fields. Ask the user to type it.";
    EXPECT_EQ(computer_operate_step(id, type("hunter2")).error().text(), refused);
    EXPECT_EQ(computer_operate_step(id, key("enter")).error().text(), refused);
    EXPECT_FALSE(app.logged("text secret 1"));

    // xterm exposes nothing to AT-SPI and is granted at tier click.
    platform::ProcessSpec spec;
    spec.argv = {"xterm", "-geometry", "80x24+900+500"};
    auto xterm = platform::Process::spawn(spec);
    ASSERT_TRUE(xterm);
    store_grants(id, *validate_app_grants({"xterm"}));
    ASSERT_TRUE(eventually([&] {
        auto w = request_app_windows();
        return w && std::ranges::any_of(*w, [&](const AppWindow& a) { return a.exe == "xterm"; });
    }));
    ASSERT_TRUE(open_app(id, "xterm"));
    screenshot();
    EXPECT_EQ(computer_operate_step(id, type("ls")).error().code, ComputerErrorCode::TierClickOnly);
    EXPECT_EQ(computer_operate_step(id, click(700, 400, MouseButton::Right)).error().text(),
              "TIER_CLICK_ONLY: This app is granted at tier \"click\" (terminals, IDEs and file "
              "managers): only left clicks without modifiers, moves and scrolls are allowed, click "
              "is blocked. Use the shell or file tools instead.");
    EXPECT_EQ(computer_operate_step(id, click(1280, 0)).error().text(),
              "Point (1280, 0) is outside the last screenshot (1280x720).");
    // The test app's window is under the point while xterm is in front; without its
    // grant the click is refused for it.
    {
        auto guard = lock_computer_state();
        guard->record(id).grants.erase("computer_test_app");
    }
    EXPECT_EQ(
        computer_operate_step(id, click(in_shot(app.plain_x + 20), in_shot(app.plain_y + 300)))
            .error()
            .text(),
        "APP_NOT_GRANTED: Computer_test_app (computer_test_app) is not granted for this "
        "conversation. Call computer_request_access first.");
    // A new monitor makes the screenshot stale.
    Display* d = XOpenDisplay(nullptr);
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = XInternAtom(d, "EXTRA", False);
    m->x = 0;
    m->y = 0;
    m->width = 960;
    m->height = 1080;
    m->mwidth = 254;
    m->mheight = 286;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
    XSync(d, False);
    const auto stale = computer_operate_step(id, click(1000, 600));
    XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, "EXTRA", False));
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_EQ(stale.error().text(),
              "SCREENSHOT_REQUIRED: The display layout changed since the last screenshot. Take a "
              "new screenshot with computer_screenshot first.");
    xterm->kill_tree();
}

TEST_F(Acting, TheUserTakesOverAndAStopIsHeardOnce) {
    TestApp& app = start_app("plain", "Takeover");
    ASSERT_TRUE(begin_operating(id, handler()));
    screenshot();
    // Motion of another client while a long text is typed.
    Done typed;
    std::thread agent([&] { typed = computer_operate_step(id, type(std::string(2000, 'x'))); });
    ASSERT_TRUE(
        eventually([&] { return app.text().find(std::string(40, 'x')) != std::string::npos; }));
    User user;
    user.move(1700, 900);
    agent.join();
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text(), std::string("USER_INTERRUPTED: ") + kUserInterruptedText);
    EXPECT_EQ(stop_calls(), (std::vector<bool>{false}));
    EXPECT_FALSE(app.logged("text plain " + std::string(2000, 'x')));
    EXPECT_EQ(computer_operate_step(id, click(10, 10)).error().code,
              ComputerErrorCode::UserInterrupted);

    // The next run acts again; a key of the user's during a long drag stops it, even when
    // the last run's watcher stopped before it read all of that run's presses.
    end_operating(id);
    clear_stops();
    globals().watch_state->announce_presses(40);
    ASSERT_TRUE(begin_operating(id, handler()));
    screenshot();
    ComputerAction drag;
    drag.kind = ComputerAction::Kind::Drag;
    const double bx = in_shot(app.plain_x + 20), by = in_shot(app.plain_y + 300);
    for (int i = 0; i < 200; ++i) drag.path.push_back({bx + (i % 2) * 200, by});
    std::atomic<int> moves_seen{0};
    Done dragged;
    std::atomic<bool> drag_ended{false};
    auto start_drag = [&] {
        drag_ended = false;
        return std::thread([&] {
            dragged = computer_operate_step(id, drag);
            drag_ended = true;
        });
    };
    // The drag takes seconds; once it holds the button it is under way. A drag that ends
    // first fails with its own text.
    User watcher;
    auto holds_button = [&](std::thread& agent) {
        const bool held = eventually([&] {
            Window r, c;
            int rx = 0, ry = 0, wx, wy;
            unsigned mask;
            XQueryPointer(watcher.d, DefaultRootWindow(watcher.d), &r, &c, &rx, &ry, &wx, &wy,
                          &mask);
            return drag_ended.load() || (mask & Button1Mask) != 0;
        });
        if (held && !drag_ended.load()) return true;
        request_computer_stop();
        agent.join();
        ADD_FAILURE() << "the drag never held the button: "
                      << (dragged ? std::string("it finished") : dragged.error().text());
        return false;
    };
    std::thread agent2 = start_drag();
    if (!holds_button(agent2)) return;
    user.key(XK_a);
    agent2.join();
    ASSERT_FALSE(dragged);
    EXPECT_EQ(dragged.error().code, ComputerErrorCode::UserInterrupted);
    EXPECT_EQ(stop_calls(), (std::vector<bool>{false}));
    (void)moves_seen;

    // computer_stop during a drag: heard once; another conversation meanwhile is refused
    // input but may take a screenshot.
    end_operating(id);
    clear_stops();
    ASSERT_TRUE(begin_operating(id, handler()));
    screenshot();
    std::thread agent3 = start_drag();
    if (!holds_button(agent3)) return;
    request_computer_stop();
    request_computer_stop();
    const std::string other = id + "-other";
    EXPECT_EQ(begin_operating(other, handler()).error().message, kAnotherOperatingText);
    EXPECT_EQ(computer_operate_step(other, click(10, 10)).error().message, kAnotherOperatingText);
    EXPECT_TRUE(take_screenshot(other, std::nullopt, dir / other));
    agent3.join();
    forget_conversation_state(other);
    ASSERT_FALSE(dragged);
    EXPECT_EQ(dragged.error().code, ComputerErrorCode::UserInterrupted);
    EXPECT_EQ(stop_calls(), (std::vector<bool>{true}));

    end_operating(id);
    clear_stops();
    ASSERT_TRUE(begin_operating(id, handler()));
    screenshot();
    auto again = computer_operate_step(id, click(bx, by));
    EXPECT_TRUE(again) << again.error().text();
    EXPECT_TRUE(stop_calls().empty());
}

TEST_F(Acting, InputWhileAnApprovalIsOpenStopsNothing) {
    start_app("plain", "Paused");
    ASSERT_TRUE(begin_operating(id, handler()));
    set_watch_paused(id, true);
    User user;
    user.move(1500, 100);
    user.key(XK_b);
    std::this_thread::sleep_for(500ms);  // the watcher looks every 200 ms
    set_watch_paused(id, false);
    EXPECT_TRUE(stop_calls().empty());
    EXPECT_FALSE(globals().interrupted->load());
    // Where the user left the pointer is the new reference, not a move of theirs.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(stop_calls().empty());
    user.move(100, 1000);
    EXPECT_TRUE(eventually([&] { return stop_calls() == std::vector<bool>{false}; }));
}

TEST_F(Acting, TypingStopsWhenTheFocusMovesIntoAPasswordField) {
    TestApp& app = start_app("plain", "Moving");
    ASSERT_TRUE(begin_operating(id, handler()));
    ASSERT_TRUE(computer_operate_step(id, type("ok")));  // the plain entry is known focused
    // The tab ends the first chunk and moves the focus to the password entry.
    const auto r = computer_operate_step(id, type("ab\tcd"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ComputerErrorCode::PasswordField);
    EXPECT_TRUE(app.logged("text plain okab")) << app.text();
    EXPECT_EQ(app.text().find("text secret"), std::string::npos) << app.text();

    // The same for a repeated Tab: the second press waits for the first to be taken.
    app.proc->kill_tree();
    TestApp& keys = start_app("plain", "MovingKeys");
    ComputerAction tabs = key("tab");
    tabs.repeat = 2;
    const auto k = computer_operate_step(id, tabs);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().text(),
              "PASSWORD_FIELD: The focused field is a password field. The agent never types into "
              "password fields. Ask the user to type it.");
    const std::string log = keys.text();
    EXPECT_EQ(log.find("key 65289"), log.rfind("key 65289")) << log;  // one Tab
}

TEST_F(Acting, TabsAndLineEndsAreTakenBeforeTypingGoesOn) {
    // A multi-line field takes them as text: the focus stays and typing goes on.
    TestApp& notes = start_app("notes", "Notes");
    ASSERT_TRUE(begin_operating(id, handler()));
    auto typed = computer_operate_step(id, type("ab\tcd\nef"));
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_TRUE(eventually([&] { return notes.logged("text notes ab\\tcd\\nef"); }))
        << notes.text();
    notes.proc->kill_tree();

    // A single-line field acts on a line end without a sign the check could wait for: the
    // rest is not typed.
    TestApp& plain = start_app("plain", "Enter");
    const auto r = computer_operate_step(id, type("ab\ncd"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Stopped after the Enter key: the app did not show within 2 seconds that it acted "
              "on it, so it is not known whether the focus is now in a password field. Nothing "
              "after the key was sent. Take a new screenshot, then send the rest as a new action "
              "if it still belongs there.");
    EXPECT_TRUE(plain.logged("text plain ab")) << plain.text();
    EXPECT_EQ(plain.text().find("text plain abc"), std::string::npos) << plain.text();
}

TEST_F(Acting, BringsTheAppBackToTheFront) {
    TestApp& app = start_app("plain", "Front");
    auto mine = front_window();
    ASSERT_TRUE(mine && *mine);
    EXPECT_TRUE(bring_app_to_front(**mine));  // already in front
    platform::ProcessSpec spec;
    spec.argv = {"xterm", "-geometry", "80x24+900+500"};
    auto xterm = platform::Process::spawn(spec);
    ASSERT_TRUE(xterm);
    ASSERT_TRUE(eventually([&] {
        auto f = front_window();
        return f && *f && (*f)->exe == "xterm";
    }));
    auto raised = bring_app_to_front(**mine);
    EXPECT_TRUE(raised) << raised.error().text();
    auto now = front_window();
    ASSERT_TRUE(now && *now);
    EXPECT_EQ((*now)->pid, app.pid);
    app.proc->kill_tree();
    (void)app.proc->wait();
    ASSERT_TRUE(eventually([&] {
        auto w = request_app_windows();
        return w && std::ranges::none_of(*w, [&](const AppWindow& a) { return a.pid == app.pid; });
    }));
    EXPECT_EQ(bring_app_to_front(**mine).error().text(), (*mine)->name + " has no open window.");
    xterm->kill_tree();
}

// Qt publishes to the accessibility bus only when the session's switch was on as it
// started: operating turns the switch on, and the end of operating puts it back.
TEST_F(Acting, TypingReachesAQtApp) {
    ASSERT_EQ(platform::atspi::a11y_enabled(2s).value_or(true), false);
    ASSERT_TRUE(begin_operating(id, handler()));
    EXPECT_EQ(platform::atspi::a11y_enabled(2s).value_or(false), true);
    TestApp& qt =
        spawn({std::getenv("COMPUTER_QT_APP"), (dir / "qt.log").string(), "--title", "Qt Field"},
              dir / "qt.log");
    ASSERT_TRUE(eventually([&] { return qt.text().find("ready ") != std::string::npos; }));
    ASSERT_TRUE(to_front("computer_qt_app"));
    store_grants(id,
                 {AppGrant{"Computer_qt_app", "computer_qt_app", AppKind::Other, GrantTier::Full}});
    ASSERT_TRUE(eventually([] { return check_password_field().has_value(); }))
        << check_password_field().error().text();
    screenshot();
    auto typed = computer_operate_step(id, type("hello"));
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_TRUE(eventually([&] { return qt.logged("text plain hello"); })) << qt.text();
    // Its password field is seen too: the tab moves the focus there and the rest stays out.
    const auto r = computer_operate_step(id, type(" ab\tcd"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ComputerErrorCode::PasswordField) << r.error().text();
    EXPECT_TRUE(qt.logged("text plain hello ab")) << qt.text();
    EXPECT_EQ(qt.text().find("text secret"), std::string::npos) << qt.text();
    end_operating(id);
    EXPECT_EQ(platform::atspi::a11y_enabled(2s).value_or(true), false);
}

// Chromium (the engine of Electron apps) publishes its window the same way, and its pages
// when started to do so; what is typed shows in the page's title, its password field is
// seen.
TEST_F(Acting, TypingReachesAChromiumWindow) {
    ASSERT_TRUE(begin_operating(id, handler()));
    const std::string page =
        "data:text/html,<title>Empty</title><input autofocus "
        "oninput=\"document.title='got '%2Bthis.value\"><input type=password>"
        // The title says "Ready" once the window holds the keyboard, so that keys sent
        // while the window manager is still handing it over are not what is tested.
        "<script>setInterval(()=>{if(document.hasFocus()%26%26document.title=='Empty')"
        "document.title='Ready'},50)</script>";
    std::vector<std::string> argv = {"chromium",
                                     "--user-data-dir=" + (dir / "chromium").string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--password-store=basic",
                                     "--disable-gpu",
                                     "--force-renderer-accessibility",
                                     "--window-position=100,100",
                                     "--window-size=800,500",
                                     "--app=" + page};
    if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    spawn(argv, dir / "chromium.log");
    auto title = [] {
        auto w = request_app_windows();
        if (w)
            for (const auto& a : *w)
                if (a.exe == "chromium") return a.title;
        return std::string();
    };
    ASSERT_TRUE(eventually([&] { return title() == "Empty" || title() == "Ready"; }, 60s))
        << title();
    ASSERT_TRUE(to_front("chromium"));
    ASSERT_TRUE(eventually([&] { return title() == "Ready"; }, 30s)) << title();
    // As an Electron app is granted: full control (Chromium itself is a browser, "read").
    {
        auto guard = lock_computer_state();
        guard->record(id).grants["chromium"] =
            AppGrant{"Chromium", "chromium", AppKind::Other, GrantTier::Full};
    }
    ASSERT_TRUE(eventually([] { return check_password_field().has_value(); }, 30s))
        << check_password_field().error().text();
    screenshot();
    auto typed = computer_operate_step(id, type("hello"));
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_TRUE(eventually([&] { return title() == "got hello"; })) << title();
    const auto r = computer_operate_step(id, type(" ab\tcd"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ComputerErrorCode::PasswordField) << r.error().text();
    EXPECT_TRUE(eventually([&] { return title() == "got hello ab"; })) << title();
}

// Without the flag, Chromium (and so an Electron app) publishes its window but not its
// page, even with the session's switch on as it starts: typing there is refused with how
// to start it so that it works.
TEST_F(Acting, AChromiumPageThatPublishesNothingIsRefusedWithHowToStartIt) {
    ASSERT_TRUE(begin_operating(id, handler()));
    std::vector<std::string> argv = {"chromium",
                                     "--user-data-dir=" + (dir / "chromium-plain").string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--password-store=basic",
                                     "--disable-gpu",
                                     "--window-position=100,100",
                                     "--window-size=800,500",
                                     "--app=data:text/html,<title>Plain</title><input autofocus>"};
    if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    TestApp& app = spawn(argv, dir / "chromium-plain.log");
    ASSERT_TRUE(to_front("chromium"));
    const std::string want =
        "PASSWORD_FIELD: Could not check whether the focused field is a "
        "password field (the app in front (pid " +
        std::to_string(app.pid) +
        ") is a Chromium-based app whose page publishes nothing to the "
        "accessibility bus (AT-SPI): ask the user to close it and start it "
        "again with --force-renderer-accessibility while Vantrel runs for "
        "typing to work). The agent never types into password fields. Ask "
        "the user to type it.";
    // Once its window is on the bus.
    std::string last;
    EXPECT_TRUE(eventually(
        [&] {
            auto r = check_password_field();
            last = r ? "allowed" : r.error().text();
            return last == want;
        },
        30s))
        << last;
}

// The accessibility bus launcher of this session (its pid), 0 when none runs.
std::uint32_t a11y_launcher_pid() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 0;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    std::uint32_t pid = 0;
    if (r) {
        g_variant_get(r, "(u)", &pid);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return pid;
}

// After the accessibility bus restarted, the next check opens the new bus: one call types.
TEST_F(Acting, TypingWorksAgainAfterTheAccessibilityBusRestarts) {
    TestApp& before = start_app("plain", "Before");
    ASSERT_TRUE(begin_operating(id, handler()));
    screenshot();
    auto first = computer_operate_step(id, type("a"));
    ASSERT_TRUE(first) << first.error().text();
    const std::uint32_t launcher = a11y_launcher_pid();
    ASSERT_NE(launcher, 0u);
    ::kill(static_cast<pid_t>(launcher), SIGTERM);
    ASSERT_TRUE(eventually([&] { return a11y_launcher_pid() != launcher; }));
    before.proc->kill_tree();
    // An app that starts now is on the new bus, as a connection of the test's own sees.
    TestApp& after = start_app("plain", "After");
    ASSERT_TRUE(eventually([&] {
        auto bus = platform::atspi::A11yBus::open(1s);
        return bus && bus->root_state(after.pid, std::chrono::steady_clock::now() + 1s).has_value();
    }));
    screenshot();
    auto typed = computer_operate_step(id, type("b"));
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_TRUE(eventually([&] { return after.logged("text plain b"); })) << after.text();
}

// Lockers that neither start the screen saver nor tell logind: the topmost window over
// the screen is one no window manager placed, while another client holds the keyboard.
TEST_F(Acting, ALockerOverTheScreenStopsInput) {
    TestApp& app = start_app("plain", "Locked");
    ASSERT_TRUE(begin_operating(id, handler()));
    screenshot();
    // Such a window of another program alone (a wallpaper program's) locks nothing; with
    // that program holding the keyboard it does.
    for (const bool grab : {false, true}) {
        const fs::path log = dir / ("cover-" + std::to_string(grab) + ".log");
        std::vector<std::string> argv = {std::getenv("COMPUTER_TEST_APP"), log.string(), "--cover"};
        if (grab) argv.push_back("--grab");
        TestApp& cover = spawn(argv, log);
        ASSERT_TRUE(eventually([&] { return cover.logged(grab ? "grabbed" : "covered"); }))
            << cover.text();
        if (grab) {
            auto locked = front_window();
            ASSERT_FALSE(locked);
            EXPECT_EQ(locked.error().text(), kLockedText);
            EXPECT_EQ(computer_operate_step(id, type("x")).error().text(), kLockedText);
        } else {
            auto open = front_window();
            EXPECT_TRUE(open) << open.error().text();
        }
        cover.proc->kill_tree();
        (void)cover.proc->wait();
    }
    EXPECT_TRUE(eventually([] { return front_window().has_value(); }));

    // i3lock itself.
    TestApp& lock = spawn({"i3lock", "-n", "-c", "203040"}, dir / "i3lock.log");
    ASSERT_TRUE(eventually([] {
        auto f = front_window();
        return !f && f.error().message == kLockedText;
    }));
    EXPECT_EQ(computer_operate_step(id, type("secret")).error().text(), kLockedText);
    lock.proc->kill_tree();
    (void)lock.proc->wait();
    EXPECT_TRUE(eventually([] { return front_window().has_value(); }));
    EXPECT_EQ(app.text().find("text plain secret"), std::string::npos) << app.text();
}

}  // namespace
}  // namespace vantrel::computer
