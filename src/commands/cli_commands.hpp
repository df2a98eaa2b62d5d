// Bodies of the coding-CLI setup commands: cli_setup {cli, step, account?} runs an install or
// a sign-in to its end; cli_setup_input {cli, text} hands a code to a running sign-in;
// cli_setup_cancel {cli} stops a running setup.
#pragma once

namespace vantrel::commands {

void bind_cli_commands();

}  // namespace vantrel::commands
