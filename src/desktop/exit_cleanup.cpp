#include "desktop/exit_cleanup.hpp"

#include <chrono>

#include "commands/dispatch.hpp"
#include "computer/backend.hpp"
#include "core/core.hpp"
#include "desktop/hooks.hpp"
#include "desktop/startup.hpp"
#include "gateway/signal_daemon.hpp"
#include "platform/process.hpp"
#include "rt/task_group.hpp"
#include "tools/shell/background.hpp"
#include "updater/install.hpp"

namespace vantrel::desktop {
namespace {
constexpr std::chrono::seconds kRunsEndGrace{3};
// A copy from a mount that hangs must not hang the quit.
constexpr std::chrono::seconds kFileWorkGrace{5};
}  // namespace

void exit_cleanup(core::AppHandle& app) {
    auto& h = hooks();
    // Everything that runs in the background is told to stop, and nothing waits for it:
    // the loops and the start-up steps wake from their waits, and the account service's
    // requests end at once however long the service takes to answer.
    h.background_stop.cancel();
    auto core = app.core();
    if (core) {
        core->quit.cancel();
        // Every run is told to stop now, before its child processes are ended below, so a
        // coding CLI's turn ends as a stopped turn and not as a CLI that died.
        (void)core::stop_runs_for_exit(*core, std::chrono::steady_clock::now());
    }
    startup_tasks().close();
    // A command's file work that was started (a copy, a rewind's restore, a delete) is
    // finished, as a command of the main loop is before the loop ends, within a bound.
    (void)commands::wait_for_file_commands(std::chrono::steady_clock::now() + kFileWorkGrace);
    // Every process tree Vantrel started ends now, whatever task waits on it: a foreground
    // shell command, a coding CLI's turn, a sign-in, the browser (also while a call uses it:
    // left running it would hold the profile and the next start's browser could not open
    // it), and what left those trees (daemons, jobs of ended commands). Nothing is started
    // from here on. The threads that own them find them ended.
    platform::kill_children_at_exit(platform::ExitSweep::all_but_owner_stopped);
    // A stopped turn stores its answer so far and its file checkpoint on the way out: given a
    // moment, what a turn changed before the quit can still be undone after the next start.
    if (core)
        (void)core::stop_runs_for_exit(*core, std::chrono::steady_clock::now() + kRunsEndGrace);
    if (h.finish_bridged_tasks) h.finish_bridged_tasks(app);
    if (h.close_builtin_browser) h.close_builtin_browser(app);
    tools::shell::stop_all_background_processes(std::chrono::seconds(3));
    // A signal-cli left running would take the account's messages away from the next start.
    gateway::stop_signal_for_exit();
    platform::kill_children_at_exit(platform::ExitSweep::all);
    // An update that is replacing the program's files finishes (or gives up while it still
    // unpacks) before the process ends: never a half-replaced program folder.
    updater::finish_replacement_for_exit();
    // The session's accessibility switch, when computer use turned it on.
    computer::backend()->quit();
}

}  // namespace vantrel::desktop
