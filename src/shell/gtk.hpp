// The gtk back end: GTK 3 + WebKitGTK 4.1 on X11, embedded files from the "vantrel" scheme,
// tray through libayatana-appindicator3, one instance per user.
#pragma once

#include "shell/app.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kScheme = "vantrel";

// Runs the event loop until exit; answers the exit code. A second start hands over to the
// running instance and answers 0 at once.
int run_gtk(Builder builder, const Context& context);

// The module's entry point (the gtk back end is loaded with dlopen).
inline constexpr const char* kGtkModule = "vantrel-gtk.so";
inline constexpr const char* kGtkEntry = "vantrel_run_gtk";
using GtkEntry = int (*)(Builder* builder, const Context* context);
// Opens the display; false when it cannot be used (the program then runs headless).
inline constexpr const char* kGtkInit = "vantrel_gtk_init";
using GtkInit = bool (*)();

}  // namespace vantrel::shell
