/*
 * Shows a desktop notification through libnotify, which is set up once per process at the first
 * call; each call then makes a notification, shows it and releases it.
 */
#include "platform/notify.hpp"

#include <libnotify/notify.h>

#include <mutex>

namespace vantrel::platform {

bool notify(const Notification& n) {
    static std::once_flag once;
    static bool ready = false;
    // A failed set-up is not tried again: later calls answer false too.
    std::call_once(once, [] { ready = notify_init("Vantrel"); });
    if (!ready) return false;
    NotifyNotification* note =
        notify_notification_new(n.title.c_str(), n.body.empty() ? nullptr : n.body.c_str(),
                                n.icon.empty() ? nullptr : n.icon.c_str());
    if (!note) return false;
    GError* err = nullptr;
    bool shown = notify_notification_show(note, &err);
    if (err) g_error_free(err);
    g_object_unref(note);
    return shown;
}

}  // namespace vantrel::platform
