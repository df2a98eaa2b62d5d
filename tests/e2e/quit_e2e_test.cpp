// Quitting the real `vantrel --headless` in the middle of work: a foreground shell command
// (after a job and a daemon the agent left running, and a background command that leaves
// its session), a Claude Code turn (the real CLI
// at the stub model server) inside its own Bash command, a `codex login` sign-in (the real
// CLI, listening on localhost:1455) and a browser_open of a page that never finishes
// loading. After the signal nothing the program started is left two seconds on (read in
// /proc), and the next start opens the browser on the same profile.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/need_file.hpp"
#include "peers/stub_model_server.hpp"
#include "peers/web_stubs.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
using vantrel::testing::ProcStat;
namespace fs = std::filesystem;

constexpr const char* kKey = "sk-ant-e2e-key";
constexpr int kCodexLoginPort = 1455;

fs::path peer_cli(const char* variable) {
    const char* path = std::getenv(variable);
    return path ? fs::path(path) : fs::path();
}

StubReply streamed(const Json& message) {
    return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(message));
}
StubReply text_reply(const std::string& text) {
    return streamed(
        StubModelServer::anthropic_message(Json::array({{{"type", "text"}, {"text", text}}})));
}
StubReply tool_reply(const std::string& tool, const Json& input) {
    return streamed(StubModelServer::anthropic_message(
        Json::array({{{"type", "tool_use"}, {"id", "toolu_q"}, {"name", tool}, {"input", input}}}),
        "tool_use"));
}

// The last prompt of a Messages request (the last user turn with text), and how many tool
// results came after it.
std::pair<std::string, std::size_t> last_prompt(const Json& body) {
    std::string prompt;
    std::size_t results = 0;
    for (const auto& m : body["messages"]) {
        if (m.value("role", "") != "user") continue;
        std::string text;
        std::size_t found = 0;
        if (m["content"].is_string()) text = m["content"].get<std::string>();
        if (m["content"].is_array())
            for (const auto& b : m["content"]) {
                if (b.value("type", "") == "text") text += b.value("text", "") + "\n";
                if (b.value("type", "") == "tool_result") ++found;
            }
        if (found == 0 && !text.empty()) {
            prompt = text;
            results = 0;
        }
        results += found;
    }
    return {prompt, results};
}

std::vector<Json> of_type(const std::vector<Json>& events, const std::string& session,
                          const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e.value("sessionId", "") == session && e["event"].value("type", "") == type)
            out.push_back(e["event"]);
    return out;
}

// True while something listens on the loopback port (IPv4 or IPv6).
bool listening(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.ends_with(std::string(":") + hex)) return true;
        }
    }
    return false;
}

// The arguments joined by blanks.
std::string cmdline_of(pid_t pid) {
    std::string cmd = vantrel::testing::read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    return cmd;
}

std::string describe(const std::vector<ProcStat>& procs) {
    std::string out;
    for (const auto& p : procs)
        out += std::to_string(p.pid) + " " + cmdline_of(p.pid).substr(0, 120) + "\n";
    return out;
}

// The live processes in the sessions that `procs` belong to.
std::vector<ProcStat> in_sessions_of(const std::vector<ProcStat>& procs) {
    std::set<pid_t> sessions;
    for (const auto& p : procs) sessions.insert(p.sid);
    std::vector<ProcStat> out;
    for (const auto& p : vantrel::testing::all_processes())
        if (sessions.contains(p.sid) && p.state != 'Z' && p.state != 'X') out.push_back(p);
    return out;
}

// The sign-in's port is codex's own, one per machine: a copy of this suite running beside
// this one waits here until the other's test has ended (the lock goes with its process).
class PortTurn {
  public:
    explicit PortTurn(int port) {
        const std::string path = "/tmp/vantrel-test-port-" + std::to_string(port) + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Another user's file in the sticky /tmp is opened without O_CREAT.
        if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0) {
            (void)::fchmod(fd_, 0666);  // another user's copy takes its turn on it too
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~PortTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortTurn(const PortTurn&) = delete;
    PortTurn& operator=(const PortTurn&) = delete;

  private:
    int fd_ = -1;
};

class Quit : public ::testing::Test {
  protected:
    void SetUp() override {
        VANTREL_NEED_FILE(peer_cli("CLAUDE_BIN"), vantrel::testing::kInstallPinnedClis);
        VANTREL_NEED_FILE(peer_cli("CODEX_BIN"), vantrel::testing::kInstallPinnedClis);
        port_turn.emplace(kCodexLoginPort);
        ASSERT_FALSE(listening(kCodexLoginPort)) << "localhost:1455 is taken";
        fs::create_directories(home.data_dir());
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        add_agent(conn, "scout", "anthropic", "auto");
        add_agent(conn, "coder", "claude-code", "acceptEdits");
        // Sessions of their own for each start: "shell0", "claude0", "browser0", ...
        for (int round = 0; round < 3; ++round)
            for (const auto& [kind, agent, engine] :
                 {std::tuple{"shell", "scout", "anthropic"},
                  std::tuple{"claude", "coder", "claude-code"},
                  std::tuple{"browser", "scout", "anthropic"}}) {
                store::Session s;
                s.id = kind + std::to_string(round);
                s.engine = engine;
                s.agent_id = agent;
                s.created_at = s.updated_at = 1;
                ASSERT_TRUE(store::insert_session(conn, s));
            }
        stub.set_fallback("GET /slow", slow_page());
        stub.set_fallback("GET /fast", peers::html_reply(200, "<title>Fast</title><p>Loaded</p>"));
        stub.set_handler("POST /v1/messages",
                         [this](const StubRequest& req) { return answer(req); });
    }

    void add_agent(core::Db& db, const std::string& id, const std::string& engine,
                   const std::string& mode) {
        store::Agent a;
        a.id = id;
        a.name = id;
        a.color = "#336699";
        a.priority = {engine};
        a.permission_mode = mode;
        ASSERT_TRUE(store::insert_agent(db, a));
    }

    // A page whose head comes at once and whose body never ends: the load stays under way.
    static StubReply slow_page() {
        StubReply r = peers::html_reply(200, "");
        r.chunks = {"<html><head><title>Slow</title></head><body><p>", "never</p></body></html>"};
        r.hold_before = 1;
        return r;
    }

    // What the model answers each session: the shell session leaves a job in the background
    // and then runs a long command; Claude Code runs its own long Bash command; the browser
    // session opens the slow page, and after a restart the fast one.
    StubReply answer(const StubRequest& req) {
        const auto [said, results] = last_prompt(req.json());
        if (said.find("shell work") != std::string::npos) {
            if (results == 0)
                return tool_reply("shell", {{"command", job + " & (setsid " + daemon +
                                                            " >/dev/null 2>&1 &); echo started"}});
            if (results == 1)
                return tool_reply("shell",
                                  {{"command", "setsid " + bg_daemon}, {"background", true}});
            if (results == 2) return tool_reply("shell", {{"command", foreground}});
        } else if (said.find("claude work") != std::string::npos) {
            if (results == 0) return tool_reply("Bash", {{"command", claude_command}});
        } else if (said.find("browser work") != std::string::npos) {
            if (results == 0)
                return tool_reply("browser_open", {{"url", stub.base_url() + "/slow"}});
        } else if (said.find("browser again") != std::string::npos) {
            if (results == 0)
                return tool_reply("browser_open", {{"url", stub.base_url() + "/fast"}});
        }
        return text_reply("done");
    }

    std::unique_ptr<HeadlessApp> start() {
        auto app =
            std::make_unique<HeadlessApp>(home, std::vector<std::pair<std::string, std::string>>{
                                                    {"VANTREL_SECRET_STORE", "memory"},
                                                    {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                                                    {"VANTREL_BROWSER_NO_SANDBOX", "1"},
                                                    {"ANTHROPIC_BASE_URL", stub.base_url()},
                                                    {"ANTHROPIC_API_KEY", "sk-ant-cli"},
                                                    {"CLAUDE_CODE_MAX_RETRIES", "0"}});
        auto started = app->start();
        EXPECT_TRUE(started) << started.error().message;
        EXPECT_TRUE(app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", kKey}}).ok);
        auto config = app->invoke("config_get");
        EXPECT_TRUE(config.ok) << config.value;
        config.value["claudePath"] = peer_cli("CLAUDE_BIN").string();
        config.value["codexPath"] = peer_cli("CODEX_BIN").string();
        EXPECT_TRUE(app->invoke("config_set", {{"config", config.value}}).ok);
        return app;
    }

    // What the program started: its tree and the sessions of its children, and whatever
    // names the private home on its command line (Chromium's crash handlers leave both).
    std::vector<ProcStat> started_by(const HeadlessApp& app) const {
        auto out = vantrel::testing::started_by(app.pid());
        for (const auto& p : vantrel::testing::all_processes())
            if (p.pid != app.pid() && p.state != 'Z' &&
                cmdline_of(p.pid).find(home.root.string()) != std::string::npos &&
                std::none_of(out.begin(), out.end(),
                             [&](const ProcStat& q) { return q.pid == p.pid; }))
                out.push_back(p);
        return out;
    }

    // Approves every question asked so far (browser_open of a loopback page asks).
    void approve_all(HeadlessApp& app) {
        for (const auto& e : app.agent_events()) {
            const Json& ev = e["event"];
            if (ev.value("type", "") != "approval") continue;
            const std::string id = ev.value("approvalId", "");
            if (!answered.insert(id).second) continue;
            EXPECT_TRUE(app.invoke("approval_answer", {{"approvalId", id}, {"approved", true}}).ok);
        }
    }

    // Waits for `done`, approving what is asked meanwhile.
    bool until(HeadlessApp& app, const std::function<bool()>& done, std::chrono::seconds limit) {
        return vantrel::testing::eventually(
            [&] {
                approve_all(app);
                return done();
            },
            limit);
    }

    // The commands of a round, with sleeps that only this round of this run has.
    void marks(int round) {
        using vantrel::testing::own_seconds;
        const int n = 310 + round;
        job = "sleep " + own_seconds(1000 + n);
        foreground = "sleep " + own_seconds(2000 + n);
        daemon = "sleep " + own_seconds(4000 + n);
        bg_daemon = "sleep " + own_seconds(5000 + n);
        // Claude Code refuses a bare long sleep.
        claude_command = "timeout " + own_seconds(3000 + n) + " sleep 400";
    }

    StubModelServer stub;
    std::optional<PortTurn> port_turn;
    PrivateHome home;
    std::set<std::string> answered;
    // The commands of the round; the stub's threads read them while a round runs.
    std::string job, foreground, claude_command, daemon, bg_daemon;
};

TEST_F(Quit, EveryProcessTreeEndsAtOnceAndTheBrowserOpensAgain) {
    using vantrel::testing::pids_with_cmdline;
    const std::string browser_flag =
        "--user-data-dir=" + (home.data_dir() / "browser-profile").string();
    const std::vector<int> signals = {SIGTERM, SIGHUP};
    for (std::size_t round = 0; round < signals.size(); ++round) {
        const int sig = signals[round];
        SCOPED_TRACE(sigabbrev_np(sig));
        marks(static_cast<int>(round));
        answered.clear();
        auto app = start();
        std::future<Answer> login;
        // The sign-in's call answers once the program has ended: it is ended before the
        // call is waited for, whichever way this round ends.
        struct EndFirst {
            HeadlessApp& app;
            ~EndFirst() { (void)app.stop(); }
        } end_first{*app};
        const std::string n = std::to_string(round);
        const std::string shell = "shell" + n, claude = "claude" + n, browser = "browser" + n;
        for (const auto& [session, prompt] :
             {std::pair{shell, "shell work"}, std::pair{claude, "claude work"}})
            ASSERT_TRUE(app->invoke("run_send", {{"sessionId", session}, {"prompt", prompt}}).ok);
        login = std::async(std::launch::async, [&] {
            return app->invoke("cli_setup", {{"cli", "codex"}, {"step", "login"}});
        });

        // A command that left a job in the background answers what it printed, at once.
        ASSERT_TRUE(until(
            *app, [&] { return !of_type(app->agent_events(), shell, "toolEnd").empty(); }, 30s));
        const Json first = of_type(app->agent_events(), shell, "toolEnd")[0];
        EXPECT_EQ(first["output"], "started");
        EXPECT_EQ(first["isError"], false);

        ASSERT_TRUE(until(
            *app,
            [&] {
                return !pids_with_cmdline(job, true).empty() &&
                       !pids_with_cmdline(daemon, true).empty() &&
                       !pids_with_cmdline(bg_daemon, true).empty() &&
                       !pids_with_cmdline(foreground, true).empty() &&
                       !pids_with_cmdline(claude_command, true).empty() &&
                       listening(kCodexLoginPort);
            },
            120s))
            << "job " << pids_with_cmdline(job, true).size() << ", foreground "
            << pids_with_cmdline(foreground, true).size() << ", claude's command "
            << pids_with_cmdline(claude_command, true).size() << ", codex login "
            << listening(kCodexLoginPort) << "\n"
            << Json(app->agent_events()).dump();
        // The page is asked for last: its call waits for the load until the signal comes.
        const std::size_t asked = stub.request_count("GET /slow");
        ASSERT_TRUE(
            app->invoke("run_send", {{"sessionId", browser}, {"prompt", "browser work"}}).ok);
        ASSERT_TRUE(until(
            *app, [&] { return stub.request_count("GET /slow") > asked; }, 60s))
            << Json(app->agent_events()).dump();
        // All of it is under way.
        for (const auto& session : {shell, claude, browser})
            EXPECT_TRUE(of_type(app->agent_events(), session, "finished").empty()) << session;
        EXPECT_TRUE(of_type(app->agent_events(), browser, "toolEnd").empty());

        const auto started = started_by(*app);
        auto with = [&](const std::string& needle) {
            return std::count_if(started.begin(), started.end(), [&](const ProcStat& p) {
                return cmdline_of(p.pid).find(needle) != std::string::npos;
            });
        };
        EXPECT_GE(with(browser_flag), 2) << describe(started);
        EXPECT_GE(with("codex"), 1) << describe(started);
        EXPECT_GE(with("claude"), 1) << describe(started);
        for (const auto& cmd : {job, daemon, bg_daemon, foreground, claude_command})
            EXPECT_GE(with(cmd), 1) << cmd << "\n" << describe(started);

        ASSERT_EQ(::kill(app->pid(), sig), 0);
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] { return vantrel::testing::still_alive(started).empty(); }, 2s))
            << describe(vantrel::testing::still_alive(started));
        // The port closes with the last of codex's processes, one that may have started
        // after the list was read.
        EXPECT_TRUE(vantrel::testing::eventually([&] { return !listening(kCodexLoginPort); }, 2s));
        // The daemons in sessions of their own too.
        for (const auto& cmd : {daemon, bg_daemon})
            EXPECT_TRUE(vantrel::testing::alive_of(pids_with_cmdline(cmd, true)).empty()) << cmd;
        EXPECT_EQ(app->stop().value_or(-1), 0);
        (void)login.get();
        // Nothing came up later in the sessions of what the program had started, nor a
        // browser on the profile.
        EXPECT_TRUE(in_sessions_of(started).empty()) << describe(in_sessions_of(started));
        EXPECT_TRUE(vantrel::testing::alive_of(pids_with_cmdline(browser_flag)).empty());
    }

    // The browser of the next start takes the profile the ended one had.
    answered.clear();
    auto app = start();
    ASSERT_TRUE(
        app->invoke("run_send", {{"sessionId", "browser2"}, {"prompt", "browser again"}}).ok);
    ASSERT_TRUE(until(
        *app, [&] { return !of_type(app->agent_events(), "browser2", "finished").empty(); }, 120s))
        << Json(app->agent_events()).dump();
    const auto ends = of_type(app->agent_events(), "browser2", "toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["isError"], false) << ends[0].dump();
    EXPECT_NE(ends[0]["output"].get<std::string>().find("Loaded"), std::string::npos)
        << ends[0].dump();
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A kill -9 of the program while browser_open waits for a page: its browser does not outlive
// it, and the next start's first browser_open loads its page on the same profile.
TEST_F(Quit, AKilledRunLeavesNoBrowserAndTheNextStartOpensThePage) {
    const std::string profile = (home.data_dir() / "browser-profile").string();
    auto app = start();
    const std::size_t asked = stub.request_count("GET /slow");
    ASSERT_TRUE(
        app->invoke("run_send", {{"sessionId", "browser0"}, {"prompt", "browser work"}}).ok);
    ASSERT_TRUE(until(
        *app, [&] { return stub.request_count("GET /slow") > asked; }, 60s))
        << Json(app->agent_events()).dump();
    std::vector<ProcStat> browser;
    for (const auto& p : started_by(*app))
        if (cmdline_of(p.pid).find(profile) != std::string::npos) browser.push_back(p);
    ASSERT_GE(browser.size(), 2u) << describe(started_by(*app));

    app->kill9();
    EXPECT_TRUE(vantrel::testing::eventually(
        [&] { return vantrel::testing::still_alive(browser).empty(); }, 5s))
        << describe(vantrel::testing::still_alive(browser));

    answered.clear();
    auto next = start();
    ASSERT_TRUE(
        next->invoke("run_send", {{"sessionId", "browser1"}, {"prompt", "browser again"}}).ok);
    ASSERT_TRUE(until(
        *next, [&] { return !of_type(next->agent_events(), "browser1", "finished").empty(); },
        120s))
        << Json(next->agent_events()).dump();
    const auto ends = of_type(next->agent_events(), "browser1", "toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["isError"], false) << ends[0].dump();
    EXPECT_NE(ends[0]["output"].get<std::string>().find("Loaded"), std::string::npos)
        << ends[0].dump();
    EXPECT_TRUE(vantrel::testing::still_alive(browser).empty());
    EXPECT_EQ(next->stop().value_or(-1), 0);
}

// SIGQUIT (Ctrl+\ in a terminal) quits the same way: the exit clean-up ends a command.
TEST_F(Quit, TheQuitSignalRunsTheExitCleanUp) {
    marks(5);
    auto app = start();
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "shell0"}, {"prompt", "shell work"}}).ok);
    ASSERT_TRUE(until(
        *app, [&] { return !vantrel::testing::pids_with_cmdline(foreground, true).empty(); }, 30s));
    const auto started = started_by(*app);
    ASSERT_EQ(::kill(app->pid(), SIGQUIT), 0);
    EXPECT_TRUE(vantrel::testing::eventually(
        [&] { return vantrel::testing::still_alive(started).empty(); }, 2s))
        << describe(vantrel::testing::still_alive(started));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e
