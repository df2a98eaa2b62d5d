// Bodies of the memory, skill and skills-gallery commands.
#pragma once

namespace vantrel::commands {

void bind_memory_commands();

}  // namespace vantrel::commands
