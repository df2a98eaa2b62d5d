// The destructive-command test of the shell's approval policy: a command that matches one
// of a fixed set of patterns always needs the user's approval. A hint for the approval,
// not a safety boundary.
#pragma once

#include <string_view>

namespace vantrel::tools::shell {

// True when any pattern matches somewhere in the (untrimmed) command text. An engine
// failure (such as the match limit) counts as a match.
bool is_dangerous_command(std::string_view command);

}  // namespace vantrel::tools::shell
