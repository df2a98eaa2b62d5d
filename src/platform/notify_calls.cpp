// The libnotify functions of desktop notifications, forwarded to libnotify opened at the
// first notification: it and the image libraries it needs are not loaded by a start that
// shows none.
#include <libnotify/notify.h>

#include "platform/glib.hpp"
#include "util/lazy_library.hpp"

namespace {

vantrel::util::LazyLibrary& notify_library() {
    static vantrel::util::LazyLibrary lib({"libnotify.so.4"});
    return lib;
}

}  // namespace

// Hidden from the dynamic symbol table: the libraries the window loads (GTK and the rest)
// call the real functions, not these.
#pragma GCC visibility push(hidden)
extern "C" {

// Without libnotify nothing is initialised and no notification is shown.
gboolean notify_init(const char* app_name) {
    // libnotify makes its own D-Bus objects: the types our calls share with it are
    // registered first, as for every other GLib user of ours.
    vantrel::platform::prepare_glib();
    if (!notify_library().available()) return FALSE;
    return VANTREL_LAZY_FN(notify_library(), notify_init)(app_name);
}
NotifyNotification* notify_notification_new(const char* summary, const char* body,
                                            const char* icon) {
    return VANTREL_LAZY_FN(notify_library(), notify_notification_new)(summary, body, icon);
}
gboolean notify_notification_show(NotifyNotification* notification, GError** error) {
    return VANTREL_LAZY_FN(notify_library(), notify_notification_show)(notification, error);
}

}  // extern "C"
#pragma GCC visibility pop
