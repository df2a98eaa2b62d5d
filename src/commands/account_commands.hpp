// Bodies of the cloud-account commands: restore, sign-in, sign-out, summary and avatar.
#pragma once

namespace vantrel::commands {

void bind_account_commands();

}  // namespace vantrel::commands
