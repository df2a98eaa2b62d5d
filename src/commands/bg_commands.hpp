// Bodies of the background-process commands: bg_list, bg_output, bg_kill, bg_dismiss.
#pragma once

namespace vantrel::commands {

void bind_bg_commands();

}  // namespace vantrel::commands
