// Bodies of the mail-account commands (status, connect, cancel, remove) and of
// email_use_account, which points the e-mail gateway at a connected account.
#pragma once

namespace vantrel::commands {

void bind_mail_commands();

}  // namespace vantrel::commands
