// Bodies of the session commands: list, create, update, messages, delete, rewind, fork, search.
#pragma once

namespace vantrel::commands {

void bind_session_commands();

}  // namespace vantrel::commands
