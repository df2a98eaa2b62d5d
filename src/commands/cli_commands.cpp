/*
 * Hands the coding-CLI setup commands to the setup functions, with `cli` naming the setup meant;
 * their errors become the answers.
 */
#include "commands/cli_commands.hpp"

#include "cli/setup.hpp"
#include "commands/dispatch.hpp"

namespace vantrel::commands {

void bind_cli_commands() {
    register_command("cli_setup", [](Call& call) -> Answer {
        VTRY(cli::run_cli_setup(*call.core, call.args.text("cli"), call.args.text("step"),
                                call.args.opt_text("account")));
        return answer_null();
    });
    register_command("cli_setup_input", [](Call& call) -> Answer {
        VTRY(cli::cli_setup_input(call.args.text("cli"), call.args.text("text")));
        return answer_null();
    });
    register_command("cli_setup_cancel", [](Call& call) -> Answer {
        // False is a normal answer, not an error: a failed cancel has already returned through
        // VTRY.
        const bool cancelled = VTRY(cli::cli_setup_cancel(call.args.text("cli")));
        return answer_text_json(cancelled ? "true" : "false");
    });
}

}  // namespace vantrel::commands
