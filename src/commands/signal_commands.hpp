// Bodies of the Signal commands: status, install, linking and unlinking.
#pragma once

namespace vantrel::commands {

// Also installs the Signal gateway's driver.
void bind_signal_commands();

}  // namespace vantrel::commands
