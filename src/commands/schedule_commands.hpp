// Bodies of the schedule commands: list, save (the ScheduleInput record), delete, run now.
#pragma once

namespace vantrel::commands {

void bind_schedule_commands();

}  // namespace vantrel::commands
