// GLib, GIO and libsecret are opened at the first call of one of their functions (see
// glib_calls.cpp); a start that needs none of them loads none of the dozen libraries they
// bring.
#pragma once

namespace vantrel::platform {

// Opens the libraries now, if they are not open yet, and registers the D-Bus and Secret
// Service types that the program's calls use. Called on the main thread before the window's
// libraries start their own D-Bus work, so that no thread of ours registers those types at
// the same time as theirs (two first registrations at once can deadlock in GLib). Without
// the libraries it does nothing.
void prepare_glib();

}  // namespace vantrel::platform
