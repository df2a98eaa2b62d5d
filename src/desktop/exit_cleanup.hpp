// What the application releases at exit, on the main thread after the event loop ended.
#pragma once

#include "core/app_handle.hpp"

namespace vantrel::desktop {

// The background loops are told to end and new start-up tasks are refused; every child
// process tree, with the orphans that left it, is killed at once
// (platform::kill_children_at_exit) and no new child starts;
// then the bridged browser tasks and the built-in browser's record (through their hooks),
// then every background shell process: each tree is stopped through its process handle,
// and all are waited for with one 3-second limit; signal-cli gets its graceful stop, and a
// last sweep ends whatever is left of it.
void exit_cleanup(core::AppHandle& app);

}  // namespace vantrel::desktop
