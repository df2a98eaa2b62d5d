/*
 * Binds the background-process commands to the shell tool's functions; a failure there becomes the
 * answer of the command.
 */
#include "commands/bg_commands.hpp"

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "tools/shell/background.hpp"

namespace vantrel::commands {

void bind_bg_commands() {
    namespace sh = tools::shell;
    register_command("bg_list",
                     [](Call&) -> Answer { return answer_text_json(sh::bg_list_text()); });
    register_command("bg_output", [](Call& call) -> Answer {
        // The output is raw text, so json_string makes it a JSON value first; the list of bg_list
        // is JSON already.
        auto text = VTRY(sh::bg_output(call.args.text("id")));
        return answer_text_json(json_string(text));
    });
    // Also works without a core: the wait then gets no quit signal.
    register_command("bg_kill", [](Call& call) -> Answer {
        // The program's quit ends the wait.
        VTRY_VOID(sh::bg_kill(call.args.text("id"), call.core ? &call.core->quit : nullptr));
        return answer_null();
    });
    register_command("bg_dismiss", [](Call& call) -> Answer {
        VTRY_VOID(sh::bg_dismiss(call.args.text("id")));
        return answer_null();
    });
}

}  // namespace vantrel::commands
