// `vantrel --headless` with DISPLAY set operates that display: a model turn that calls
// computer_screenshot gets the 1280x720 PNG of the Xvfb screen, and tools_status says
// what the desktop allows. Run under with_display.sh.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <signal.h>

#include "computer/headless_desktop.hpp"
#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "platform/atspi/atspi.hpp"
#include "platform/process.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "util/encoding.hpp"

// Last: Xlib's macros would clash with the project headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubRequest;
namespace fs = std::filesystem;

TEST(HeadlessDesktop, AScreenshotReachesTheModel) {
    PrivateHome home;
    StubModelServer stub;
    ASSERT_NO_FATAL_FAILURE(seed_conversation(home, {.session_id = "s1"}));
    stub.set_handler("POST /v1/messages", [](const StubRequest& req) {
        const Json result = find_tool_result(req);
        Json content = result.is_null()
                           ? Json::array({{{"type", "tool_use"},
                                           {"id", "toolu_1"},
                                           {"name", "computer_screenshot"},
                                           {"input", Json::object()}}})
                           : Json::array({{{"type", "text"}, {"text", "I see the screen."}}});
        return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(
            StubModelServer::anthropic_message(content, result.is_null() ? "tool_use" : "end_turn",
                                               {{"input_tokens", 11}, {"output_tokens", 7}})));
    });
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                           {"DISPLAY", std::getenv("DISPLAY")}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
    auto config = app.invoke("config_get");
    ASSERT_TRUE(config.ok) << config.value;
    Json cfg = config.value;
    cfg["tools"]["enabled"] = Json::array({"computer"});
    auto set = app.invoke("config_set", {{"config", cfg}});
    ASSERT_TRUE(set.ok) << set.value;

    auto status = app.invoke("tools_status");
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["computer"], (Json{{"supported", true},
                                              {"screenRecording", true},
                                              {"accessibility", true},
                                              {"inputMonitoring", true}}))
        << status.value.dump();

    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Look"}}).ok);
    ASSERT_TRUE(app.wait_event("finished", 1, 60s));
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json result = find_tool_result(requests[1]);
    ASSERT_FALSE(result.is_null()) << requests[1].body;
    const std::string dumped = result.dump();
    EXPECT_NE(dumped.find("Screenshot of display screen (1280x720 pixels)"), std::string::npos)
        << dumped.substr(0, 2000);
    EXPECT_NE(dumped.find("displays: screen 1920x1080 at (0, 0) scale 1"), std::string::npos);
    const std::string media =
        (home.data_dir() / "workspace" / "media" / "computer" / "s1").string();
    EXPECT_NE(dumped.find("MEDIA: " + media + "/shot-"), std::string::npos)
        << dumped.substr(0, 2000);
    // The PNG itself travels as an image block: its header says 1280x720.
    std::string data;
    for (const auto& block : result["content"])
        if (block.value("type", "") == "image") data = block["source"].value("data", "");
    ASSERT_FALSE(data.empty()) << dumped.substr(0, 2000);
    auto png = util::base64_decode(data);
    ASSERT_TRUE(png && png->size() > 24);
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
               (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 720u);
    EXPECT_EQ(app.stop().value_or(-1), 0);
}

// The whole road of a takeover: granted, opened and typing in the test app, the agent is
// stopped by another X client's pointer move; the run ends cancelled with the notice,
// which is stored as a "notice" message.
TEST(HeadlessDesktop, TheUsersMoveStopsTheRunWithTheNotice) {
    PrivateHome home;
    StubModelServer stub;
    ASSERT_NO_FATAL_FAILURE(seed_conversation(home, {.session_id = "s2"}));
    const fs::path log = home.root / "app.log";
    platform::ProcessSpec spec;
    spec.argv = {std::getenv("COMPUTER_TEST_APP"), log.string(), "--focus", "plain"};
    auto test_app = platform::Process::spawn(spec);
    ASSERT_TRUE(test_app);
    auto log_text = [&] {
        std::ifstream in(log);
        std::stringstream t;
        t << in.rdbuf();
        return t.str();
    };
    auto until = [](auto ok) {
        for (int i = 0; i < 1500 && !ok(); ++i) std::this_thread::sleep_for(20ms);
        return ok();
    };
    ASSERT_TRUE(until([&] { return log_text().find("ready ") != std::string::npos; }));

    const Json calls = Json::array(
        {Json{{"name", "computer_request_access"},
              {"input", {{"apps", Json::array({"computer_test_app"})}, {"reason", "typing"}}}},
         Json{{"name", "computer_open_app"}, {"input", {{"name", "computer_test_app"}}}},
         Json{{"name", "computer_type"}, {"input", {{"text", std::string(2000, 'x')}}}}});
    std::atomic<int> turn{0};
    stub.set_handler("POST /v1/messages", [&](const StubRequest&) {
        const int n = turn++;
        Json content = n < 3 ? Json::array({{{"type", "tool_use"},
                                             {"id", "toolu_" + std::to_string(n)},
                                             {"name", calls[n]["name"]},
                                             {"input", calls[n]["input"]}}})
                             : Json::array({{{"type", "text"}, {"text", "Done."}}});
        return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(
            StubModelServer::anthropic_message(content, n < 3 ? "tool_use" : "end_turn",
                                               {{"input_tokens", 11}, {"output_tokens", 7}})));
    });
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                           {"DISPLAY", std::getenv("DISPLAY")}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
    Json cfg = app.invoke("config_get").value;
    cfg["tools"]["enabled"] = Json::array({"computer"});
    ASSERT_TRUE(app.invoke("config_set", {{"config", cfg}}).ok);

    // Every approval the run asks for gets a yes.
    Approver approver(app);
    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s2"}, {"prompt", "Type"}}).ok);
    const bool typing =
        until([&] { return log_text().find(std::string(40, 'x')) != std::string::npos; });
    Display* user = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(user, DefaultScreen(user), 1700, 950, CurrentTime);
    XSync(user, False);
    const auto finished = app.wait_event("finished", 1, 60s);
    approver.stop();
    XCloseDisplay(user);
    ASSERT_TRUE(typing) << log_text().substr(0, 500)
                        << Json(app.agent_events()).dump().substr(0, 3000);
    ASSERT_TRUE(finished);
    Json notice, done;
    for (const auto& e : app.agent_events()) {
        if (e["event"].value("type", "") == "notice") notice = e["event"];
        if (e["event"].value("type", "") == "finished") done = e["event"];
    }
    EXPECT_EQ(notice, (Json{{"type", "notice"},
                            {"code", "USER_INTERRUPTED"},
                            {"message",
                             "Stopped: you used the mouse or keyboard while the agent "
                             "was controlling the computer."}}));
    EXPECT_EQ(done.value("status", ""), "cancelled");
    EXPECT_EQ(log_text().find("text plain " + std::string(2000, 'x')), std::string::npos);
    {
        SQLite::Database db((home.data_dir() / "agent.db").string());
        SQLite::Statement q(
            db, "SELECT payload FROM messages WHERE session_id = 's2' AND role = 'notice'");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(Json::parse(q.getColumn(0).getString()), (Json{{"code", "USER_INTERRUPTED"}}));
    }
    EXPECT_EQ(app.stop().value_or(-1), 0);
    test_app->kill_tree();
}

// Mode ask: the click is approved by its text; the user's input while the approval is
// open stops nothing; a yes clicks, a no answers the denial and clicks nothing.
TEST(HeadlessDesktop, AskModeClicksOnlyAfterAYes) {
    PrivateHome home;
    StubModelServer stub;
    ASSERT_NO_FATAL_FAILURE(
        seed_conversation(home, {.session_id = "s3", .agent_mode = "ask", .session_mode = "ask"}));
    const fs::path log = home.root / "app.log";
    platform::ProcessSpec spec;
    spec.argv = {std::getenv("COMPUTER_TEST_APP"), log.string(), "--at", "300,200"};
    auto test_app = platform::Process::spawn(spec);
    ASSERT_TRUE(test_app);
    auto log_text = [&] {
        std::ifstream in(log);
        std::stringstream t;
        t << in.rdbuf();
        return t.str();
    };
    auto until = [](auto ok) {
        for (int i = 0; i < 1500 && !ok(); ++i) std::this_thread::sleep_for(20ms);
        return ok();
    };
    ASSERT_TRUE(until([&] { return log_text().find("ready ") != std::string::npos; }));
    int px = 0, py = 0;
    {
        std::istringstream in(log_text());
        std::string word, name;
        while (in >> word)
            if (word == "at" && in >> name && name == "plain") in >> px >> py;
    }
    // Two points of the window's empty lower part, in screenshot pixels (1920 -> 1280).
    const int x1 = static_cast<int>((px + 300) / 1.5), y1 = static_cast<int>((py + 300) / 1.5);
    const int x2 = x1 + 20;
    auto screen = [](int v) { return std::to_string(static_cast<int>(1.5 * (v + 0.5))); };

    const Json calls = Json::array(
        {Json{{"name", "computer_request_access"},
              {"input", {{"apps", Json::array({"computer_test_app"})}, {"reason", "clicking"}}}},
         Json{{"name", "computer_open_app"}, {"input", {{"name", "computer_test_app"}}}},
         Json{{"name", "computer_screenshot"}, {"input", Json::object()}},
         Json{{"name", "computer_click"}, {"input", {{"x", x1}, {"y", y1}}}},
         Json{{"name", "computer_click"}, {"input", {{"x", x2}, {"y", y1}}}}});
    play_calls(stub, calls);
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                           {"DISPLAY", std::getenv("DISPLAY")}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
    Json cfg = app.invoke("config_get").value;
    cfg["tools"]["enabled"] = Json::array({"computer"});
    ASSERT_TRUE(app.invoke("config_set", {{"config", cfg}}).ok);

    int clicks = 0;
    Approver approver(app, [&clicks](const std::string& summary) {
        if (!summary.starts_with("Click in ")) return true;
        if (++clicks > 1) return false;
        // The user moves the pointer while deciding.
        Display* user = XOpenDisplay(nullptr);
        XTestFakeMotionEvent(user, DefaultScreen(user), 1800, 1000, CurrentTime);
        XSync(user, False);
        XCloseDisplay(user);
        std::this_thread::sleep_for(450ms);  // the watcher looks every 200 ms
        return true;
    });
    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s3"}, {"prompt", "Click"}}).ok);
    const auto finished = app.wait_event("finished", 1, 60s);
    const auto& summaries = approver.stop();
    ASSERT_TRUE(finished) << Json(app.agent_events()).dump().substr(0, 3000);
    EXPECT_NE(std::ranges::find(summaries, "Click in Computer_test_app: (" + std::to_string(x1) +
                                               ", " + std::to_string(y1) + ")"),
              summaries.end())
        << Json(summaries).dump();
    Json done;
    bool noticed = false;
    for (const auto& e : app.agent_events()) {
        if (e["event"].value("type", "") == "notice") noticed = true;
        if (e["event"].value("type", "") == "finished") done = e["event"];
    }
    EXPECT_FALSE(noticed);
    EXPECT_EQ(done.value("status", ""), "done") << done.dump();
    EXPECT_TRUE(until([&] {
        return log_text().find("click 1 1 " + screen(x1) + " " + screen(y1) + "\n") !=
               std::string::npos;
    })) << log_text();
    EXPECT_EQ(log_text().find("click 1 1 " + screen(x2) + " "), std::string::npos) << log_text();
    // What the model was told, every tool answer of the run.
    std::string answers;
    for (const auto& req : stub.requests())
        if (auto r = find_tool_result(req); !r.is_null()) answers += r.dump() + "\n";
    EXPECT_NE(
        answers.find("Clicked 1x at (" + std::to_string(x1) + ", " + std::to_string(y1) + ")"),
        std::string::npos)
        << answers.substr(0, 3000);
    EXPECT_NE(answers.find(
                  "The user denied this action. Do not retry it; explain what you needed instead."),
              std::string::npos)
        << answers.substr(0, 3000);
    EXPECT_EQ(app.stop().value_or(-1), 0);
    test_app->kill_tree();
}

// An installed Qt app, opened from its desktop entry: the approval names it as the desktop
// does and the file that runs; the session's accessibility switch is on before the app
// starts, so Qt publishes and typing reaches its field; another name linked to the same
// file is not covered by that grant.
TEST(HeadlessDesktop, AnInstalledQtAppTakesTypingAndALinkAsksAgain) {
    PrivateHome home;
    StubModelServer stub;
    ASSERT_NO_FATAL_FAILURE(seed_conversation(home, {.session_id = "s4"}));
    const fs::path qt = fs::canonical(std::getenv("COMPUTER_QT_APP"));
    const fs::path apps = home.home() / ".local" / "share" / "applications";
    fs::create_directories(apps);
    fs::create_directories(home.root / "bin");
    fs::create_symlink(qt, home.root / "bin" / "qtlink");
    std::ofstream(apps / "computer_qt_app.desktop")
        << "[Desktop Entry]\nType=Application\nName=Qt Field\nExec=" << qt.string() << "\n";
    std::ofstream(apps / "qtlink.desktop")
        << "[Desktop Entry]\nType=Application\nExec=" << (home.root / "bin" / "qtlink").string()
        << "\n";
    const fs::path log = home.root / "qt.log";
    auto log_text = [&] {
        std::ifstream in(log);
        std::stringstream t;
        t << in.rdbuf();
        return t.str();
    };

    const Json calls = Json::array(
        {Json{{"name", "computer_request_access"},
              {"input", {{"apps", Json::array({"computer_qt_app"})}, {"reason", "typing"}}}},
         Json{{"name", "computer_open_app"}, {"input", {{"name", "computer_qt_app"}}}},
         Json{{"name", "computer_screenshot"}, {"input", Json::object()}},
         Json{{"name", "computer_type"}, {"input", {{"text", "hello"}}}},
         Json{{"name", "computer_open_app"}, {"input", {{"name", "qtlink"}}}}});
    play_calls(stub, calls);
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                           {"DISPLAY", std::getenv("DISPLAY")},
                           {"COMPUTER_QT_APP_LOG", log.string()}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
    Json cfg = app.invoke("config_get").value;
    cfg["tools"]["enabled"] = Json::array({"computer"});
    ASSERT_TRUE(app.invoke("config_set", {{"config", cfg}}).ok);

    Approver approver(app);
    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s4"}, {"prompt", "Type"}}).ok);
    const auto finished = app.wait_event("finished", 1, 90s);
    const auto& summaries = approver.stop();
    ASSERT_TRUE(finished) << Json(app.agent_events()).dump().substr(0, 3000);
    std::string answers;
    for (const auto& req : stub.requests())
        if (auto r = find_tool_result(req); !r.is_null()) answers += r.dump() + "\n";
    EXPECT_EQ(
        summaries,
        (std::vector<std::string>{"Let the agent control these apps in this conversation: Qt Field "
                                  "(full control, runs " +
                                  qt.string() + "). Reason: typing"}))
        << Json(summaries).dump();
    EXPECT_NE(answers.find("Typed 5 characters."), std::string::npos) << answers.substr(0, 4000);
    EXPECT_NE(log_text().find("text plain hello\n"), std::string::npos) << log_text();
    EXPECT_NE(answers.find("APP_NOT_GRANTED: Computer_qt_app (computer_qt_app) is not granted for "
                           "this conversation. Call computer_request_access first."),
              std::string::npos)
        << answers.substr(0, 4000);
    EXPECT_EQ(app.stop().value_or(-1), 0);
    // The app the program started.
    std::istringstream in(log_text());
    for (std::string word; in >> word;)
        if (word == "ready")
            if (long pid = 0; in >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

// While the computer tool group is on, the session's accessibility switch is on from the
// moment it is switched on and from the program's start, until it quits: a Qt app opened
// while the program runs takes typing before any computer action; one opened before it
// started is refused with how to make typing work. An installed app is found by the name
// its desktop entry shows, and the request names each app as the desktop does.
TEST(HeadlessDesktop, AppsOpenedWhileTheProgramRunsTakeTyping) {
    PrivateHome home;
    StubModelServer stub;
    seed_conversation(home, {.session_id = "s5"});
    ASSERT_TRUE(a11y_switch_is(false));
    const fs::path bin = home.root / "bin";
    fs::create_directories(bin);
    for (const char* name : {"qt-before", "qt-after"})
        fs::copy_file(std::getenv("COMPUTER_QT_APP"), bin / name);
    fs::copy_file(std::getenv("COMPUTER_TEST_APP"), bin / "vt-sketch");
    const fs::path apps = home.home() / ".local" / "share" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "org.example.VtSketch.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sketch Pad\nName[fr]=Carnet de croquis\n"
           "Exec=vt-sketch %U\n";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"VANTREL_SECRET_STORE", "memory"},
        {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
        {"DISPLAY", std::getenv("DISPLAY")},
        {"PATH", bin.string() + ":" + std::getenv("PATH")},
        {"COMPUTER_TEST_APP_LOG", (home.root / "sketch.log").string()}};
    {
        // Switched on while the program runs: on at once, put back when it quits.
        HeadlessApp first(home, env);
        ASSERT_TRUE(first.start());
        Json cfg = first.invoke("config_get").value;
        cfg["tools"]["enabled"] = Json::array({"computer"});
        ASSERT_TRUE(first.invoke("config_set", {{"config", cfg}}).ok);
        EXPECT_TRUE(a11y_switch_is(true));
        EXPECT_EQ(first.stop().value_or(-1), 0);
        EXPECT_TRUE(a11y_switch_is(false));
    }
    auto start_qt = [&](const std::string& name) {
        platform::ProcessSpec spec;
        spec.argv = {(bin / name).string(), (home.root / (name + ".log")).string(), "--title",
                     name};
        auto p = platform::Process::spawn(spec);
        EXPECT_TRUE(p) << p.error().message;
        const bool ready = [&] {
            for (int i = 0; i < 1500; ++i, std::this_thread::sleep_for(20ms))
                if (read_file(home.root / (name + ".log")).find("ready ") != std::string::npos)
                    return true;
            return false;
        }();
        EXPECT_TRUE(ready) << name;
        return std::move(*p);
    };
    auto before = start_qt("qt-before");

    const Json calls =
        Json::array({Json{{"name", "computer_request_access"},
                          {"input",
                           {{"apps", Json::array({"qt-before", "qt-after", "XTERM", "Sketch Pad"})},
                            {"reason", "typing"}}}},
                     Json{{"name", "computer_open_app"}, {"input", {{"name", "qt-before"}}}},
                     Json{{"name", "computer_screenshot"}, {"input", Json::object()}},
                     Json{{"name", "computer_type"}, {"input", {{"text", "hello"}}}},
                     Json{{"name", "computer_open_app"}, {"input", {{"name", "qt-after"}}}},
                     Json{{"name", "computer_screenshot"}, {"input", Json::object()}},
                     Json{{"name", "computer_type"}, {"input", {{"text", "hello"}}}},
                     Json{{"name", "computer_open_app"}, {"input", {{"name", "Sketch Pad"}}}}});
    play_calls(stub, calls);
    HeadlessApp app(home, env);
    ASSERT_TRUE(app.start());
    // The group is on in the stored settings: the switch is on from the start.
    ASSERT_TRUE(a11y_switch_is(true));
    auto after = start_qt("qt-after");
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
    Approver approver(app);
    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s5"}, {"prompt", "Type"}}).ok);
    const auto finished = app.wait_event("finished", 1, 120s);
    const auto& summaries = approver.stop();
    ASSERT_TRUE(finished) << Json(app.agent_events()).dump().substr(0, 3000);
    std::vector<std::string> answers;
    for (const auto& req : stub.requests())
        if (auto r = find_tool_result(req); !r.is_null()) answers.push_back(r.dump());
    ASSERT_EQ(answers.size(), calls.size()) << Json(answers).dump().substr(0, 6000);
    ASSERT_FALSE(summaries.empty());
    EXPECT_EQ(summaries[0],
              "Let the agent control these apps in this conversation: Qt-before (full control), "
              "Qt-after (full control), XTerm (left clicks, mouse moves and scrolling only), "
              "Sketch Pad (full control, runs " +
                  (bin / "vt-sketch").string() + "). Reason: typing");
    // Started before the program: its elements never reached the bus.
    EXPECT_NE(answers[3].find("PASSWORD_FIELD: Could not check whether the focused field is a "
                              "password field (the app in front (pid " +
                              std::to_string(before.pid()) +
                              ") exposes nothing to the accessibility bus (AT-SPI): apps publish "
                              "there only when they start while Vantrel runs, so ask the user "
                              "to close the app and start it again"),
              std::string::npos)
        << answers[3];
    EXPECT_EQ(read_file(home.root / "qt-before.log").find("text plain"), std::string::npos);
    EXPECT_NE(answers[6].find("Typed 5 characters."), std::string::npos) << answers[6];
    EXPECT_NE(read_file(home.root / "qt-after.log").find("text plain hello\n"), std::string::npos);
    EXPECT_NE(answers[7].find("Sketch Pad is in front (full control)."), std::string::npos)
        << answers[7];
    EXPECT_NE(read_file(home.root / "sketch.log").find("ready "), std::string::npos);
    EXPECT_EQ(app.stop().value_or(-1), 0);
    EXPECT_TRUE(a11y_switch_is(false));
    before.kill_tree();
    after.kill_tree();
    std::istringstream in(read_file(home.root / "sketch.log"));
    for (std::string word; in >> word;)
        if (word == "ready")
            if (long pid = 0; in >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

// Installed apps whose desktop entries start more than a program, each of the forms menus
// hold: a wrapper with env and an assignment, a quoted path with arguments, and a shell
// script. The request names the program whose windows come up and the whole command, each
// opens with its arguments (and the wrapper's environment or folder), and the grant covers
// its window: typing reaches it.
TEST(HeadlessDesktop, AppsStartFromTheirWholeDesktopEntries) {
    PrivateHome home;
    StubModelServer stub;
    ASSERT_NO_FATAL_FAILURE(seed_conversation(home, {.session_id = "s6"}));
    const fs::path bin = home.root / "bin";
    const fs::path spaced = home.root / "my apps";
    fs::create_directories(bin);
    fs::create_directories(spaced);
    fs::copy_file(std::getenv("COMPUTER_TEST_APP"), bin / "vt-env");
    fs::copy_file(std::getenv("COMPUTER_TEST_APP"), spaced / "vt-quoted");
    const fs::path qt = fs::canonical(std::getenv("COMPUTER_QT_APP"));
    const fs::path env_log = home.root / "env.log", quoted_log = home.root / "quoted.log",
                   qt_log = home.root / "qt.log";
    const fs::path apps = home.home() / ".local" / "share" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "env-sketch.desktop")
        << "[Desktop Entry]\nType=Application\nName=Env Sketch\nExec=env VT_FLAG=1 vt-env "
        << env_log.string() << " --title \"Env Title\" --focus plain %U\n";
    std::ofstream(apps / "quoted-sketch.desktop")
        << "[Desktop Entry]\nType=Application\nName=Quoted Sketch\nExec=\""
        << (spaced / "vt-quoted").string() << "\" \"" << quoted_log.string()
        << "\" --title \"Quoted Title\" --focus plain %f\n";
    const std::string script =
        "cd '" + home.home().string() + "' && exec '" + qt.string() + "' --title 'Shell Title'";
    std::ofstream(apps / "shell-qt.desktop")
        << "[Desktop Entry]\nType=Application\nName=Shell Qt\nExec=sh -c \"" << script << "\" %U\n";
    const std::string path = bin.string() + ":" + std::getenv("PATH");

    const Json calls =
        Json::array({Json{{"name", "computer_request_access"},
                          {"input",
                           {{"apps", Json::array({"Env Sketch", "Quoted Sketch", "Shell Qt"})},
                            {"reason", "typing"}}}},
                     Json{{"name", "computer_open_app"}, {"input", {{"name", "Env Sketch"}}}},
                     Json{{"name", "computer_screenshot"}, {"input", Json::object()}},
                     Json{{"name", "computer_type"}, {"input", {{"text", "env"}}}},
                     Json{{"name", "computer_open_app"}, {"input", {{"name", "Quoted Sketch"}}}},
                     Json{{"name", "computer_screenshot"}, {"input", Json::object()}},
                     Json{{"name", "computer_type"}, {"input", {{"text", "quoted"}}}},
                     Json{{"name", "computer_open_app"}, {"input", {{"name", "Shell Qt"}}}},
                     Json{{"name", "computer_screenshot"}, {"input", Json::object()}},
                     Json{{"name", "computer_type"}, {"input", {{"text", "shell"}}}}});
    play_calls(stub, calls);
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                           {"DISPLAY", std::getenv("DISPLAY")},
                           {"PATH", path},
                           {"COMPUTER_QT_APP_LOG", qt_log.string()}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(
        app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
    Json cfg = app.invoke("config_get").value;
    cfg["tools"]["enabled"] = Json::array({"computer"});
    ASSERT_TRUE(app.invoke("config_set", {{"config", cfg}}).ok);
    ASSERT_TRUE(a11y_switch_is(true));  // before the apps start, so the Qt one publishes

    Approver approver(app);
    // The apps it started, ended however the test leaves.
    struct Cleanup {
        std::vector<fs::path> logs;
        ~Cleanup() {
            for (const auto& log : logs) {
                std::istringstream in(read_file(log));
                for (std::string word; in >> word;)
                    if (word == "ready")
                        if (long pid = 0; in >> pid && pid > 0)
                            ::kill(static_cast<pid_t>(pid), SIGTERM);
            }
        }
    } cleanup{{env_log, quoted_log, qt_log}};
    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s6"}, {"prompt", "Type"}}).ok);
    const auto finished = app.wait_event("finished", 1, 120s);
    const auto& summaries = approver.stop();
    ASSERT_TRUE(finished) << Json(app.agent_events()).dump().substr(0, 3000);
    std::vector<std::string> answers;
    for (const auto& req : stub.requests())
        if (auto r = find_tool_result(req); !r.is_null()) answers.push_back(r.dump());
    ASSERT_EQ(answers.size(), calls.size()) << Json(answers).dump().substr(0, 6000);

    const std::string env = platform::find_program("env", path)->string();
    const std::string sh = platform::find_program("sh", path)->string();
    ASSERT_FALSE(summaries.empty());
    EXPECT_EQ(summaries[0],
              "Let the agent control these apps in this conversation: Env Sketch (full control, "
              "runs " +
                  (bin / "vt-env").string() + ", started as " + env + " VT_FLAG=1 vt-env " +
                  env_log.string() +
                  " --title \"Env Title\" --focus plain), Quoted Sketch (full control, runs " +
                  (spaced / "vt-quoted").string() + ", started as \"" +
                  (spaced / "vt-quoted").string() + "\" " + quoted_log.string() +
                  " --title \"Quoted Title\" --focus plain), Shell Qt (full control, runs " +
                  qt.string() + ", started as " + sh + " -c \"" + script + "\"). Reason: typing");
    EXPECT_NE(answers[1].find("Env Sketch is in front (full control)."), std::string::npos)
        << answers[1];
    EXPECT_NE(answers[4].find("Quoted Sketch is in front (full control)."), std::string::npos)
        << answers[4];
    EXPECT_NE(answers[7].find("Shell Qt is in front (full control)."), std::string::npos)
        << answers[7];
    for (std::size_t i : {3u, 6u, 9u})
        EXPECT_NE(answers[i].find("Typed "), std::string::npos) << answers[i];
    EXPECT_NE(read_file(env_log).find("text plain env\n"), std::string::npos) << read_file(env_log);
    EXPECT_NE(read_file(quoted_log).find("text plain quoted\n"), std::string::npos)
        << read_file(quoted_log);
    EXPECT_NE(read_file(qt_log).find("text plain shell\n"), std::string::npos) << read_file(qt_log);

    // What each process got: its arguments, the wrapper's variable, the script's folder.
    auto ready_pid = [&](const fs::path& log) -> std::string {
        std::istringstream in(read_file(log));
        for (std::string word; in >> word;)
            if (word == "ready" && in >> word) return word;
        return "";
    };
    auto proc = [](const std::string& pid, const char* what) {
        std::string text = read_file("/proc/" + pid + "/" + what);
        std::ranges::replace(text, '\0', '|');
        return text;
    };
    const std::string env_pid = ready_pid(env_log), qt_pid = ready_pid(qt_log);
    ASSERT_FALSE(env_pid.empty());
    ASSERT_FALSE(qt_pid.empty());
    EXPECT_NE(("|" + proc(env_pid, "environ")).find("|VT_FLAG=1|"), std::string::npos);
    EXPECT_EQ(proc(env_pid, "cmdline"),
              "vt-env|" + env_log.string() + "|--title|Env Title|--focus|plain|");
    EXPECT_EQ(proc(qt_pid, "cmdline"), qt.string() + "|--title|Shell Title|");
    EXPECT_EQ(fs::read_symlink("/proc/" + qt_pid + "/cwd"), home.home());
    EXPECT_EQ(app.stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e
