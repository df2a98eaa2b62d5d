// Named hooks through which the desktop layer reaches subsystems that install themselves
// later. Each slot holds a default (mostly: nothing happens); a subsystem replaces its
// slot before `run` starts the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "rt/cancel.hpp"
#include "shell/app.hpp"

namespace vantrel::desktop {

using OperatingValue = std::optional<std::string>;  // the operating session, or none
using ControlListener = std::function<void(const OperatingValue&)>;

// The default agent's fields, as setup makes it.
struct NewAgent {
    std::string name;
    std::string color;
    std::vector<std::string> engines;
    std::string permission_mode;
    std::optional<std::string> workdir;
};

// The steps of the start-up services task, in the order they run.
struct StartupSteps {
    std::function<void(const core::CoreRef&)> local_mcp;
    std::function<void(const core::CoreRef&)> sign_in;
    std::function<void(const core::CoreRef&)> remote_control;
    std::function<void(const core::CoreRef&)> gateways;  // the enabled chat gateways
};

struct Hooks {
    // The command dispatcher; answers "Command <name> not found" until one is installed.
    shell::Dispatcher dispatcher;

    // Background work that setup starts with a reference to Core; each hook starts its own
    // task and returns at once.
    std::function<void(const core::CoreRef&)> startup_services;  // run_startup_services
    StartupSteps startup_steps;
    std::function<void(const core::CoreRef&)> cron_loop;         // schedules
    std::function<void(const core::CoreRef&)> weekly_report_loop;
    std::function<void(const core::CoreRef&)> monitor_loop;  // task monitor sampler
    // Ends the background loops; the exit clean-up cancels it.
    rt::CancelToken background_stop;

    // The agent store as the agent migration uses it. Defaults: plain SQL on the tables.
    std::function<Result<std::vector<std::string>>(core::DbGuard&)> list_agent_ids;
    std::function<Status(core::DbGuard&, const std::string& agent_id)> adopt_orphans;
    std::function<Result<std::size_t>(core::DbGuard&)> count_schedules;
    std::function<Status(core::DbGuard&, const std::filesystem::path& workspace,
                         const NewAgent& agent)>
        create_agent;

    // Computer use: registering the control listener (answers false when computer use is
    // not there), the stop request, and the forgetting of a deleted session's state.
    std::function<bool(ControlListener)> install_control_listener;
    std::function<void()> request_computer_stop;
    std::function<void(const std::string& session_id)> end_operating;
    std::function<void(const std::string& session_id)> forget_computer_state;

    // The exit clean-up, on the main thread after the event loop ended. Default:
    // exit_cleanup (desktop/exit_cleanup.hpp), which ends every child process tree, runs
    // the two browser steps below and then stops every background shell process.
    std::function<void(core::AppHandle&)> on_exit;
    // Its browser steps, from the browser layer: finishing the tasks bridged to the
    // companion browser (waiting 3 s at most), and dropping the built-in browser unless a
    // browser call holds it (its process has been ended already).
    std::function<void(core::AppHandle&)> finish_bridged_tasks;
    std::function<void(core::AppHandle&)> close_builtin_browser;
    // Session deletion: the session's browser choice and its companion-browser task go.
    std::function<void(const std::string& session_id)> forget_browser_state;
    // Managed state registered before setup (the updater's).
    std::function<void(shell::Builder&)> register_state;

    // Setup's account base URL when QUORVANE_API_URL is not set.
    std::string default_account_url = "https://api.quorvane.kr";
};

// The process-wide hooks, with their defaults filled on first use.
Hooks& hooks();

}  // namespace vantrel::desktop
