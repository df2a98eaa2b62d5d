// The process's limit of open files.
#pragma once

#include <cstdint>

namespace vantrel::platform {

// Raises this process's soft limit of open files to its hard limit: the servers, the
// database and the children's pipes share one table of descriptors, and the usual soft limit
// of 1,024 is soon filled by connections. A child that spawn starts gets back the soft limit
// this process started with, as it would have had without the raise. Answers the soft limit
// now in force (UINT64_MAX for none).
std::uint64_t raise_open_files_limit();
// Puts the soft limit back to what the process started with (before an exec of another
// program in its place).
void restore_open_files_limit();

}  // namespace vantrel::platform
