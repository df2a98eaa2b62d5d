// The service connector's commands: connector_status, connector_connect, connector_cancel,
// connector_disconnect; and the reader of the CallbackPage argument.
#pragma once

namespace vantrel::commands {

void bind_connector_commands();

}  // namespace vantrel::commands
