// Bodies of the hosted-copy commands: status, power, logs, moving, bringing back, bot
// placement, exports and the offer pages.
#pragma once

namespace vantrel::commands {

void bind_cloud_commands();

}  // namespace vantrel::commands
