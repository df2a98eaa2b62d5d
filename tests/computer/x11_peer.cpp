// The X11 back end on a real desktop (run under with_display.sh: Xvfb 1920x1080, openbox,
// a private session bus): the worker, screenshots of RandR monitors, the app listing, the
// screen saver, grant requests and opening apps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "computer/apps.hpp"
#include "computer/screenshot.hpp"
#include "computer/state.hpp"
#include "computer/tool.hpp"
#include "computer/windows.hpp"
#include "computer/worker.hpp"
#include "platform/process.hpp"
#include "platform/x11/x11.hpp"

// Last: Xlib's macros (Status, None) would clash with the project headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace vantrel::computer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename F>
bool eventually(F ok, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return ok();
}

// A connection of the test's own, as another client of the desktop would have.
struct Client {
    Display* d = XOpenDisplay(nullptr);
    ~Client() {
        if (d) XCloseDisplay(d);
    }
};

void set_left_monitor(bool on) {
    Client c;
    const Atom name = XInternAtom(c.d, "LEFT", False);
    if (on) {
        XRRMonitorInfo* m = XRRAllocateMonitor(c.d, 0);
        m->name = name;
        m->primary = True;
        m->x = 0;
        m->y = 0;
        m->width = 960;
        m->height = 1080;
        m->mwidth = 254;
        m->mheight = 286;
        XRRSetMonitor(c.d, DefaultRootWindow(c.d), m);
        XRRFreeMonitors(m);
    } else {
        XRRDeleteMonitor(c.d, DefaultRootWindow(c.d), name);
    }
    XSync(c.d, False);
}

void force_screen_saver(bool on) {
    Client c;
    XForceScreenSaver(c.d, on ? ScreenSaverActive : ScreenSaverReset);
    XSync(c.d, False);
}

struct Desktop : ::testing::Test {
    static inline fs::path dir;
    static inline std::vector<platform::Process> apps;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vantrel-x11-" + std::to_string(::getpid()));
        fs::create_directories(dir / "bin");
        const fs::path app = std::getenv("COMPUTER_TEST_APP");
        // Copies under other names stand in for a browser, a keyboard and a PATH program.
        for (const char* name : {"firefox-esr", "onboard", "pathapp"})
            fs::copy_file(app, dir / "bin" / name, fs::copy_options::overwrite_existing);
        fs::copy_file(app, dir / "bin" / "computer_test_app", fs::copy_options::overwrite_existing);
        const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        // Installed applications are those with a desktop entry here.
        fs::create_directories(dir / "data" / "applications");
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    static void desktop_entry(const std::string& id, const std::string& exec,
                              const std::string& name = "") {
        std::ofstream(dir / "data" / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\n"
            << (name.empty() ? "" : "Name=" + name + "\n") << "Exec=" << exec << " %U\n";
    }
    static void TearDownTestSuite() {
        apps.clear();  // kills what the tests started
        fs::remove_all(dir);
    }

    // Starts a test app copy and waits for its window to be listed.
    static std::uint32_t start(const std::string& name, const std::string& title) {
        platform::ProcessSpec spec;
        spec.argv = {(dir / "bin" / name).string(), (dir / (name + ".log")).string(), "--title",
                     title};
        auto p = platform::Process::spawn(spec);
        EXPECT_TRUE(p) << p.error().message;
        const auto pid = static_cast<std::uint32_t>(p->pid());
        apps.push_back(std::move(*p));
        EXPECT_TRUE(eventually([&] {
            auto w = request_app_windows();
            return w && std::ranges::any_of(*w, [&](const AppWindow& a) { return a.pid == pid; });
        })) << name;
        return pid;
    }
};

TEST_F(Desktop, OneWorkerThreadAndARestartAfterAFault) {
    ComputerWorker worker("computer-test");
    std::atomic<int> ran{0};
    auto job = [&](WorkerContext&) -> Outcome<int> { return ++ran; };
    std::thread a([&] { EXPECT_TRUE(call_worker<int>(worker, job)); });
    std::thread b([&] { EXPECT_TRUE(call_worker<int>(worker, job)); });
    a.join();
    b.join();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(worker.threads_started(), 1u);
    auto thrown = call_worker<int>(
        worker, [](WorkerContext&) -> Outcome<int> { throw std::runtime_error("fault"); });
    EXPECT_EQ(thrown.error().text(), "The computer use worker stopped.");
    EXPECT_EQ(call_worker<int>(worker, job).value(), 3);  // a new thread took over
    EXPECT_EQ(worker.threads_started(), 2u);
}

TEST_F(Desktop, ALostServerIsAnErrorNotTheEndOfTheProcess) {
    platform::ProcessSpec spec;
    spec.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"};
    spec.stderr_io = platform::Io::null;
    auto xvfb = platform::Process::spawn(spec);
    ASSERT_TRUE(xvfb);
    auto num = xvfb->read_line(platform::OutStream::out);
    ASSERT_TRUE(num && *num);
    const std::string ours = std::getenv("DISPLAY");
    ComputerWorker worker("computer-lost");
    auto probe = [](WorkerContext& ctx) -> Outcome<int> {
        auto d = ctx.display();
        if (!d) return refuse(d.error());
        auto mons = platform::x11::monitors(**d);
        return (*d)->alive() ? static_cast<int>(mons.size()) : -1;
    };
    ::setenv("DISPLAY", (":" + **num).c_str(), 1);
    EXPECT_EQ(call_worker<int>(worker, probe).value(), 1);
    ::setenv("DISPLAY", ours.c_str(), 1);
    xvfb->kill_tree();
    (void)xvfb->wait();
    EXPECT_EQ(call_worker<int>(worker, probe).value(), -1);  // noticed, not fatal
    EXPECT_EQ(call_worker<int>(worker, probe).value(), 1);   // reconnected
}

TEST_F(Desktop, ScreenshotOfTheScreenAndOfAnAddedMonitor) {
    const fs::path media = dir / "media" / "computer" / "conv";
    auto shot = take_screenshot("conv", std::nullopt, media);
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ(shot->display_name, "screen");
    EXPECT_EQ(shot->width, 1280u);
    EXPECT_EQ(shot->height, 720u);
    const std::string text = screenshot_text(*shot);
    EXPECT_NE(text.find("displays: screen 1920x1080 at (0, 0) scale 1\n"), std::string::npos)
        << text;
    EXPECT_EQ(shot->path.parent_path(), media);
    EXPECT_TRUE(shot->path.filename().string().starts_with("shot-"));
    std::ifstream png(shot->path, std::ios::binary);
    char head[24] = {0};
    png.read(head, sizeof head);
    EXPECT_EQ(std::string(head + 1, 3), "PNG");
    auto be32 = [&](int at) {
        return (std::uint32_t(std::uint8_t(head[at])) << 24) | (std::uint8_t(head[at + 1]) << 16) |
               (std::uint8_t(head[at + 2]) << 8) | std::uint8_t(head[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 720u);
    {
        auto guard = lock_computer_state();
        const auto* rec = guard->find("conv");
        ASSERT_TRUE(rec && rec->last_screenshot);
        EXPECT_EQ(rec->last_screenshot->display.width, 1920);
        EXPECT_EQ(rec->last_screenshot->width, 1280u);
    }
    EXPECT_EQ(take_screenshot("conv", " SCREEN ", media)->display_name, "screen");
    EXPECT_EQ(take_screenshot("conv", "nope", media).error().text(),
              "Unknown display \"nope\". Displays: screen.");

    set_left_monitor(true);
    auto left = take_screenshot("conv", std::nullopt, media);
    set_left_monitor(false);
    ASSERT_TRUE(left) << left.error().text();
    EXPECT_EQ(left->display_name, "LEFT");
    EXPECT_EQ(left->width, 960u);
    EXPECT_EQ(left->height, 1080u);
    EXPECT_NE(screenshot_text(*left).find("LEFT (primary) 960x1080 at (0, 0) scale 1"),
              std::string::npos)
        << screenshot_text(*left);
}

TEST_F(Desktop, ListsAppsWithKindsTiersAndRealPids) {
    const auto app_pid = start("computer_test_app", "Vantrel Test App");
    const auto fox_pid = start("firefox-esr", "Fake Browser");
    platform::ProcessSpec xs;
    xs.argv = {"xterm", "-title", "Term"};
    auto xterm = platform::Process::spawn(xs);
    ASSERT_TRUE(xterm);
    const auto xterm_pid = static_cast<std::uint32_t>(xterm->pid());
    apps.push_back(std::move(*xterm));
    AppList list;
    ASSERT_TRUE(eventually([&] {
        auto l = list_apps();
        if (!l) return false;
        list = *l;
        // The window manager may give the focus to the last window a moment after it maps.
        return list.frontmost &&
               std::ranges::any_of(list.apps, [&](auto& a) { return a.pid == xterm_pid; });
    }));
    auto find = [&](std::uint32_t pid) {
        return std::ranges::find(list.apps, pid, &ListedApp::pid);
    };
    ASSERT_NE(find(app_pid), list.apps.end());
    EXPECT_EQ(find(app_pid)->exe, "computer_test_app");
    EXPECT_EQ(find(app_pid)->title, "Vantrel Test App");
    EXPECT_EQ(app_kind_name(find(app_pid)->kind), "other");
    EXPECT_EQ(tier_name(find(app_pid)->tier), "full");
    EXPECT_EQ(find(fox_pid)->name, "Firefox");
    EXPECT_EQ(tier_name(find(fox_pid)->tier), "read");
    EXPECT_EQ(find(xterm_pid)->name, "XTerm");
    EXPECT_EQ(app_kind_name(find(xterm_pid)->kind), "terminal_ide");
    EXPECT_EQ(tier_name(find(xterm_pid)->tier), "click");
    ASSERT_TRUE(list.frontmost);

    // The screen saver counts as a locked screen.
    force_screen_saver(true);
    EXPECT_TRUE(eventually([] { return !list_apps(); }, 5s));
    EXPECT_EQ(list_apps().error().text(), kLockedText);
    force_screen_saver(false);
    EXPECT_TRUE(eventually([] { return list_apps().has_value(); }, 5s));
}

TEST_F(Desktop, AWindowThatClosedIsNoWindow) {
    Window w = 0;
    {
        Client c;
        ASSERT_TRUE(c.d);
        w = XCreateSimpleWindow(c.d, DefaultRootWindow(c.d), 0, 0, 10, 10, 0, 0, 0);
        XSync(c.d, False);
        XDestroyWindow(c.d, w);
        XSync(c.d, False);
    }
    auto facts = on_display<platform::x11::WindowFacts>(
        [w](platform::x11::Connection& c) -> Outcome<platform::x11::WindowFacts> {
            return platform::x11::window_facts(c, w);
        });
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->exists);
    auto info = on_display<std::optional<WindowInfo>>(
        [w](platform::x11::Connection& c) -> Outcome<std::optional<WindowInfo>> {
            return window_info(c, w);
        });
    ASSERT_TRUE(info);
    EXPECT_FALSE(*info);
    EXPECT_TRUE(request_app_windows());  // the worker's connection survived the BadWindow
}

int other_errors = 0;
int count_other_error(Display*, XErrorEvent*) {
    ++other_errors;
    return 0;
}

TEST_F(Desktop, OursAreTrappedAndOtherDisplaysErrorsChained) {
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
    other_errors = 0;  // the count of this run only
    const Window bogus = 0x1fffffff;
    // GDK installed its fatal handler after ours; the next job puts ours back on top, so
    // our BadWindow is trapped instead of reported by GDK (which would abort).
    auto gone = on_display<bool>([bogus](platform::x11::Connection& c) -> Outcome<bool> {
        return platform::x11::window_facts(c, bogus).exists;
    });
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    // Another client's errors go to the handler that was there before ours.
    XErrorHandler gdks = XSetErrorHandler(count_other_error);
    ASSERT_TRUE(request_app_windows());
    {
        Client c;
        XMapWindow(c.d, bogus);
        XSync(c.d, False);
    }
    EXPECT_EQ(other_errors, 1);
    XSetErrorHandler(gdks);
    EXPECT_TRUE(request_app_windows());
}

TEST_F(Desktop, GrantRequestsResolveBeforeTheUserIsAsked) {
    start("computer_test_app", "Vantrel Test App");
    auto grants = validate_app_grants({"computer_test_app", "XTERM", "xterm", "firefox-esr"});
    ASSERT_TRUE(grants) << grants.error().text();
    // Each by its display name: a running window only ever comes to the front; a known app
    // names the file it starts where that file is not what its name says.
    const std::string firefox = fs::canonical(*platform::find_program("firefox-esr")).string();
    EXPECT_EQ(access_request_text(*grants, "test"),
              "Let the agent control these apps in this conversation: Computer_test_app (full "
              "control), XTerm (left clicks, mouse moves and scrolling only), Firefox "
              "(screenshots only, runs " +
                  firefox + "). Reason: test");
    // A program on PATH is no installed application without a desktop entry.
    EXPECT_EQ(validate_app_grants({"pathapp"}).error().text(),
              "Could not find an app named \"pathapp\". Call computer_list_apps to see running "
              "apps, or ask the user to open it.");
    EXPECT_EQ(validate_app_grants({"onboard"}).error().text(),
              "Onboard is an on-screen keyboard that types into other apps. It cannot be "
              "granted. Use computer_type or computer_key instead.");
    for (const char* bad : {"/usr/bin/xterm", "run.sh"})
        EXPECT_NE(validate_app_grants({bad}).error().text().find("is not an app name"),
                  std::string::npos);
    EXPECT_TRUE(validate_app_grants({"no-such-app-anywhere"})
                    .error()
                    .text()
                    .starts_with("Could not find an app named \"no-such-app-anywhere\"."));
}

TEST_F(Desktop, OpensGrantedAppsOnly) {
    const std::string id = "open-conv";
    platform::ProcessSpec xs;
    xs.argv = {"xterm", "-title", "Open Me"};
    auto xterm = platform::Process::spawn(xs);
    ASSERT_TRUE(xterm);
    const auto xterm_pid = static_cast<std::uint32_t>(xterm->pid());
    apps.push_back(std::move(*xterm));
    ASSERT_TRUE(eventually([&] {
        auto w = request_app_windows();
        return w && std::ranges::any_of(*w, [&](auto& a) { return a.pid == xterm_pid; });
    }));
    start("firefox-esr", "Fake Browser");  // now in front
    desktop_entry("deskapp", "pathapp");
    store_grants(id, *validate_app_grants({"xterm", "deskapp"}));
    take_screenshot(id, std::nullopt, dir / "media");

    auto opened = open_app(id, "xterm");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->exe, "xterm");
    auto front = front_window();
    ASSERT_TRUE(front && *front);
    EXPECT_EQ((*front)->exe, "xterm");
    EXPECT_FALSE(lock_computer_state()->find(id)->last_screenshot);

    // Not running: the program of its desktop entry, found on PATH, started in a session
    // of its own.
    auto started = open_app(id, "deskapp");
    ASSERT_TRUE(started) << started.error().text();
    auto windows = request_app_windows();
    auto it = std::ranges::find(*windows, std::string("pathapp"), &AppWindow::exe);
    ASSERT_NE(it, windows->end());
    EXPECT_EQ(::getsid(static_cast<pid_t>(it->pid)), static_cast<pid_t>(it->pid));
    EXPECT_EQ(front_window().value()->exe, "pathapp");
    ::kill(static_cast<pid_t>(it->pid), SIGTERM);

    // Started, but it never shows a window: said so, and the screenshot is stale all the same.
    {
        std::ofstream(dir / "bin" / "nowin") << "#!/bin/sh\nexec sleep 10\n";
        fs::permissions(dir / "bin" / "nowin", fs::perms::owner_all);
    }
    desktop_entry("nowin", (dir / "bin" / "nowin").string());
    store_grants(id, *validate_app_grants({"nowin"}));
    take_screenshot(id, std::nullopt, dir / "media");
    EXPECT_EQ(open_app(id, "nowin").error().text(),
              "Nowin was started, but no window of it came up within 8 seconds. Take a "
              "screenshot to see what happened.");
    EXPECT_FALSE(lock_computer_state()->find(id)->last_screenshot);
    // The run's Stop ends the wait for the window, and says the run was stopped.
    rt::CancelToken stopped;
    stopped.cancel();
    EXPECT_EQ(open_app(id, "nowin", stopped).error(), computer_error("Stopped"));

    EXPECT_TRUE(
        open_app(id, "firefox-esr")
            .error()
            .text()
            .starts_with(
                "APP_NOT_GRANTED: Firefox (firefox-esr) is not granted for this conversation."));
    EXPECT_TRUE(check_app_granted(id, "XTERM"));
    EXPECT_EQ(check_app_granted(id, "firefox").error().code, ComputerErrorCode::AppNotGranted);
}

// Two names of one program (two links to it, each with a desktop entry): the grant of one
// is shown by its entry's name and the file that runs, and opens only that one; the other asks
// again, and so does the granted name once its link leads to another file.
TEST_F(Desktop, ALinkedNameAsksAgain) {
    const std::string id = "link-conv";
    fs::create_directories(dir / "real");
    fs::copy_file(std::getenv("COMPUTER_TEST_APP"), dir / "real" / "realprog",
                  fs::copy_options::overwrite_existing);
    for (const char* link : {"linka", "linkb"}) {
        fs::remove(dir / "bin" / link);
        fs::create_symlink(dir / "real" / "realprog", dir / "bin" / link);
    }
    desktop_entry("linka", "linka", "Link A");
    desktop_entry("linkb", (dir / "bin" / "linkb").string());

    auto asked = validate_app_grants({"linka"});
    ASSERT_TRUE(asked) << asked.error().text();
    const std::string real = fs::canonical(dir / "real" / "realprog").string();
    EXPECT_EQ(access_request_text(*asked, "edit"),
              "Let the agent control these apps in this conversation: Link A (full control, runs " +
                  real + "). Reason: edit");
    ASSERT_EQ(asked->size(), 1u);
    EXPECT_EQ(asked->front().name, "Link A");
    EXPECT_EQ(asked->front().exe, "realprog");
    EXPECT_EQ(asked->front().launch, (dir / "bin" / "linka").string());
    store_grants(id, *asked);

    const std::string linkb_refused =
        "APP_NOT_GRANTED: Realprog (realprog) is not granted for this conversation. Call "
        "computer_request_access first.";
    EXPECT_EQ(check_app_granted(id, "linkb").error().text(), linkb_refused);
    auto opened = open_app(id, "linka");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(front_window().value()->exe, "realprog");
    // Running now, and still only under the granted name.
    EXPECT_EQ(open_app(id, "linkb").error().text(), linkb_refused);
    EXPECT_TRUE(check_app_granted(id, "linka"));
    EXPECT_TRUE(check_app_granted(id, "realprog"));  // its window, by its own name

    // The granted link now leads to another file of the same name.
    const auto listed = request_app_windows();
    ASSERT_TRUE(listed);
    for (const auto& w : *listed)
        if (w.exe == "realprog") ::kill(static_cast<pid_t>(w.pid), SIGTERM);
    ASSERT_TRUE(eventually([] {
        auto w = request_app_windows();
        return w &&
               std::ranges::none_of(*w, [](const AppWindow& a) { return a.exe == "realprog"; });
    }));
    fs::create_directories(dir / "other");
    fs::copy_file(std::getenv("COMPUTER_TEST_APP"), dir / "other" / "realprog",
                  fs::copy_options::overwrite_existing);
    fs::remove(dir / "bin" / "linka");
    fs::create_symlink(dir / "other" / "realprog", dir / "bin" / "linka");
    EXPECT_EQ(open_app(id, "linka").error().text(),
              "APP_NOT_GRANTED: Link A (realprog) is not granted for this conversation. Call "
              "computer_request_access first.");
    forget_conversation_state(id);
}

// UXTerm's entry starts a script that ends `exec xterm …`: its window is found as the
// launch's, and the grant follows xterm, a terminal (tier click). Opening it again brings an
// xterm window to the front without starting another, and asking again keeps that grant.
TEST_F(Desktop, UXTermsWindowIsItsLaunchsAndItsGrantFollowsXterm) {
    const std::string id = "uxterm-conv";
    ASSERT_TRUE(fs::exists("/usr/share/applications/debian-uxterm.desktop"));
    auto asked = validate_app_grants({"UXTerm"});
    ASSERT_TRUE(asked) << asked.error().text();
    EXPECT_EQ(asked->front().exe, "uxterm");
    store_grants(id, *asked);
    take_screenshot(id, std::nullopt, dir / "media");

    auto opened = open_app(id, "UXTerm");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->name, "UXTerm");
    EXPECT_EQ(opened->exe, "xterm");
    EXPECT_EQ(opened->kind, AppKind::TerminalIde);
    EXPECT_EQ(opened->tier, GrantTier::Click);
    EXPECT_EQ(opened->launcher, "uxterm");
    EXPECT_EQ(opened->launch, "/usr/bin/uxterm");
    const auto front = front_window();
    ASSERT_TRUE(front && *front);
    EXPECT_EQ((*front)->exe, "xterm");
    const auto uxterm_pid = static_cast<pid_t>((*front)->pid);
    EXPECT_EQ(platform::process_arguments(uxterm_pid).at(1), "-class");  // uxterm's own xterm
    EXPECT_EQ(conversation_grants(id), std::vector<AppGrant>{*opened});
    EXPECT_TRUE(check_app_granted(id, "UXTerm"));

    auto xterms = [] {
        auto w = request_app_windows();
        return w ? std::ranges::count(*w, std::string("xterm"), &AppWindow::exe) : -1;
    };
    const auto before = xterms();
    auto again = open_app(id, "UXTerm");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *opened);
    EXPECT_EQ(front_window().value()->exe, "xterm");
    EXPECT_EQ(xterms(), before);
    store_grants(id, *validate_app_grants({"UXTerm"}));
    EXPECT_EQ(conversation_grants(id), std::vector<AppGrant>{*opened});
    ::kill(uxterm_pid, SIGTERM);
    forget_conversation_state(id);
}

// Hand-made wrappers, each starting a copy of the test app its own way: a script that execs
// it, one that puts it in the background and ends, one that starts it in a session of its own
// (setsid -f), and a launcher reached through a link that starts the program named by the
// link, as /snap/bin's do. Each window is found as its launch's and the grant follows the
// program, at no higher tier than was granted (a wrapper named as a terminal keeps a
// terminal's); a wrapper that starts an on-screen keyboard gets no grant of it.
TEST_F(Desktop, AppsBehindWrappersAreFoundByTheirLaunch) {
    const std::string id = "wrapped-conv";
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "snapbin");
    for (const char* name : {"vt-exec", "vt-bg", "vt-setsid", "vt-snap", "vt-term"})
        fs::copy_file(std::getenv("COMPUTER_TEST_APP"), dir / "real" / name,
                      fs::copy_options::overwrite_existing);
    auto script = [&](const std::string& name, const std::string& body) {
        const fs::path p = dir / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    };
    auto run = [&](const char* program) {
        return "\"" + (dir / "real" / program).string() + "\" \"" +
               (dir / (std::string(program) + ".log")).string() + "\" --title " + program;
    };
    script("wrap-exec", "cd /\nexec " + run("vt-exec"));
    script("wrap-bg", run("vt-bg") + " &\nexit 0");
    script("wrap-setsid", "setsid -f " + run("vt-setsid"));
    script("kitty", "exec " + run("vt-term"));  // a terminal's name, granted at its tier
    script("wrap-keyboard", "exec \"" + (dir / "bin" / "onboard").string() + "\" --title Keys");
    const fs::path dispatch =
        script("dispatch", "exec \"" + (dir / "real").string() + "/$(basename \"$0\")\" \"$@\"");
    fs::remove(dir / "snapbin" / "vt-snap");
    fs::create_symlink(dispatch, dir / "snapbin" / "vt-snap");
    desktop_entry("wrap-exec", "wrap-exec", "Wrapped Exec");
    desktop_entry("wrap-bg", "wrap-bg", "Wrapped Background");
    desktop_entry("wrap-setsid", "wrap-setsid", "Wrapped Session");
    desktop_entry("wrap-keyboard", "wrap-keyboard", "Wrapped Keys");
    desktop_entry("wrap-term", "kitty", "Wrapped Terminal");
    desktop_entry("vt-snap",
                  (dir / "snapbin" / "vt-snap").string() + " " + (dir / "vt-snap.log").string() +
                      " --title vt-snap",
                  "Snapped");

    const struct Case {
        const char* name;
        const char* launcher;  // the exe the name resolves to
        const char* program;   // the exe of its window
        GrantTier tier;        // that program's, never above the one granted
    } cases[] = {
        {"Wrapped Exec", "wrap-exec", "vt-exec", GrantTier::Full},
        {"Wrapped Background", "wrap-bg", "vt-bg", GrantTier::Full},
        {"Wrapped Session", "wrap-setsid", "vt-setsid", GrantTier::Full},
        {"Snapped", "dispatch", "vt-snap", GrantTier::Full},
        {"Wrapped Terminal", "kitty", "vt-term", GrantTier::Click},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = validate_app_grants({c.name});
        ASSERT_TRUE(asked) << asked.error().text();
        EXPECT_EQ(asked->front().exe, c.launcher);
        store_grants(id, *asked);
        auto opened = open_app(id, c.name);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->exe, c.program);
        EXPECT_EQ(opened->launcher, c.launcher);
        EXPECT_EQ(opened->kind, AppKind::Other);
        EXPECT_EQ(opened->tier, c.tier);
        const auto front = front_window();
        ASSERT_TRUE(front && *front);
        EXPECT_EQ((*front)->exe, c.program);
        EXPECT_TRUE(check_app_granted(id, c.name));
        ::kill(static_cast<pid_t>((*front)->pid), SIGTERM);
    }
    // A second app whose launch starts the same program: both stay granted, each by its name.
    script("wrap-exec-too", "exec " + run("vt-exec"));
    desktop_entry("wrap-exec-too", "wrap-exec-too", "Wrapped Again");
    store_grants(id, *validate_app_grants({"Wrapped Again"}));
    for (const char* name : {"Wrapped Exec", "Wrapped Again"}) {
        SCOPED_TRACE(name);
        auto opened = open_app(id, name);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->exe, "vt-exec");
        EXPECT_TRUE(check_app_granted(id, "Wrapped Exec"));
        EXPECT_TRUE(check_app_granted(id, "Wrapped Again"));
    }
    if (auto windows = request_app_windows())
        for (const auto& w : *windows)
            if (w.exe == "vt-exec") ::kill(static_cast<pid_t>(w.pid), SIGTERM);
    store_grants(id, *validate_app_grants({"Wrapped Keys"}));
    EXPECT_EQ(open_app(id, "Wrapped Keys").error().text(),
              "Onboard is an on-screen keyboard that types into other apps. It cannot "
              "be granted. Use computer_type or computer_key instead.");
    const auto grants = conversation_grants(id);
    EXPECT_TRUE(std::ranges::none_of(grants, [](const AppGrant& g) { return g.exe == "onboard"; }));
    const auto windows = request_app_windows();
    ASSERT_TRUE(windows);
    for (const auto& w : *windows)
        if (w.exe == "onboard") ::kill(static_cast<pid_t>(w.pid), SIGTERM);
    forget_conversation_state(id);
}

TEST_F(Desktop, AccessStatusIsAllTrue) {
    const auto s = access_status();
    EXPECT_TRUE(s.supported);
    EXPECT_TRUE(s.screen_recording);
    EXPECT_TRUE(s.input_monitoring);
    EXPECT_TRUE(s.accessibility);
}

}  // namespace
}  // namespace vantrel::computer
