// Computer use's commands: computer_stop and computer_open_permission.
#pragma once

namespace vantrel::commands {

void bind_computer_commands();

}  // namespace vantrel::commands
