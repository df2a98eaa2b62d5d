// The Xlib and X extension functions that computer use calls, forwarded to the libraries
// opened at the first call: a program that never looks at a display (a headless start, a
// window without computer use) loads none of them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>

#include <cstdlib>

#include "util/lazy_library.hpp"

namespace {

using vantrel::util::LazyLibrary;

// The static is built once, on the first call, even if several threads arrive together. The
// getters below repeat this pattern, one per library, so a caller that needs one extension does
// not touch the holders of the others.
LazyLibrary& xlib() {
    static LazyLibrary lib({"libX11.so.6"});
    return lib;
}
LazyLibrary& xtst() {
    static LazyLibrary lib({"libXtst.so.6"});
    return lib;
}
LazyLibrary& xrandr() {
    static LazyLibrary lib({"libXrandr.so.2"});
    return lib;
}
LazyLibrary& xi() {
    static LazyLibrary lib({"libXi.so.6"});
    return lib;
}
LazyLibrary& xext() {
    static LazyLibrary lib({"libXext.so.6"});
    return lib;
}
LazyLibrary& xss() {
    static LazyLibrary lib({"libXss.so.1"});
    return lib;
}
LazyLibrary& xres() {
    static LazyLibrary lib({"libXRes.so.1"});
    return lib;
}

}  // namespace

// Hidden from the dynamic symbol table: the libraries the window loads (GTK and the rest)
// call the real functions, not these.
#pragma GCC visibility push(hidden)
extern "C" {

// Without libX11 there is no display to open, and without a name nor DISPLAY there is
// none to look for (a headless start does not load the library for it).
Display* XOpenDisplay(const char* a0) {
    // With a0 null and DISPLAY set to ":1" this yields ":1"; with a0 ":2" the environment is not
    // read. An empty string counts as no name in both places.
    const char* display = a0 && *a0 ? a0 : std::getenv("DISPLAY");
    // The order of the tests matters: a missing name ends the expression before available() is
    // asked, so the library is left alone. Null is also the real function's answer to a failed
    // open, so callers need a single test.
    if (!display || !*display || !xlib().available()) return nullptr;
    // Passes a0 on rather than the local, which serves only the test above; Xlib looks up DISPLAY
    // itself when it gets no name.
    return VANTREL_LAZY_FN(xlib(), XOpenDisplay)(a0);
}

// Binds the wrappers that follow to one library. The macro is redefined for each block, so a
// wrapper must stand in the block of the library that exports its function. The signatures must
// agree with the included headers, since a C function cannot be declared twice with different
// parameters; Xlib's Bool is int, so both spellings match.
#define LAZY(fn) VANTREL_LAZY_FN(xlib(), fn)
int XChangeKeyboardMapping(Display* a0, int a1, int a2, KeySym* a3, int a4) {
    return LAZY(XChangeKeyboardMapping)(a0, a1, a2, a3, a4);
}
int XCloseDisplay(Display* a0) {
    return LAZY(XCloseDisplay)(a0);
}
void XConvertCase(KeySym a0, KeySym* a1, KeySym* a2) {
    LAZY(XConvertCase)(a0, a1, a2);
}
int XDisplayKeycodes(Display* a0, int* a1, int* a2) {
    return LAZY(XDisplayKeycodes)(a0, a1, a2);
}
// Releases what Xlib allocated for the caller, such as the results of XGetAtomName and
// XGetKeyboardMapping, the data of XGetWindowProperty or the child list of XQueryTree. The string
// of XResourceManagerString belongs to the display and must not come here.
int XFree(void* a0) {
    return LAZY(XFree)(a0);
}
// Counterpart of XGetEventData: each cookie whose data was fetched successfully has to be given
// back here.
void XFreeEventData(Display* a0, XGenericEventCookie* a1) {
    LAZY(XFreeEventData)(a0, a1);
}
char* XGetAtomName(Display* a0, Atom a1) {
    return LAZY(XGetAtomName)(a0, a1);
}
int XGetErrorText(Display* a0, int a1, char* a2, int a3) {
    return LAZY(XGetErrorText)(a0, a1, a2, a3);
}
int XGetEventData(Display* a0, XGenericEventCookie* a1) {
    return LAZY(XGetEventData)(a0, a1);
}
// The image is released with XDestroyImage, a header macro that calls through a pointer inside the
// XImage, which is why it has no wrapper here.
XImage* XGetImage(Display* a0, Drawable a1, int a2, int a3, unsigned int a4, unsigned int a5,
                  unsigned long a6, int a7) {
    return LAZY(XGetImage)(a0, a1, a2, a3, a4, a5, a6, a7);
}
KeySym* XGetKeyboardMapping(Display* a0, KeyCode a1, int a2, int* a3) {
    return LAZY(XGetKeyboardMapping)(a0, a1, a2, a3);
}
int XGetTransientForHint(Display* a0, Window a1, Window* a2) {
    return LAZY(XGetTransientForHint)(a0, a1, a2);
}
// Success is GrabSuccess, which is 0, so the result reads the opposite way from calls such as
// XGetWindowAttributes, where 0 means failure.
int XGrabKeyboard(Display* a0, Window a1, Bool a2, int a3, int a4, Time a5) {
    return LAZY(XGrabKeyboard)(a0, a1, a2, a3, a4, a5);
}
int XGetWindowAttributes(Display* a0, Window a1, XWindowAttributes* a2) {
    return LAZY(XGetWindowAttributes)(a0, a1, a2);
}
// Offset a3 and length a4 count 32-bit units, but data of format 32 arrives as an array of long. A
// length of 4 asks for 16 bytes of the property, which fill 32 bytes where long has 64 bits.
int XGetWindowProperty(Display* a0, Window a1, Atom a2, long a3, long a4, int a5, Atom a6, Atom* a7,
                       int* a8, unsigned long* a9, unsigned long* a10, unsigned char** a11) {
    return LAZY(XGetWindowProperty)(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
}
Atom XInternAtom(Display* a0, const char* a1, int a2) {
    return LAZY(XInternAtom)(a0, a1, a2);
}
KeyCode XKeysymToKeycode(Display* a0, KeySym a1) {
    return LAZY(XKeysymToKeycode)(a0, a1);
}
// Blocks while the queue is empty; a caller that must not hang asks XPending first.
int XNextEvent(Display* a0, XEvent* a1) {
    return LAZY(XNextEvent)(a0, a1);
}
int XPending(Display* a0) {
    return LAZY(XPending)(a0);
}
int XQueryExtension(Display* a0, const char* a1, int* a2, int* a3, int* a4) {
    return LAZY(XQueryExtension)(a0, a1, a2, a3, a4);
}
int XQueryPointer(Display* a0, Window a1, Window* a2, Window* a3, int* a4, int* a5, int* a6,
                  int* a7, unsigned int* a8) {
    return LAZY(XQueryPointer)(a0, a1, a2, a3, a4, a5, a6, a7, a8);
}
int XQueryTree(Display* a0, Window a1, Window* a2, Window* a3, Window** a4, unsigned int* a5) {
    return LAZY(XQueryTree)(a0, a1, a2, a3, a4, a5);
}
char* XResourceManagerString(Display* a0) {
    return LAZY(XResourceManagerString)(a0);
}
int XSendEvent(Display* a0, Window a1, int a2, long a3, XEvent* a4) {
    return LAZY(XSendEvent)(a0, a1, a2, a3, a4);
}
// The handler is process-wide, not per display. The returned previous handler is the only way to
// pass on errors that belong to other connections.
XErrorHandler XSetErrorHandler(XErrorHandler a0) {
    return LAZY(XSetErrorHandler)(a0);
}
// Set per display, unlike the two process-wide handlers around it; it replaces the step that would
// end the process after an I/O error.
void XSetIOErrorExitHandler(Display* a0, XIOErrorExitHandler a1, void* a2) {
    LAZY(XSetIOErrorExitHandler)(a0, a1, a2);
}
XIOErrorHandler XSetIOErrorHandler(XIOErrorHandler a0) {
    return LAZY(XSetIOErrorHandler)(a0);
}
// Errors of requests sent earlier have reached the error handler when this returns. A nonzero a1
// also discards the queued events.
int XSync(Display* a0, int a1) {
    return LAZY(XSync)(a0, a1);
}
int XUngrabKeyboard(Display* a0, Time a1) {
    return LAZY(XUngrabKeyboard)(a0, a1);
}
int XkbGetState(Display* a0, unsigned int a1, XkbStatePtr a2) {
    return LAZY(XkbGetState)(a0, a1, a2);
}
KeySym XkbKeycodeToKeysym(Display* a0, KeyCode a1, int a2, int a3) {
    return LAZY(XkbKeycodeToKeysym)(a0, a1, a2, a3);
}
#undef LAZY

#define LAZY(fn) VANTREL_LAZY_FN(xtst(), fn)
int XTestFakeButtonEvent(Display* a0, unsigned int a1, int a2, unsigned long a3) {
    return LAZY(XTestFakeButtonEvent)(a0, a1, a2, a3);
}
// Press and release are separate calls, told apart by a2; a press without its release leaves the
// key down.
int XTestFakeKeyEvent(Display* a0, unsigned int a1, int a2, unsigned long a3) {
    return LAZY(XTestFakeKeyEvent)(a0, a1, a2, a3);
}
int XTestFakeMotionEvent(Display* a0, int a1, int a2, int a3, unsigned long a4) {
    return LAZY(XTestFakeMotionEvent)(a0, a1, a2, a3, a4);
}
int XTestQueryExtension(Display* a0, int* a1, int* a2, int* a3, int* a4) {
    return LAZY(XTestQueryExtension)(a0, a1, a2, a3, a4);
}
#undef LAZY

#define LAZY(fn) VANTREL_LAZY_FN(xrandr(), fn)
void XRRFreeMonitors(XRRMonitorInfo* a0) {
    LAZY(XRRFreeMonitors)(a0);
}
XRRMonitorInfo* XRRGetMonitors(Display* a0, Window a1, int a2, int* a3) {
    return LAZY(XRRGetMonitors)(a0, a1, a2, a3);
}
int XRRQueryExtension(Display* a0, int* a1, int* a2) {
    return LAZY(XRRQueryExtension)(a0, a1, a2);
}
int XRRQueryVersion(Display* a0, int* a1, int* a2) {
    return LAZY(XRRQueryVersion)(a0, a1, a2);
}
#undef LAZY

#define LAZY(fn) VANTREL_LAZY_FN(xi(), fn)
void XIFreeDeviceInfo(XIDeviceInfo* a0) {
    LAZY(XIFreeDeviceInfo)(a0);
}
XIDeviceInfo* XIQueryDevice(Display* a0, int a1, int* a2) {
    return LAZY(XIQueryDevice)(a0, a1, a2);
}
// a1 and a2 go both ways: the caller fills in the version it wants and reads back the one the
// server grants.
int XIQueryVersion(Display* a0, int* a1, int* a2) {
    return LAZY(XIQueryVersion)(a0, a1, a2);
}
int XISelectEvents(Display* a0, Window a1, XIEventMask* a2, int a3) {
    return LAZY(XISelectEvents)(a0, a1, a2, a3);
}
#undef LAZY

#define LAZY(fn) VANTREL_LAZY_FN(xext(), fn)
// A refusal by the server arrives later as an X error, so a nonzero result alone does not prove
// the segment is attached.
int XShmAttach(Display* a0, XShmSegmentInfo* a1) {
    return LAZY(XShmAttach)(a0, a1);
}
// Allocates the XImage but no pixels; the caller supplies a segment of bytes_per_line times
// height. At 1920 by 1080 with 4 bytes per pixel that is 7680 * 1080 = 8294400 bytes.
XImage* XShmCreateImage(Display* a0, Visual* a1, unsigned int a2, int a3, char* a4,
                        XShmSegmentInfo* a5, unsigned int a6, unsigned int a7) {
    return LAZY(XShmCreateImage)(a0, a1, a2, a3, a4, a5, a6, a7);
}
int XShmDetach(Display* a0, XShmSegmentInfo* a1) {
    return LAZY(XShmDetach)(a0, a1);
}
// Takes no width or height: the size of the image a2 decides how much is read.
int XShmGetImage(Display* a0, Drawable a1, XImage* a2, int a3, int a4, unsigned long a5) {
    return LAZY(XShmGetImage)(a0, a1, a2, a3, a4, a5);
}
int XShmQueryExtension(Display* a0) {
    return LAZY(XShmQueryExtension)(a0);
}
XRectangle* XShapeGetRectangles(Display* a0, Window a1, int a2, int* a3, int* a4) {
    return LAZY(XShapeGetRectangles)(a0, a1, a2, a3, a4);
}
Bool XShapeQueryExtension(Display* a0, int* a1, int* a2) {
    return LAZY(XShapeQueryExtension)(a0, a1, a2);
}
#undef LAZY

#define LAZY(fn) VANTREL_LAZY_FN(xss(), fn)
XScreenSaverInfo* XScreenSaverAllocInfo(void) {
    return LAZY(XScreenSaverAllocInfo)();
}
int XScreenSaverQueryExtension(Display* a0, int* a1, int* a2) {
    return LAZY(XScreenSaverQueryExtension)(a0, a1, a2);
}
int XScreenSaverQueryInfo(Display* a0, Drawable a1, XScreenSaverInfo* a2) {
    return LAZY(XScreenSaverQueryInfo)(a0, a1, a2);
}
#undef LAZY

#define LAZY(fn) VANTREL_LAZY_FN(xres(), fn)
void XResClientIdsDestroy(long a0, XResClientIdValue* a1) {
    LAZY(XResClientIdsDestroy)(a0, a1);
}
// Reads the pid out of an entry already fetched by XResQueryClientIds, so it must run before
// XResClientIdsDestroy frees the array.
pid_t XResGetClientPid(XResClientIdValue* a0) {
    return LAZY(XResGetClientPid)(a0);
}
int XResQueryClientIds(Display* a0, long a1, XResClientIdSpec* a2, long* a3,
                       XResClientIdValue** a4) {
    return LAZY(XResQueryClientIds)(a0, a1, a2, a3, a4);
}
int XResQueryExtension(Display* a0, int* a1, int* a2) {
    return LAZY(XResQueryExtension)(a0, a1, a2);
}
#undef LAZY

}  // extern "C"
#pragma GCC visibility pop
