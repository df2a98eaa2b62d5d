/*
 * Connects the Signal commands to the gateway functions, turning their errors into failed answers
 * and their results into JSON. Only signal_status gathers its answer itself, from the settings,
 * the data folder and the gateway's install flag. Linking takes two calls: signal_link_start
 * answers with a URI, and signal_link_finish takes a URI and answers with the account.
 */
#include "commands/signal_commands.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "gateway/signal_daemon.hpp"
#include "gateway/signal_gateway.hpp"
#include "gateway/signal_install.hpp"
#include "util/text.hpp"

namespace vantrel::commands {
namespace {

Answer signal_status(Call& call) {
    auto settings = core::load_settings(*call.core);
    if (!settings) return fail(settings.error());
    // Set only when the program is found and version.txt can be opened. "installed" follows from
    // it, so a program without a readable version file is reported as not installed.
    std::optional<std::string> version;
    if (gateway::find_signal_cli(call.core->data_dir)) {
        std::ifstream in(call.core->data_dir / "signal" / "cli" / "version.txt");
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // Trimming drops the line end that a text file usually closes with.
            version = std::string(util::trim(text));
        }
    }
    nlohmann::ordered_json j;
    j["installed"] = version.has_value();
    // The key stays in the answer as null when there is no version, and the account is treated the
    // same way.
    j["version"] = version ? nlohmann::ordered_json(*version) : nullptr;
    j["installing"] = gateway::signal_install_running();
    j["account"] =
        settings->signal.account ? nlohmann::ordered_json(*settings->signal.account) : nullptr;
    return answer_text_json(j.dump());
}

Answer signal_install(Call& call) {
    auto version = gateway::signal_install(call.core);
    if (!version) return fail(version.error());
    // A bare string must be quoted and escaped to be valid JSON text.
    return answer_text_json(json_string(*version));
}

Answer signal_link_start(Call& call) {
    auto uri = gateway::signal_link_start(call.core);
    if (!uri) return fail(uri.error());
    return answer_text_json(json_string(*uri));
}

Answer signal_link_finish(Call& call) {
    auto account = gateway::signal_link_finish(call.core, call.args.text("uri"));
    if (!account) return fail(account.error());
    // The nested braces make an object with one key, not an array.
    nlohmann::ordered_json j{{"account", *account}};
    return answer_text_json(j.dump());
}

Answer signal_unlink(Call& call) {
    if (auto done = gateway::signal_unlink(call.core); !done) return fail(done.error());
    return answer_null();
}

}  // namespace

void bind_signal_commands() {
    // Installs the gateway ahead of registering the commands that call into it.
    gateway::install_signal_gateway();
    register_command("signal_status", signal_status);
    register_command("signal_install", signal_install);
    register_command("signal_link_start", signal_link_start);
    register_command("signal_link_finish", signal_link_finish);
    register_command("signal_unlink", signal_unlink);
}

}  // namespace vantrel::commands
