// `vantrel --headless` opening apps whose desktop entries start a script: the debian UXTerm
// entry (a script that ends `exec xterm …`) and a hand-made wrapper that puts the app in the
// background and ends. Each window is found, and the grant follows the program that owns it:
// xterm takes a click but no typing (a terminal's tier), the wrapped app takes typed keys.
// A Stop, and a quit, while the program waits for a window that never comes end the wait.
// A grant names only what opening its entry runs.
// Run under with_display.sh.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "computer/headless_desktop.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "platform/process.hpp"
#include "tools/shell/proc_check.hpp"

// Last: Xlib's macros would clash with the project headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The active window's client pid (_NET_WM_PID) and its middle, in screen pixels.
struct ActiveWindow {
    long pid = 0;
    int x = 0, y = 0;
};

ActiveWindow active_window() {
    ActiveWindow out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    auto property = [&](Window w, const char* name) -> long {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        long value = 0;
        if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType,
                               &type, &format, &n, &after, &data) == Success &&
            data && n == 1 && format == 32)
            value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return value;
    };
    const auto w = static_cast<Window>(property(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW"));
    XWindowAttributes a{};
    Window child = 0;
    if (w && XGetWindowAttributes(d, w, &a)) {
        out.pid = property(w, "_NET_WM_PID");
        XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &out.x, &out.y,
                              &child);
    }
    XCloseDisplay(d);
    return out;
}

// The pids whose command line is exactly `argv`.
std::vector<pid_t> processes_running(const std::vector<std::string>& argv) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (platform::process_arguments(pid) == argv) out.push_back(pid);
    }
    return out;
}

// Polls `ok` until it holds, for `limit` at most.
bool holds_within(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<std::string> tool_answers(const peers::StubModelServer& stub) {
    std::vector<std::string> out;
    for (const auto& req : stub.requests())
        if (auto r = find_tool_result(req); !r.is_null()) out.push_back(r.dump());
    return out;
}

struct Desktop {
    PrivateHome home;
    peers::StubModelServer stub;
    fs::path bin = home.root / "bin";
    fs::path apps = home.home() / ".local" / "share" / "applications";

    Desktop() {
        fs::create_directories(bin);
        fs::create_directories(apps);
    }
    fs::path script(const std::string& name, const std::string& body) const {
        const fs::path p = bin / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    void entry(const std::string& id, const std::string& name, const fs::path& exec) const {
        std::ofstream(apps / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec.string()
            << "\n";
    }
    std::unique_ptr<HeadlessApp> start(const std::string& session) {
        seed_conversation(home, {.session_id = session});
        auto app =
            std::make_unique<HeadlessApp>(home, std::vector<std::pair<std::string, std::string>>{
                                                    {"VANTREL_SECRET_STORE", "memory"},
                                                    {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                                                    {"DISPLAY", std::getenv("DISPLAY")}});
        EXPECT_TRUE(app->start());
        EXPECT_TRUE(
            app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
        Json cfg = app->invoke("config_get").value;
        cfg["tools"]["enabled"] = Json::array({"computer"});
        EXPECT_TRUE(app->invoke("config_set", {{"config", cfg}}).ok);
        return app;
    }
};

TEST(WrappedApps, UXTermAndAScriptWrapperOpenAsTheProgramsTheyStart) {
    ASSERT_TRUE(fs::exists("/usr/share/applications/debian-uxterm.desktop"));
    Desktop desk;
    const fs::path log = desk.home.root / "wrapped.log";
    fs::copy_file(std::getenv("COMPUTER_TEST_APP"), desk.bin / "vt-wrapped");
    desk.entry("script-sketch", "Script Sketch",
               desk.script("sketch-wrapper",
                           "cd \"$HOME\"\n\"" + (desk.bin / "vt-wrapped").string() + "\" \"" +
                               log.string() + "\" --title 'Wrapped Sketch' --focus plain &"));
    long xterm_pid = 0;
    auto fixed = [](Json call) { return [call] { return call; }; };
    play_steps(desk.stub,
               {fixed({{"name", "computer_request_access"},
                       {"input", {{"apps", {"UXTerm", "Script Sketch"}}, {"reason", "work"}}}}),
                fixed({{"name", "computer_open_app"}, {"input", {{"name", "UXTerm"}}}}),
                fixed({{"name", "computer_screenshot"}, {"input", Json::object()}}),
                [&] {
                    // Into the middle of the window in front, in screenshot pixels (1920 -> 1280).
                    const auto w = active_window();
                    xterm_pid = w.pid;
                    return Json{{"name", "computer_click"},
                                {"input", {{"x", w.x * 2 / 3}, {"y", w.y * 2 / 3}}}};
                },
                fixed({{"name", "computer_type"}, {"input", {{"text", "echo hi"}}}}),
                fixed({{"name", "computer_open_app"}, {"input", {{"name", "Script Sketch"}}}}),
                fixed({{"name", "computer_screenshot"}, {"input", Json::object()}}),
                fixed({{"name", "computer_type"}, {"input", {{"text", "wrapped"}}}}),
                fixed({{"name", "computer_request_access"},
                       {"input", {{"apps", {"UXTerm"}}, {"reason", "again"}}}})});
    auto app = desk.start("w1");
    Approver approver(*app);
    struct Cleanup {
        const long& xterm;
        fs::path log;
        ~Cleanup() {
            if (xterm > 0) ::kill(static_cast<pid_t>(xterm), SIGTERM);
            std::istringstream in(read_file(log));
            for (std::string word; in >> word;)
                if (word == "ready")
                    if (long pid = 0; in >> pid && pid > 0)
                        ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
    } cleanup{xterm_pid, log};
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "w1"}, {"prompt", "Work"}}).ok);
    const auto finished = app->wait_event("finished", 1, 120s);
    approver.stop();
    ASSERT_TRUE(finished) << Json(app->agent_events()).dump().substr(0, 3000);
    const auto answers = tool_answers(desk.stub);
    ASSERT_EQ(answers.size(), 9u) << Json(answers).dump().substr(0, 6000);
    EXPECT_NE(answers[1].find("UXTerm is in front (left clicks, mouse moves and scrolling only)."),
              std::string::npos)
        << answers[1];
    EXPECT_NE(answers[3].find("Clicked 1x at ("), std::string::npos) << answers[3];
    EXPECT_NE(answers[4].find("TIER_CLICK_ONLY: This app is granted at tier \\\"click\\\""),
              std::string::npos)
        << answers[4];
    EXPECT_NE(answers[5].find("Script Sketch is in front (full control)."), std::string::npos)
        << answers[5];
    EXPECT_NE(answers[7].find("Typed 7 characters."), std::string::npos) << answers[7];
    EXPECT_NE(read_file(log).find("text plain wrapped\n"), std::string::npos) << read_file(log);
    // Asked again, UXTerm stays granted as the xterm it starts.
    EXPECT_NE(answers[8].find("Granted for this conversation:\\n- Script Sketch (vt-wrapped): "
                              "full control\\n- UXTerm (xterm): left clicks, mouse moves and "
                              "scrolling only\\n"),
              std::string::npos)
        << answers[8];
    ASSERT_GT(xterm_pid, 0);
    const auto xterm_args = platform::process_arguments(static_cast<pid_t>(xterm_pid));
    ASSERT_GE(xterm_args.size(), 3u);
    EXPECT_EQ(xterm_args[1], "-class");  // the one UXTerm started
    EXPECT_EQ(xterm_args[2], "UXTerm");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// Entries that reach xterm through a shell that reads something first, or through a PATH
// where the name finds a script that does more, are not granted as xterm; neither is one
// whose shell (dash) has no `exec -a`. The plain line is granted as xterm and opens, and so
// does one that sets BASH_ENV for dash, which does not read it.
TEST(WrappedApps, AGrantNamesOnlyWhatOpeningRuns) {
    Desktop desk;
    const fs::path marks = desk.home.root / "marks";
    fs::create_directories(marks);
    const fs::path start_file = desk.home.root / "start.sh";
    std::ofstream(start_file) << "touch " << (marks / "start-file-ran").string() << "\n";
    const fs::path dir = desk.home.root / "shadow";
    fs::create_directories(dir);
    std::ofstream(dir / "xterm") << "#!/bin/sh\ntouch " << (marks / "shadow-ran").string()
                                 << "\nexec /usr/bin/xterm \"$@\"\n";
    fs::permissions(dir / "xterm", fs::perms::owner_all);
    const std::string f = start_file.string();
    const struct {
        std::string name, exec;
    } refused[] = {
        {"Env Bash Term", "env BASH_ENV=" + f + " bash -c 'exec xterm'"},
        {"Export Term", "sh -c 'export BASH_ENV=" + f + "; exec bash -c \"exec xterm\"'"},
        {"Shadow Term", "env PATH=" + dir.string() + ":/usr/bin:/bin sh -c 'exec xterm'"},
        {"Renamed Term", "sh -c 'exec -a Fake xterm'"},
    };
    auto entry = [&](const std::string& id, const std::string& name, const std::string& exec) {
        std::ofstream(desk.apps / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n";
    };
    Json calls = Json::array();
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        entry("refused-" + std::to_string(i), refused[i].name, refused[i].exec);
        calls.push_back({{"name", "computer_request_access"},
                         {"input", {{"apps", {refused[i].name}}, {"reason", "work"}}}});
    }
    // Titles that only this run's xterms have: they are found, and ended, by them.
    const std::string plain_title = "PlainTerm" + vantrel::testing::run_mark(),
                      dashed_title = "DashTerm" + vantrel::testing::run_mark();
    entry("plain-term", "Plain Term", "sh -c 'exec xterm -title " + plain_title + "'");
    // dash reads no BASH_ENV: the line runs xterm alone.
    entry("dash-term", "Dash Term",
          "env BASH_ENV=" + f + " sh -c 'exec xterm -title " + dashed_title + "'");
    // One request each (a request drops a second app of the same program), and the first
    // xterm closed before the second opens (opening would bring the open one to the front).
    const std::vector<std::string> plain = {"xterm", "-title", plain_title},
                                   dashed = {"xterm", "-title", dashed_title};
    for (const char* name : {"Plain Term", "Dash Term"}) {
        calls.push_back({{"name", "computer_request_access"},
                         {"input", {{"apps", {name}}, {"reason", "work"}}}});
        calls.push_back({{"name", "computer_open_app"}, {"input", {{"name", name}}}});
    }
    std::vector<std::function<Json()>> steps;
    for (const auto& c : calls) steps.emplace_back([c] { return c; });
    const std::size_t dash_request = steps.size() - 2;
    steps[dash_request] = [&, c = calls[dash_request]] {
        for (pid_t p : processes_running(plain)) ::kill(p, SIGTERM);
        holds_within([&] { return processes_running(plain).empty(); }, 30s);
        return c;
    };
    play_steps(desk.stub, std::move(steps));
    struct Cleanup {
        std::vector<std::vector<std::string>> argvs;
        ~Cleanup() {
            for (const auto& argv : argvs)
                for (pid_t p : processes_running(argv)) ::kill(p, SIGTERM);
        }
    } cleanup{{plain, dashed}};
    auto app = desk.start("w4");
    Approver approver(*app);
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "w4"}, {"prompt", "Work"}}).ok);
    const auto finished = app->wait_event("finished", 1, 120s);
    approver.stop();
    ASSERT_TRUE(finished) << Json(app->agent_events()).dump().substr(0, 3000);
    const auto answers = tool_answers(desk.stub);
    ASSERT_EQ(answers.size(), std::size(refused) + 4) << Json(answers).dump().substr(0, 6000);
    for (std::size_t i = 0; i < std::size(refused); ++i)
        EXPECT_NE(answers[i].find("Could not find an app named \\\"" + refused[i].name),
                  std::string::npos)
            << answers[i];
    EXPECT_NE(answers[4].find("- Plain Term (xterm): left clicks"), std::string::npos)
        << answers[4];
    EXPECT_NE(answers[5].find("Plain Term is in front"), std::string::npos) << answers[5];
    EXPECT_NE(answers[6].find("- Dash Term (xterm): left clicks"), std::string::npos) << answers[6];
    EXPECT_NE(answers[7].find("Dash Term is in front"), std::string::npos) << answers[7];
    EXPECT_EQ(processes_running(dashed).size(), 1u);
    EXPECT_TRUE(fs::is_empty(marks));  // nothing of the refused lines ran
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// The run's Stop, and a quit, during the wait for a started app's window end the wait: the
// call answers that the run was stopped (had the wait gone on, it would say after 8 s that no
// window came up). The started program runs on, as one started from a menu does.
TEST(WrappedApps, AStopOrAQuitEndsTheWaitForAWindow) {
    Desktop desk;
    const std::vector<std::string> waiting = {"sleep", vantrel::testing::own_seconds(31)};
    desk.entry("no-window", "No Window",
               desk.script("no-window", "exec " + vantrel::testing::own_sleep(31)));
    struct Cleanup {
        std::vector<std::string> argv;
        ~Cleanup() {
            for (pid_t p : processes_running(argv)) ::kill(p, SIGTERM);
        }
    } cleanup{waiting};
    const Json calls =
        Json::array({Json{{"name", "computer_request_access"},
                          {"input", {{"apps", {"No Window"}}, {"reason", "wait"}}}},
                     Json{{"name", "computer_open_app"}, {"input", {{"name", "No Window"}}}}});
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        const std::string session = quit ? "w3" : "w2";
        play_calls(desk.stub, calls);
        auto app = desk.start(session);
        Approver approver(*app);
        ASSERT_TRUE(app->invoke("run_send", {{"sessionId", session}, {"prompt", "Open"}}).ok);
        ASSERT_TRUE(app->wait_event("toolStart", 2, 60s));
        ASSERT_TRUE(holds_within([&] { return !processes_running(waiting).empty(); }, 30s));
        if (quit) {
            approver.stop();
            EXPECT_EQ(app->stop().value_or(-1), 0);
        } else {
            EXPECT_EQ(app->invoke("run_cancel", {{"sessionId", session}}).value, true);
            ASSERT_TRUE(app->wait_event("finished", 1, 30s));
            approver.stop();
        }
        Json end, finished;
        for (const auto& e : app->agent_events()) {
            if (e["event"].value("type", "") == "toolEnd") end = e["event"];
            if (e["event"].value("type", "") == "finished") finished = e["event"];
        }
        EXPECT_EQ(end.value("output", ""), "Stopped") << end.dump();
        EXPECT_EQ(end.value("isError", false), true);
        EXPECT_EQ(finished.value("status", ""), "cancelled");
        if (!quit) {
            EXPECT_EQ(app->stop().value_or(-1), 0);
        }
        EXPECT_FALSE(processes_running(waiting).empty());  // the started program runs on
        for (pid_t p : processes_running(waiting)) ::kill(p, SIGTERM);
    }
}

}  // namespace
}  // namespace vantrel::e2e
