#include "computer/launched.hpp"

#include "platform/process.hpp"

namespace vantrel::computer {

bool started_by(const Launch& launch, pid_t pid) {
    if (launch.pid <= 0 || pid <= 0) return false;
    auto ids = platform::process_ids(pid);
    if (!ids) return false;
    if (ids->session == launch.pid) return true;
    // A descendant that started a session of its own is still below the launch, unless its
    // parent ended (it came over to the subreaper then): its environment still tells.
    auto at = ids;
    for (pid_t p = pid; at && p > 1; p = at->parent, at = platform::process_ids(p))
        if (p == launch.pid) return true;
    return platform::carries_tree_mark(pid, launch.tree);
}

}  // namespace vantrel::computer
