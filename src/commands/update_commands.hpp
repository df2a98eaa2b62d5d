// Bodies of update_check, update_download and update_install over the managed updater state.
#pragma once

namespace vantrel::commands {

void bind_update_commands();

}  // namespace vantrel::commands
