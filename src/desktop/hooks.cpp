/*
 * Builds the process-wide table of callbacks through which set-up, the event loop and the exit
 * clean-up reach the agent store, schedules, browser, computer use and updater. The first call of
 * hooks() fills it. During set-up the loop slots just queue their work on the start gate, which
 * the run step opens after a command has been answered. The loops all take the table's
 * background_stop, so the one cancel in the exit clean-up reaches each of them.
 */
#include "desktop/hooks.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "browser/bridge_tasks.hpp"
#include "browser/devtools_launch.hpp"
#include "browser/install.hpp"
#include "commands/agent_input.hpp"
#include "commands/dispatch.hpp"
#include "commands/session_commands.hpp"
#include "computer/backend.hpp"
#include "core/database.hpp"
#include "desktop/exit_cleanup.hpp"
#include "desktop/startup.hpp"
#include "desktop/threads.hpp"
#include "gateway/registry.hpp"
#include "mcp/local_server.hpp"
#include "rt/task_group.hpp"
#include "schedule/monitor.hpp"
#include "schedule/schedule_runs.hpp"
#include "schedule/weekly_report.hpp"
#include "shell/channel.hpp"
#include "store/agents.hpp"
#include "updater/state.hpp"
#include "util/random.hpp"

namespace vantrel::desktop {
namespace {

// Keeps the order of store::list_agents, which matters: migrate_agents hands the orphans to the
// first id.
Result<std::vector<std::string>> list_agent_ids(core::DbGuard& db) {
    auto agents = VTRY(store::list_agents(*db));
    std::vector<std::string> ids;
    for (auto& a : agents) ids.push_back(std::move(a.id));
    return ids;
}

Status adopt_orphans(core::DbGuard& db, const std::string& agent_id) {
    return store::adopt_orphans(*db, agent_id);
}

Result<std::size_t> count_schedules(core::DbGuard& db) {
    return core::sql_call([&] {
        // COUNT(*) yields one row even for an empty table, so the result of executeStep needs no
        // check.
        SQLite::Statement q(**db, "SELECT COUNT(*) FROM schedules");
        q.executeStep();
        return static_cast<std::size_t>(q.getColumn(0).getInt64());
    });
}

// The default agent goes through the same checks as agent_save, on the held connection.
Status create_agent(core::DbGuard& db, const std::filesystem::path& workspace,
                    const NewAgent& agent) {
    commands::AgentInput input;
    input.name = agent.name;
    input.color = agent.color;
    input.priority = agent.engines;
    input.permission_mode = agent.permission_mode;
    input.workdir = agent.workdir;
    VTRY(commands::check_agent_input(*db, workspace, std::nullopt, input));
    return {};
}

// Also fills the session-delete hooks, so a call changes more than the returned table. Nothing
// here may call hooks() directly: its static is still being initialised, and re-entering that is
// undefined. The lambdas may, as they run later.
Hooks make_defaults() {
    Hooks h;
    // The run step copies this slot into its invoke handler, so a dispatcher put in after that
    // copy is not used.
    h.dispatcher = [](const std::shared_ptr<core::Core>& core, std::string_view command,
                      util::JsonDocument args, shell::Reply reply) {
        commands::invoke_dispatch(core, command, std::move(args), std::move(reply));
    };
    // The background services and loops start once the page has its first answer.
    h.startup_services = [](const core::CoreRef& core) {
        // Two stages: the gate holds the work back, then a task runs it, so opening the gate does
        // not wait for the steps.
        start_gate().defer([core] {
            startup_tasks().spawn("startup-services", [core] { run_startup_services(core); });
        });
    };
    // Step 1: the local MCP server, bound in place (it serves on threads of its own), so
    // the later steps and the coding CLIs find its endpoint recorded.
    h.startup_steps.local_mcp = [](const core::CoreRef& core) { (void)mcp::serve_local_mcp(core); };
    h.startup_steps.sign_in = startup_sign_in;
    h.startup_steps.remote_control = startup_remote_control;
    h.startup_steps.gateways = gateway::start_enabled_gateways;
    h.cron_loop = [](const core::CoreRef& core) {
        // The token is looked up when the gate opens. Capturing h by reference instead would leave
        // a dangling reference to this function's local.
        start_gate().defer([core] { schedule::start_cron_loop(core, hooks().background_stop); });
    };
    h.weekly_report_loop = [](const core::CoreRef& core) {
        start_gate().defer(
            [core] { schedule::start_weekly_report_loop(core, hooks().background_stop); });
    };
    h.monitor_loop = [](const core::CoreRef& core) {
        start_gate().defer([core] { schedule::start_monitor_loop(core, hooks().background_stop); });
    };
    // These take the caller's guard because migrate_agents already holds the database lock when it
    // calls them.
    h.list_agent_ids = list_agent_ids;
    h.adopt_orphans = adopt_orphans;
    h.count_schedules = count_schedules;
    h.create_agent = create_agent;
    // Computer use answers through its back end's slots, whatever fills them.
    h.install_control_listener = [](ControlListener l) {
        return computer::backend()->install_control_listener(std::move(l));
    };
    h.request_computer_stop = [] { computer::backend()->request_computer_stop(); };
    h.end_operating = [](const std::string& id) { computer::backend()->end_operating(id); };
    h.forget_computer_state = [](const std::string& id) {
        computer::backend()->forget_conversation(id);
    };
    // Runs before the run step drops the managed Core, so the clean-up can still stop its runs.
    h.on_exit = exit_cleanup;
    h.finish_bridged_tasks = [](core::AppHandle&) {
        browser::finish_all_bridge_tasks(browser::bridge_state());
    };
    h.close_builtin_browser = [](core::AppHandle&) { browser::close_browser_at_exit(); };
    h.forget_browser_state = browser::forget_browser_state;
    h.register_state = [](shell::Builder&) {
        auto state = std::make_shared<updater::UpdaterState>();
        state->config = updater::updater_config_from_environment();
        updater::manage_updater_state(std::move(state));
    };
    // session_delete reaches the browser and computer-use slots through these.
    auto& deleting = commands::session_delete_hooks();
    // Looks the slot up at each deletion, so a replacement installed later is used here too.
    deleting.forget_browser_state = [](const std::string& id) { hooks().forget_browser_state(id); };
    deleting.forget_computer_use = [](const std::string& id) { forget_session_computer_use(id); };
    return h;
}

}  // namespace

// C++ initialises the static once even when threads race here, but later changes to the returned
// table are not locked: replace slots before other threads read them.
Hooks& hooks() {
    static Hooks h = make_defaults();
    return h;
}

}  // namespace vantrel::desktop
