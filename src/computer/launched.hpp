// Which processes the launch of an app started, read from /proc: the started process (the
// same pid through every exec of a wrapper script or launcher), its descendants, and those
// that left its tree (a script that put the program in the background and ended, a double
// fork, `setsid`), which keep the launch's session or the mark of its tree in their
// environment.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vantrel::computer {

struct Launch {
    pid_t pid = 0;           // the started process; the leader of a session of its own
    std::uint64_t tree = 0;  // its tree mark (platform::Process::tree_mark)
};

// Whether the process was started by the launch.
bool started_by(const Launch& launch, pid_t pid);

}  // namespace vantrel::computer
