#include "desktop/setup.hpp"
#include "desktop/startup.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "browser/install.hpp"
#include "cli/child.hpp"
#include "cli/status.hpp"
#include "cloud/bot_placement.hpp"
#include "commands/session_commands.hpp"
#include "computer/backend.hpp"
#include "computer/tool.hpp"
#include "core/bg_notifier.hpp"
#include "core/database.hpp"
#include "core/endpoints.hpp"
#include "core/settings.hpp"
#include "desktop/hooks.hpp"
#include "desktop/threads.hpp"
#include "desktop/window.hpp"
#include "gateway/email/email_gateway.hpp"
#include "gateway/signal_gateway.hpp"
#include "mail/mail_tools.hpp"
#include "mcp/connector.hpp"
#include "mcp/user_servers.hpp"
#include "platform/paths.hpp"
#include "schedule/schedule_tools.hpp"
#include "tools/definitions.hpp"
#include "tools/port.hpp"
#include "tools/shell/background.hpp"
#include "util/utf8.hpp"

namespace vantrel::desktop {

namespace fs = std::filesystem;

std::string account_base_url(const char* env_value, std::string_view fallback) {
    // The password and the refresh token go there: only https, or http to this computer.
    if (auto url = core::checked_endpoint(kAccountUrlVariable, env_value)) return *url;
    std::string url(fallback);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

Result<std::int64_t> count_sessions(const core::Core& core) {
    auto db = VTRY(core.lock_db());
    return core::sql_call([&] {
        SQLite::Statement q(**db, "SELECT COUNT(*) FROM sessions");
        q.executeStep();
        return static_cast<std::int64_t>(q.getColumn(0).getInt64());
    });
}

Status migrate_agents(const core::Core& core) {
    auto settings = core::load_settings(core);
    if (!settings) return {};  // skipped without a message
    auto& h = hooks();
    std::vector<std::string> agents;
    {
        auto db = VTRY(core.lock_db());
        agents = VTRY(h.list_agent_ids(db));
        if (!agents.empty()) return h.adopt_orphans(db, agents.front());
    }
    bool needed = VTRY(count_sessions(core)) > 0;
    auto db = VTRY(core.lock_db());
    if (!needed) needed = VTRY(h.count_schedules(db)) > 0;
    if (!needed) return {};
    NewAgent agent{"Assistant",
                   "indigo",
                   {settings->default_engine},
                   settings->permission_mode,
                   settings->default_workdir};
    return h.create_agent(db, core.workspace, agent);
}

void move_old_agent_folders(const fs::path& data_dir, const fs::path& workspace) {
    const fs::path old_root = data_dir / "agents";
    const fs::path new_root = workspace / "agents";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(old_root, ec)) || old_root == new_root) return;
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(old_root, ec))
        if (e.is_directory(ec) && !e.is_symlink(ec)) found.push_back(e.path());
    for (const auto& from : found) {
        const fs::path to = new_root / from.filename();
        if (fs::exists(fs::symlink_status(to, ec))) {
            std::cerr << "agent folder " << from.string()
                      << " was kept where it is: " << to.string() << " already exists\n";
            continue;
        }
        fs::create_directories(new_root, ec);
        fs::rename(from, to, ec);
        if (ec)
            std::cerr << "agent folder " << from.string() << " could not be moved to "
                      << to.string() << ": " << ec.message() << "\n";
    }
    // Only an empty folder goes: whatever is left in it stays.
    fs::remove(old_root, ec);
}

namespace {

void mark_interrupted(const core::Core& core) {
    auto db = core.lock_db();
    if (!db) return;
    (void)core::sql_call([&] {
        (**db)->exec(
            "UPDATE agent_tasks SET status = 'interrupted', ended_at = updated_at, waiting = NULL "
            "WHERE status IN ('running', 'needs_you')");
    });
}

}  // namespace

Status setup(core::AppHandle& app, const SetupOptions& options) {
    auto& h = hooks();
    // 1-2: the data folder.
    fs::path data = options.data_dir.empty() ? platform::app_paths().data : options.data_dir;
    VTRY_VOID(platform::ensure_dir(data));
    // 3-6: agent.db with its pragmas, schema and column migrations.
    fs::path file = data / "agent.db";
    if (file.string().find('\0') != std::string::npos)
        return fail(AppError::internal("database path contains NUL"));
    auto db = VTRY(core::open_database(file));
    // 7-9: the account base URL (the clients are built by the cloud subsystem).
    std::string base = account_base_url(std::getenv(kAccountUrlVariable), h.default_account_url);
    std::error_code ec;
    fs::create_directories(data / "workspace" / ".claude" / "skills", ec);
    // The tool bodies and the engine's tool port, before anything can start a run.
    tools::install_tools();
    schedule::install_schedule_tools();
    browser::install_browser();
    computer::install_computer_tools();
    cli::install_cli_status_probe();
    // A coding CLI that answered while a task it started keeps it running goes on as a
    // background process of its session: listed, stoppable, ended at quit.
    cli::install_left_running_adopter([](cli::LeftRunningChild c) {
        (void)tools::shell::adopt_background_process(std::move(c.process), std::move(c.out),
                                                     std::move(c.err), std::move(c.name), c.cwd,
                                                     c.session_id);
    });
    install_chat_delivery();
    mcp::install_user_mcp();
    gateway::email::install_email_gateway();
    gateway::install_signal_gateway();
    cloud::install_bot_location_check();
    mail::install_mail_tools();
    // 10: Core.
    auto core = core::make_core(
        core::CoreParts{app.shared_from_this(), std::move(db), data, std::move(base)});
    mcp::attach_connector(core->connector);
    // 11: agent migration; folders an earlier version put beside the database move first.
    move_old_agent_folders(data, core->workspace);
    if (auto st = migrate_agents(*core); !st)
        std::cerr << "agent migration failed: " << st.error().message << "\n";
    // Computer use follows its tool group from the start: apps the user opens while the
    // program runs must be reachable over the accessibility bus.
    core::set_settings_saved_observer([](const core::AppConfig& config) {
        computer::backend()->follow_tool_group(tools::tool_group_enabled(config.tools, "computer"));
    });
    computer::backend()->follow_tool_group(tools::tool_group_enabled(
        core::settings_or_default(core::load_settings(*core)).tools, "computer"));
    // A rewind that a crash or the end of the quit's wait cut short is finished before the
    // page can read the conversation it cuts or send into it.
    commands::finish_cut_rewinds(core);
    // 12-13.
    app.manage_core(core);
    std::weak_ptr<core::AppHandle> weak = app.shared_from_this();
    core::bg_change_notifier().set([weak] {
        if (auto a = weak.lock()) a->emit("bg-processes-changed", "null");
    });
    // 14.
    fs::remove_all(data / "run", ec);
    // 15-19.
    h.startup_services(core);
    h.cron_loop(core);
    h.weekly_report_loop(core);
    mark_interrupted(*core);
    h.monitor_loop(core);
    // 20: the tray.
    core::TrayOptions tray;
    tray.id = "main";
    tray.tooltip = "Vantrel";
    tray.menu = {{"show", "Open Vantrel"}, {"quit", "Quit"}};
    tray.on_menu = [weak](std::string_view id) {
        if (auto a = weak.lock()) on_tray_menu_event(*a, id);
    };
    VTRY_VOID(app.set_tray(std::move(tray)));
    // 21.
    start_computer_overlay_thread(app.shared_from_this());
    return {};
}

}  // namespace vantrel::desktop
