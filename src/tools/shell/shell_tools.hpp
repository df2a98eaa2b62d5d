// The shell tool family's registration with the tool bodies.
#pragma once

namespace vantrel::tools::shell {

void bind_shell_tools();

}  // namespace vantrel::tools::shell
