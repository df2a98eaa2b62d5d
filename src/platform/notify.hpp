// Desktop notifications (freedesktop notification service through libnotify).
#pragma once

#include <string>

namespace vantrel::platform {

struct Notification {
    std::string title;
    std::string body;
    std::string icon;  // icon name or path; none when empty
};

// True when the notification service took it. No service (no session bus, no daemon) is
// not an error: the notification is dropped and false returned.
bool notify(const Notification& n);

}  // namespace vantrel::platform
