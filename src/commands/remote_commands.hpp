// Bodies of the remote-control commands: status, switch on/off, device profile.
#pragma once

namespace vantrel::commands {

void bind_remote_commands();

}  // namespace vantrel::commands
