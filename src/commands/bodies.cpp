// The one place that gives the commands of the table their bodies: one line per file of
// bodies in this folder.
#include "commands/account_commands.hpp"
#include "commands/agent_commands.hpp"
#include "commands/bg_commands.hpp"
#include "commands/cli_commands.hpp"
#include "commands/cloud_commands.hpp"
#include "commands/computer_commands.hpp"
#include "commands/connector_commands.hpp"
#include "commands/bot_commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/email_commands.hpp"
#include "commands/kit_commands.hpp"
#include "commands/mail_commands.hpp"
#include "commands/mcp_commands.hpp"
#include "commands/memory_commands.hpp"
#include "commands/model_commands.hpp"
#include "commands/run_commands.hpp"
#include "commands/schedule_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/signal_commands.hpp"
#include "commands/tool_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/remote_commands.hpp"

namespace vantrel::commands {

// Registers the bodies by plain calls, so a new file of bodies needs both its include above and
// its call here; without the call its commands stay without a body. The bind functions return
// nothing, so there is no failure to handle here.
void bind_builtin_commands() {
    bind_settings_commands();
    bind_model_commands();
    bind_bg_commands();
    bind_run_commands();
    bind_tool_commands();
    bind_agent_commands();
    bind_session_commands();
    bind_memory_commands();
    bind_schedule_commands();
    bind_cli_commands();
    bind_email_commands();
    bind_kit_commands();
    bind_bot_commands();
    bind_mcp_commands();
    bind_update_commands();
    bind_computer_commands();
    bind_signal_commands();
    bind_mail_commands();
    bind_account_commands();
    bind_connector_commands();
    // Does more than bind commands: it also registers the record reader for the `input` of
    // cloud_move and installs the bot location check. The bot bodies bound earlier don't mind this
    // order, since they run only when their command is called.
    bind_cloud_commands();
    bind_remote_commands();
}

}  // namespace vantrel::commands
