// The other threads of this process, held still before an exec of another program in its
// place.
#pragma once

#include <chrono>

namespace vantrel::platform {

// Holds every other thread of this process that can take a signal inside a signal handler
// until the process ends or is replaced, and returns once each is held (or after `bound`).
// On Linux a thread that starts a thread while another thread execs can be told EAGAIN,
// and a library that takes that as fatal (GLib's g_thread_new) ends the process before the
// new program starts. Uses no allocation after the first call, so that a thread held inside
// malloc blocks nothing the caller does next; what the caller does next must allocate
// nothing either (exec, or _exit).
void hold_other_threads(std::chrono::milliseconds bound);

}  // namespace vantrel::platform
