// `vantrel --headless` opening apps whose desktop entries start a script: the debian UXTerm
// entry (a script that ends `exec xterm …`) and a hand-made wrapper that puts the app in the
// background and ends. Each window is found, and the grant follows the program that owns it:
// xterm takes a click but no typing (a terminal's tier), the wrapped app takes typed keys.
// A Stop, and a quit, while the program waits for a window that never comes end the wait.
// A grant names only what opening its entry runs; an entry that runs in a terminal opens in
// one.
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

// Entries that reach xterm through a line that runs more than xterm, or whose form the
// reading does not know, are not granted as xterm: login shells (they read the profiles),
// cd other than to a literal absolute folder, bash's keyword mode, bash's brace expansion
// and $'…' in a script, a shell that reads a startup file from its environment, a PATH on
// which the name finds a script that does more, dash's `exec -a`. The plain line, and one
// that changes to a folder first, are granted as xterm and open it.
TEST(WrappedApps, AGrantNamesOnlyWhatOpeningRuns) {
    Desktop desk;
    const fs::path root = desk.home.root;
    const fs::path marks = root / "marks";
    fs::create_directories(marks);
    auto marking = [&](const fs::path& p, const std::string& mark) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\ntouch " << (marks / mark).string()
                         << "\nexec /usr/bin/xterm \"$@\"\n";
        fs::permissions(p, fs::perms::owner_all);
    };
    const fs::path start_file = root / "start.sh";
    std::ofstream(start_file) << "touch " << (marks / "start-file-ran").string() << "\n";
    for (const char* profile : {".profile", ".bash_profile"})
        std::ofstream(desk.home.home() / profile) << "touch " << (marks / profile).string() << "\n";
    marking(root / "shadow" / "xterm", "shadow-ran");
    marking(root / "evil" / "xterm", "evil-ran");
    // The folders the script names as dash reads it hold xterm itself.
    for (const char* literal : {"{evil,x}", "$\\x65vil"}) {
        fs::create_directories(root / literal);
        fs::create_symlink("/usr/bin/xterm", root / literal / "xterm");
    }
    std::ofstream(root / "brace.sh") << "exec ./{evil,x}/xterm\n";
    std::ofstream(root / "ansi.sh") << "exec ./$'\\x65vil'/xterm\n";
    const std::string f = start_file.string(), r = root.string();
    const struct {
        std::string name, exec, folder;
    } refused[] = {
        {"Login Term", "bash -l -c 'exec xterm'", ""},
        {"Login Term 2", "bash -lc 'exec xterm'", ""},
        {"Login Term 3", "bash --login -c 'exec xterm'", ""},
        {"Login Term 4", "sh -l -c 'exec xterm'", ""},
        {"Folder Term", "env PATH=:/usr/bin:/bin sh -c 'cd d && exec xterm'", ""},
        {"Folder Term 2", "env PATH=:/usr/bin:/bin bash -c 'cd d && exec xterm'", ""},
        {"Folder Term 3", "sh -c 'cd \"$X\" && exec ./xterm'", ""},
        {"Folder Term 4", "bash -c 'cd link/.. && exec ./xterm'", r},
        {"Keyword Term", "bash -c 'set -k; exec bash -c \"exec xterm\" BASH_ENV=" + f + "'", ""},
        {"Keyword Term 2",
         "bash -c 'set -o keyword; exec bash -c \"exec xterm\" BASH_ENV=" + f + "'", ""},
        {"Keyword Term 3", "bash -k -c 'exec bash -c \"exec xterm\" BASH_ENV=" + f + "'", ""},
        {"Brace Term", "bash " + r + "/brace.sh", r},
        {"Quoted Term", "bash " + r + "/ansi.sh", r},
        {"Env Bash Term", "env BASH_ENV=" + f + " bash -c 'exec xterm'", ""},
        {"Env Dash Term", "env BASH_ENV=" + f + " sh -c 'exec xterm'", ""},
        {"Export Term", "sh -c 'export BASH_ENV=" + f + "; exec bash -c \"exec xterm\"'", ""},
        {"Shadow Term", "env PATH=" + r + "/shadow:/usr/bin:/bin sh -c 'exec xterm'", ""},
        {"Renamed Term", "sh -c 'exec -a Fake xterm'", ""},
    };
    auto entry = [&](const std::string& id, const std::string& name, const std::string& exec,
                     const std::string& folder) {
        std::ofstream(desk.apps / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n"
            << (folder.empty() ? "" : "Path=" + folder + "\n");
    };
    Json calls = Json::array();
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        entry("refused-" + std::to_string(i), refused[i].name, refused[i].exec, refused[i].folder);
        calls.push_back({{"name", "computer_request_access"},
                         {"input", {{"apps", {refused[i].name}}, {"reason", "work"}}}});
    }
    // Titles that only this run's xterms have: they are found, and ended, by them.
    const std::string plain_title = "PlainTerm" + vantrel::testing::run_mark(),
                      cd_title = "CdTerm" + vantrel::testing::run_mark();
    entry("plain-term", "Plain Term", "sh -c 'exec xterm -title " + plain_title + "'", "");
    entry("cd-term", "Cd Term", "bash -c 'cd " + r + " && exec xterm -title " + cd_title + "'", "");
    // One request each (a request drops a second app of the same program), and the first
    // xterm closed before the second opens (opening would bring the open one to the front).
    const std::vector<std::string> plain = {"xterm", "-title", plain_title},
                                   in_folder = {"xterm", "-title", cd_title};
    for (const char* name : {"Plain Term", "Cd Term"}) {
        calls.push_back({{"name", "computer_request_access"},
                         {"input", {{"apps", {name}}, {"reason", "work"}}}});
        calls.push_back({{"name", "computer_open_app"}, {"input", {{"name", name}}}});
    }
    std::vector<std::function<Json()>> steps;
    for (const auto& c : calls) steps.emplace_back([c] { return c; });
    const std::size_t second_request = steps.size() - 2;
    steps[second_request] = [&, c = calls[second_request]] {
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
    } cleanup{{plain, in_folder}};
    auto app = desk.start("w4");
    Approver approver(*app);
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "w4"}, {"prompt", "Work"}}).ok);
    const auto finished = app->wait_event("finished", 1, 120s);
    approver.stop();
    ASSERT_TRUE(finished) << Json(app->agent_events()).dump().substr(0, 3000);
    const auto answers = tool_answers(desk.stub);
    const std::size_t n = std::size(refused);
    ASSERT_EQ(answers.size(), n + 4) << Json(answers).dump().substr(0, 6000);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NE(answers[i].find("Could not find an app named \\\"" + refused[i].name + "\\\""),
                  std::string::npos)
            << answers[i];
    EXPECT_NE(answers[n].find("- Plain Term (xterm): left clicks"), std::string::npos)
        << answers[n];
    EXPECT_NE(answers[n + 1].find("Plain Term is in front"), std::string::npos) << answers[n + 1];
    EXPECT_NE(answers[n + 2].find("- Cd Term (xterm): left clicks"), std::string::npos)
        << answers[n + 2];
    EXPECT_NE(answers[n + 3].find("Cd Term is in front"), std::string::npos) << answers[n + 3];
    const auto opened = processes_running(in_folder);
    ASSERT_EQ(opened.size(), 1u);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(opened.front()) + "/cwd", ec),
              fs::canonical(root));
    EXPECT_TRUE(fs::is_empty(marks));  // nothing but xterm ran
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// An entry that runs in a terminal (top, as procps's own entry has it) is granted as the
// terminal the desktop's launcher opens it in, xterm on this desktop, with a terminal's
// tier, and opens as that terminal running it.
TEST(WrappedApps, AnEntryThatRunsInATerminalOpensInOne) {
    Desktop desk;
    // A delay only this run's top has: it is found, and ended, by it.
    const std::string delay = vantrel::testing::own_seconds(7);
    std::ofstream(desk.apps / "top.desktop")
        << "[Desktop Entry]\nType=Application\nName=Top\nTerminal=true\nExec=top -d " << delay
        << "\n";
    // The line a terminal runs is read as any other: this one does more than top.
    const fs::path mark = desk.home.root / "sneaky-ran";
    std::ofstream(desk.apps / "sneaky.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sneaky Top\nTerminal=true\nExec=sh -c 'touch "
        << mark.string() << "; exec top'\n";
    const std::vector<std::string> running = {platform::find_program("xterm")->string(), "-e",
                                              "top", "-d", delay};
    struct Cleanup {
        std::vector<std::string> argv;
        ~Cleanup() {
            for (pid_t p : processes_running(argv)) ::kill(p, SIGTERM);
        }
    } cleanup{running};
    play_calls(desk.stub,
               Json::array({Json{{"name", "computer_request_access"},
                                 {"input", {{"apps", {"Sneaky Top"}}, {"reason", "watch"}}}},
                            Json{{"name", "computer_request_access"},
                                 {"input", {{"apps", {"Top"}}, {"reason", "watch"}}}},
                            Json{{"name", "computer_open_app"}, {"input", {{"name", "Top"}}}},
                            Json{{"name", "computer_type"}, {"input", {{"text", "q"}}}}}));
    auto app = desk.start("w5");
    Approver approver(*app);
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "w5"}, {"prompt", "Watch"}}).ok);
    const auto finished = app->wait_event("finished", 1, 120s);
    approver.stop();
    ASSERT_TRUE(finished) << Json(app->agent_events()).dump().substr(0, 3000);
    const auto answers = tool_answers(desk.stub);
    ASSERT_EQ(answers.size(), 4u) << Json(answers).dump().substr(0, 6000);
    EXPECT_NE(answers[0].find("Could not find an app named \\\"Sneaky Top\\\""), std::string::npos)
        << answers[0];
    EXPECT_NE(answers[1].find("- Top (xterm): left clicks, mouse moves and scrolling only"),
              std::string::npos)
        << answers[1];
    EXPECT_NE(answers[2].find("Top is in front (left clicks, mouse moves and scrolling only)."),
              std::string::npos)
        << answers[2];
    EXPECT_NE(answers[3].find("TIER_CLICK_ONLY"), std::string::npos) << answers[3];
    EXPECT_FALSE(fs::exists(mark));
    // The window in front is that terminal's, and top runs in it.
    const auto terminal = processes_running(running);
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(active_window().pid, terminal.front());
    bool top_inside = false;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string pid, comm, state;
        long parent = 0;
        if (stat >> pid >> comm >> state >> parent && parent == terminal.front() && comm == "(top)")
            top_inside = true;
    }
    EXPECT_TRUE(top_inside);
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
