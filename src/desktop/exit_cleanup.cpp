#include "desktop/exit_cleanup.hpp"

#include <chrono>
#include <iostream>

#include "desktop/hooks.hpp"
#include "desktop/startup.hpp"
#include "gateway/signal_daemon.hpp"
#include "tools/shell/background.hpp"

namespace vantrel::desktop {

void exit_cleanup(core::AppHandle& app) {
    auto& h = hooks();
    h.background_stop.cancel();
    // The start-up tasks use OpenSSL and Core: they end before the statics do.
    if (int left = end_startup_tasks(std::chrono::seconds(3)))
        std::cerr << left << " start-up task(s) still running at exit\n";
    if (h.finish_bridged_tasks) h.finish_bridged_tasks(app);
    if (h.close_builtin_browser) h.close_builtin_browser(app);
    tools::shell::stop_all_background_processes(std::chrono::seconds(3));
    // A signal-cli left running would take the account's messages away from the next start.
    gateway::stop_signal_for_exit();
}

}  // namespace vantrel::desktop
