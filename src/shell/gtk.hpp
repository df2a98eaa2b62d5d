// The gtk back end: GTK 3 + WebKitGTK 4.1 on X11, embedded files from the "vantrel" scheme,
// tray through libayatana-appindicator3.
#pragma once

#include "shell/app.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kScheme = "vantrel";

class InstanceLock;

// Runs the event loop until exit; answers the exit code. The caller holds the data folder
// through `lock`; a later start that it hands over brings the window forward.
int run_gtk(Builder builder, const Context& context, InstanceLock& lock);

// The module's entry point (the gtk back end is loaded with dlopen).
inline constexpr const char* kGtkModule = "vantrel-gtk.so";
inline constexpr const char* kGtkEntry = "vantrel_run_gtk";
using GtkEntry = int (*)(Builder* builder, const Context* context, InstanceLock* lock);
// Opens the display; false when it cannot be used (the program then runs headless).
inline constexpr const char* kGtkInit = "vantrel_gtk_init";
using GtkInit = bool (*)();
// Shows why this start does not run in a window of its own, until the user closes it.
inline constexpr const char* kGtkRefusal = "vantrel_gtk_refusal";
using GtkRefusal = void (*)(const char* text);
inline constexpr const char* kRefusalTitle = "Vantrel cannot start";

}  // namespace vantrel::shell
