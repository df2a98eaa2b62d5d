// The process-wide slot of the "bg-processes-changed" notice: setup fills it once, the
// background-process registry calls it whenever its list changes.
#pragma once

#include <functional>

#include "core/locked.hpp"

namespace vantrel::core {

inline WriteOnce<std::function<void()>>& bg_change_notifier() {
    static WriteOnce<std::function<void()>> slot;
    return slot;
}

// Calls the notifier when it is filled.
inline void notify_bg_change() {
    if (auto fn = bg_change_notifier().get(); fn && *fn) (*fn)();
}

}  // namespace vantrel::core
