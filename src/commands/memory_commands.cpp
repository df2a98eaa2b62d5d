#include "commands/memory_commands.hpp"

#include "commands/dispatch.hpp"

namespace vantrel::commands {

void bind_memory_commands() {}

}  // namespace vantrel::commands
