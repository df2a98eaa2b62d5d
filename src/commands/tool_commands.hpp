// The tools page's commands: tool_test, tools_status and media_read.
#pragma once

namespace vantrel::commands {

void bind_tool_commands();

}  // namespace vantrel::commands
