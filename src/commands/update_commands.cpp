/*
 * Binds three commands to the shared updater state: each fetches that state, hands it to the
 * updater's check, download or install call, and answers with an error when a step fails. Download
 * and install also get a port through which the updater reaches the application.
 */
#include "commands/update_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"

namespace vantrel::commands {
namespace {

// Turns a null state into an error, so the commands can dereference what they get.
Result<std::shared_ptr<updater::UpdaterState>> state() {
    auto s = updater::updater_state();
    if (!s) return fail(AppError::internal("The updater is not registered"));
    return s;
}

// The window shell as the updater uses it: events to the page and the application's exit.
updater::AppPort app_port(const core::CoreRef& core) {
    updater::AppPort port;
    std::shared_ptr<core::AppHandle> app = core ? core->app : nullptr;
    // Without a core or an application both functions stay empty, which update_install tests for.
    if (!app) return port;
    port.emit = [app](std::string_view event, std::string payload) {
        app->emit(event, std::move(payload));
    };
    port.exit = [app](int code) { app->exit(code); };  // exit_app
    return port;
}

}  // namespace

void bind_update_commands() {
    register_command("update_check", [](Call&) -> Answer {
        auto s = VTRY(state());
        auto status = VTRY(updater::check_update(*s));
        return answer_text_json(status.dump());
    });
    register_command("update_download", [](Call& call) -> Answer {
        auto s = VTRY(state());
        VTRY_VOID(updater::start_update_download(*s, app_port(call.core)));
        return answer_null();
    });
    register_command("update_install", [](Call& call) -> Answer {
        auto s = VTRY(state());
        auto port = app_port(call.core);
        // Tested before the install starts, since the exit after the answer depends on it.
        if (!port.exit) return fail(AppError::internal("The application is not ready"));
        VTRY_VOID(updater::install_update(*s, port));
        // The page hears that the installer started before the application goes away.
        call.after_answer = [exit = port.exit] { exit(0); };
        return answer_null();
    });
}

}  // namespace vantrel::commands
