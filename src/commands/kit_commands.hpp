// The kit, weekly-report and task-monitor commands.
#pragma once

namespace vantrel::commands {

void bind_kit_commands();

}  // namespace vantrel::commands
