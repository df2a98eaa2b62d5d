/*
 * Reads and changes the remote-control state through the cloud layer. Both setters answer with the
 * status their call returns, in the same form as the plain status command, so a caller needs no
 * second request after a change.
 */
#include "commands/remote_commands.hpp"

#include <nlohmann/json.hpp>

#include "cloud/remote_control.hpp"
#include "commands/dispatch.hpp"
#include "core/core.hpp"

namespace vantrel::commands {
namespace {
Answer answer_status(const core::RemoteControlStatus& s) {
    return answer_text_json(cloud::remote_status_value(s).dump());
}
}  // namespace

void bind_remote_commands() {
    register_command("remote_control_status", [](Call& call) -> Answer {
        return answer_status(cloud::remote_status(*call.core));
    });
    register_command("remote_control_set", [](Call& call) -> Answer {
        // A failed change returns its error here, and no status is sent.
        return answer_status(VTRY(cloud::remote_control_set(call.core, call.args.boolean("enabled"))));
    });
    register_command("remote_control_profile_set", [](Call& call) -> Answer {
        return answer_status(VTRY(cloud::remote_control_profile_set(
            call.core, call.args.text("name"), call.args.text("note"))));
    });
}

}  // namespace vantrel::commands
