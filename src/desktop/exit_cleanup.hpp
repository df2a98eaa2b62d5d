// What the application releases at exit, on the main thread after the event loop ended.
#pragma once

#include "core/app_handle.hpp"

namespace vantrel::desktop {

// The background loops are told to end and the start-up tasks get 3 seconds to end; then the
// bridged browser tasks and the built-in browser (through their hooks), then every background
// shell process: each tree is stopped through its process handle, and all are waited for with
// one 3-second limit.
void exit_cleanup(core::AppHandle& app);

}  // namespace vantrel::desktop
