/*
 * Drives the desktop setup function against a fake shell and a real SQLite file in a temporary
 * folder, and checks what it leaves on disk, in the tables, in the tray and on standard error. The
 * fixture gives a test its own folder and app; a test seeds rows or files as an earlier process
 * would have left them, runs setup and reads the result through a second connection. Process-wide
 * hooks are swapped before setup and put back afterwards. A separate table checks how the account
 * service's base address is chosen.
 */
#include "desktop/setup.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "core/bg_notifier.hpp"
#include "core/database.hpp"
#include "core/settings.hpp"
#include "desktop/hooks.hpp"
#include "desktop/startup.hpp"
#include "gateway/platform_api.hpp"
#include "model/tool_port.hpp"
#include "rt/task_group.hpp"
#include "shell/fake.hpp"
#include "tools/definitions.hpp"

namespace vantrel::desktop {
namespace {

namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs apart, and clearing the folder first
        // removes what a crashed process with the same id may have left.
        dir = fs::temp_directory_path() /
              ("vantrel-setup-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        app = std::make_shared<shell::FakeApp>();
        // The page's first answer: the background work setup hands over starts at once.
        start_gate().open();
        // The weekly report and the task monitor would write (and prune the old rows these
        // tests seed) while the tests read; setup only has to start them.
        auto& h = desktop::hooks();
        // The hooks outlive the fixture while these replacements point into it, so the originals
        // are kept for TearDown to put back. Both replacements add to the same counter.
        saved_weekly =
            std::exchange(h.weekly_report_loop, [this](const core::CoreRef&) { ++loops; });
        saved_monitor = std::exchange(h.monitor_loop, [this](const core::CoreRef&) { ++loops; });
    }
    void TearDown() override {
        auto& h = desktop::hooks();
        h.weekly_report_loop = std::move(saved_weekly);
        h.monitor_loop = std::move(saved_monitor);
        // The start-up tasks setup began end before the folder goes and, at the last test,
        // before the process's statics do, as the exit clean-up waits for them.
        EXPECT_EQ(startup_tasks().wait_for(std::chrono::seconds(30)), 0);
        app->manage_core(nullptr);  // Core and the handle refer to each other
        fs::remove_all(dir);
    }
    std::function<void(const core::CoreRef&)> saved_weekly, saved_monitor;
    int loops = 0;

    // Rows written before setup runs, as a previous process left them.
    void seed(const std::string& sql) {
        // Setup has not run yet, so the folder may not exist. The file is opened through
        // open_database because the seeded statements insert into tables that it has to have
        // created.
        fs::create_directories(dir);
        auto db = core::open_database(dir / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        (*db)->exec(sql);
    }
    // Waits like the application does: the loops setup starts write to the same file.
    SQLite::Database open() {
        // The third argument is the busy timeout in milliseconds: a locked database is retried for
        // up to five seconds before an exception. Without the create flag a missing file throws
        // too, instead of turning into an empty database.
        return SQLite::Database((dir / "agent.db").string(), SQLite::OPEN_READWRITE, 5000);
    }
    // Reads a whole result as text, so integers compare as strings such as "50". SQL NULL becomes
    // the word NULL, which a column holding that same text could not be told from.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        auto db = open();
        SQLite::Statement q(db, sql);
        std::vector<std::vector<std::string>> out;
        while (q.executeStep()) {
            std::vector<std::string> row;
            for (int i = 0; i < q.getColumnCount(); ++i)
                row.push_back(q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString());
            out.push_back(row);
        }
        return out;
    }
    Status run_setup() { return setup(*app, SetupOptions{dir}); }

    fs::path dir;
    std::shared_ptr<shell::FakeApp> app;
};

// Callers append value tuples in this column order; the last value is the owning agent, with NULL
// or an unknown id for an orphan.
constexpr const char* kSession =
    "INSERT INTO sessions (id, title, engine, created_at, updated_at, agent_id) VALUES ";
constexpr const char* kSchedule =
    "INSERT INTO schedules (id, name, prompt, kind, engine, deliver, created_at, agent_id) "
    "VALUES ";

TEST_F(SetupTest, FirstStartLaysOutTheDataFolder) {
    ASSERT_TRUE(run_setup());
    EXPECT_EQ(loops, 2);
    EXPECT_TRUE(fs::is_regular_file(dir / "agent.db"));
    EXPECT_TRUE(fs::is_directory(dir / "workspace" / ".claude" / "skills"));
    // An empty folder has nothing to adopt, so no agent is created.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agents")[0][0], "0");
    // WAL mode is stored in the database file, so this fresh connection sees what setup chose.
    EXPECT_EQ(rows("PRAGMA journal_mode")[0][0], "wal");
    auto core = app->core();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->data_dir, dir);
    EXPECT_EQ(core->workspace, dir / "workspace");

    auto tray = app->tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "main");
    EXPECT_EQ(tray->tooltip, "Vantrel");
    ASSERT_EQ(tray->menu.size(), 2u);
    EXPECT_EQ(tray->menu[0].id, "show");
    EXPECT_EQ(tray->menu[0].label, "Open Vantrel");
    EXPECT_EQ(tray->menu[1].id, "quit");
    EXPECT_EQ(tray->menu[1].label, "Quit");
    app->tray_click("quit");
    EXPECT_EQ(app->exit_code(), 0);

    // Write-once per process: the first setup of this test binary filled it.
    EXPECT_TRUE(core::bg_change_notifier().get());
}

// Tasks that were running or waiting for the user cannot go on in a new process: they become
// interrupted, take their last update as the end time (50 for t1, 60 for t2) and lose the pending
// question. The finished t3 is left alone, even with its empty end time.
TEST_F(SetupTest, RepairsWhatThePreviousProcessLeft) {
    seed(
        "INSERT INTO agent_tasks (id, agent_id, session_id, title, origin, status, started_at, "
        "updated_at, waiting) VALUES "
        "('t1','a','s','x','desktop','running',1,50,NULL),"
        "('t2','a','s','x','desktop','needs_you',1,60,'approve?'),"
        "('t3','a','s','x','desktop','done',1,70,NULL)");
    fs::create_directories(dir / "run" / "old-run");
    std::ofstream(dir / "run" / "old-run" / "prompt.md") << "x";

    ASSERT_TRUE(run_setup());
    EXPECT_FALSE(fs::exists(dir / "run"));
    auto tasks = rows("SELECT id, status, ended_at, waiting FROM agent_tasks ORDER BY id");
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0], (std::vector<std::string>{"t1", "interrupted", "50", "NULL"}));
    EXPECT_EQ(tasks[1], (std::vector<std::string>{"t2", "interrupted", "60", "NULL"}));
    EXPECT_EQ(tasks[2], (std::vector<std::string>{"t3", "done", "NULL", "NULL"}));
}

// Sessions and schedules without a valid agent get one: a newly created Assistant if there are no
// agents, otherwise the first existing one. With neither agents nor orphans nothing is created.
TEST_F(SetupTest, AgentMigration) {
    struct Case {
        const char* name;
        std::string seed;
        // Expected: agents by sort, then the owner of every session and schedule.
        std::vector<std::string> agent_names;
        const char* owner;  // "new" for the created agent, else an id, or "" for NULL
    };
    // In the adoption row agent a has sort 1 and creation time 5, b has sort 2 and time 1. The
    // orphans s1, s3 and c1 go to a, so sort decides, not age or insertion order, while s2 stays
    // with b.
    const Case cases[] = {
        {"sessions without agents",
         std::string(kSession) + "('s1','t','codex',1,1,NULL),('s2','t','codex',1,1,'gone')",
         {"Assistant"},
         "new"},
        {"schedules only",
         std::string(kSchedule) + "('c1','n','p','interval','codex','none',1,NULL)",
         {"Assistant"},
         "new"},
        {"existing agents adopt orphans",
         "INSERT INTO agents (id, name, color, priority, sort, created_at, updated_at) VALUES "
         "('b','Second','teal','[\"codex\"]',2,1,1),('a','First','teal','[\"codex\"]',1,5,5);" +
             std::string(kSession) + "('s1','t','codex',1,1,NULL),('s2','t','codex',1,1,'b')," +
             "('s3','t','codex',1,1,'gone');" + kSchedule +
             "('c1','n','p','interval','codex','none',1,'gone')",
         {"First", "Second"},
         "a"},
        {"nothing at all", "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one test, so the fixture is rebuilt by hand for a clean folder and app.
        // TearDown has to come first: a second SetUp alone would save the counting hooks as if
        // they were the originals.
        TearDown();
        SetUp();
        if (!c.seed.empty()) seed(c.seed);
        ASSERT_TRUE(run_setup());
        auto agents =
            rows("SELECT id, name, color, priority FROM agents ORDER BY sort, created_at");
        std::vector<std::string> names;
        for (const auto& a : agents) names.push_back(a[1]);
        EXPECT_EQ(names, c.agent_names);
        std::string owner = c.owner;
        if (owner == "new") {
            ASSERT_EQ(agents.size(), 1u);
            // The new agent's id is not known in advance and is read back from its row. Its
            // priority is claude-code although the seeded rows use codex: without saved settings
            // the engine of a session does not carry over.
            owner = agents[0][0];
            EXPECT_EQ(agents[0][2], "indigo");
            EXPECT_EQ(agents[0][3], "[\"claude-code\"]");
            EXPECT_TRUE(fs::is_directory(dir / "workspace" / "agents" / owner / "knowledge"));
            EXPECT_TRUE(fs::is_directory(dir / "workspace" / "agents" / owner / "files"));
            EXPECT_FALSE(fs::exists(dir / "agents"));
        }
        for (const auto& r : rows("SELECT agent_id FROM sessions UNION ALL "
                                  "SELECT agent_id FROM schedules")) {
            if (owner.empty()) continue;
            if (r[0] == "b") continue;  // a session of a valid agent keeps it
            EXPECT_EQ(r[0], owner);
        }
    }
}

// A failed migration is reported but does not fail setup. The first start refuses the missing work
// folder and creates no agent; the second, with that setting gone, migrates the same session, so
// the orphan survives the failure.
TEST_F(SetupTest, MigrationUsesTheConfiguredEngineAndReportsFailures) {
    seed(std::string(kSession) + "('s1','t','codex',1,1,NULL)");
    {
        auto db = open();
        db.exec(R"(INSERT INTO settings (key, value) VALUES ('config',
            '{"defaultEngine":"codex","permissionMode":"ask","defaultWorkdir":"/no/such/folder"}'))");
    }
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_setup());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("agent migration failed: That folder does not exist"), std::string::npos)
        << err;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agents")[0][0], "0");

    {
        auto db = open();
        db.exec(
            R"(UPDATE settings SET value = '{"defaultEngine":"codex","permissionMode":"ask"}')");
    }
    // Acts as a restart: the old core is let go before a new app opens the same folder.
    app->manage_core(nullptr);
    app = std::make_shared<shell::FakeApp>();
    ASSERT_TRUE(run_setup());
    auto agents = rows("SELECT priority, permission_mode, workdir FROM agents");
    ASSERT_EQ(agents.size(), 1u);
    // The default engine becomes the sole priority entry, and an unset work folder is stored as
    // NULL.
    EXPECT_EQ(agents[0], (std::vector<std::string>{"[\"codex\"]", "ask", "NULL"}));
}

// Agent folders beside the database move under the workspace as a whole. When the target already
// exists nothing is merged: both copies stay, and the one not moved is named on standard error.
TEST_F(SetupTest, AgentFoldersLeftBesideTheDatabaseMoveIntoTheWorkspace) {
    auto put = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    put(dir / "agents" / "a1" / "knowledge" / "notes.md", "old notes");
    put(dir / "agents" / "a1" / "files" / "f.txt", "file");
    // a2 exists in both places: neither is lost.
    put(dir / "agents" / "a2" / "knowledge" / "old.md", "old");
    put(dir / "workspace" / "agents" / "a2" / "knowledge" / "new.md", "new");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run_setup());
    std::string err = ::testing::internal::GetCapturedStderr();

    auto text = [](const fs::path& p) {
        std::ifstream f(p);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const fs::path ws = dir / "workspace" / "agents";
    EXPECT_EQ(text(ws / "a1" / "knowledge" / "notes.md"), "old notes");
    EXPECT_EQ(text(ws / "a1" / "files" / "f.txt"), "file");
    EXPECT_FALSE(fs::exists(dir / "agents" / "a1"));
    EXPECT_EQ(text(ws / "a2" / "knowledge" / "new.md"), "new");
    EXPECT_FALSE(fs::exists(ws / "a2" / "knowledge" / "old.md"));
    EXPECT_EQ(text(dir / "agents" / "a2" / "knowledge" / "old.md"), "old");
    EXPECT_NE(err.find((dir / "agents" / "a2").string() + " was kept where it is"),
              std::string::npos)
        << err;

    // Once the clash is settled by hand, the next start finishes the move.
    fs::remove_all(ws / "a2");
    app->manage_core(nullptr);
    app = std::make_shared<shell::FakeApp>();
    ASSERT_TRUE(run_setup());
    EXPECT_EQ(text(ws / "a2" / "knowledge" / "old.md"), "old");
    EXPECT_FALSE(fs::exists(dir / "agents"));
}

// Unlike a failed migration, a database that cannot be opened or a tray that cannot be set makes
// setup return a failure.
TEST_F(SetupTest, FatalStepsStopSetup) {
    fs::create_directories(dir);
    std::ofstream(dir / "agent.db") << "this is not a database, only some text that is long enough";
    auto st = run_setup();
    EXPECT_FALSE(st);
    EXPECT_FALSE(app->core());
    EXPECT_FALSE(app->tray());

    app = std::make_shared<shell::FakeApp>();
    // The broken file has to go, or setup would stop there again and the tray step would not be
    // reached.
    fs::remove(dir / "agent.db");
    app->fail("set_tray");
    EXPECT_FALSE(run_setup());
}

constexpr const char* kRefused =
    "QUORVANE_API_URL ignored: only https, or http to a loopback address\n";

// The password and the refresh token go to this address: https, or http to this computer,
// each announced or refused on standard error.
TEST(AccountBaseUrl, TheEndpointRuleAndTrailingSlashes) {
    const struct {
        const char* value;
        const char* base;
        const char* line;
    } cases[] = {
        {"https://x.test/", "https://x.test", "QUORVANE_API_URL: using https://x.test\n"},
        {"https://x.test///", "https://x.test", "QUORVANE_API_URL: using https://x.test\n"},
        {"https://x.test/api", "https://x.test/api",
         "QUORVANE_API_URL: using https://x.test/api\n"},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9",
         "QUORVANE_API_URL: using http://127.0.0.1:9\n"},
        {nullptr, "https://d", ""},
        {"\xff\xfe", "https://d", kRefused},
        {"http://accounts.example.net", "https://d", kRefused},
        {"file:///etc/passwd", "https://d", kRefused},
        {"wss://x.test", "https://d", kRefused},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // The default is passed with a trailing slash and expected back without it. An unset
        // variable falls back to it silently, a refused one with a notice.
        EXPECT_EQ(account_base_url(c.value, "https://d/"), c.base) << (c.value ? c.value : "unset");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

// Once the program is composed, every tool a run can offer its model has its body and every
// platform its gateway: none answers with a lower layer's stand-in.
TEST_F(SetupTest, EveryOfferedToolAndEveryPlatformIsFilledOnceComposed) {
    ASSERT_TRUE(run_setup());
    auto settings = *core::load_settings(*app->core());
    settings.tools.enabled = {"computer"};
    ASSERT_TRUE(core::save_settings(*app->core(), settings));
    auto offered = tools::build_tool_list(settings.tools, false);
    // An empty or much shortened list would let the loop below pass while testing next to nothing.
    ASSERT_GT(offered.size(), 40u);
    // Each is called once, unattended and with no arguments: its own checks answer.
    core::ToolContext run;
    run.session_id = "s-none";
    run.permission_mode = "auto";
    run.approvals_allowed = false;
    run.workdir = dir;
    std::vector<std::string> stand_ins;
    for (const auto& d : offered) {
        const std::string name = d->at("name").get<std::string>();
        auto out = model::tool_port()->execute(app->core(), run,
                                               {"id-" + name, name, nlohmann::json::object()});
        if (out.text.find("not available in this build") != std::string::npos ||
            out.text.starts_with("Unknown tool"))
            stand_ins.push_back(name + ": " + out.text);
    }
    EXPECT_TRUE(stand_ins.empty()) << ::testing::PrintToString(stand_ins);
    // A send through each platform reaches its own driver's checks.
    for (const char* platform : {"telegram", "discord", "slack", "signal", "email"}) {
        auto sent = gateway::gateway_send(app->core(), platform, "x", "hi");
        // A send is expected to fail here, and the check must stop the test otherwise: a
        // successful result has no error to read.
        ASSERT_FALSE(sent) << platform;
        EXPECT_EQ(sent.error().find("not available"), std::string::npos) << sent.error();
    }
}

}  // namespace
}  // namespace vantrel::desktop
