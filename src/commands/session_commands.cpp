#include "commands/session_commands.hpp"

#include "commands/dispatch.hpp"

namespace vantrel::commands {

void bind_session_commands() {}

}  // namespace vantrel::commands
