/*
 * Opens X11 connections and, through them, reads monitors, pixels and window properties, asks for
 * window activation, and judges whether the screen is locked. X errors arrive late and through
 * process-wide handlers, so the handlers look the display up in a registry and store the error
 * text in that connection's state. sync_error() then forces a round trip and takes the text out,
 * which is how a function learns of a refusal or drops an expected one before the next step. A
 * lost connection sets a flag instead of ending the process. Two functions ask D-Bus instead and
 * need no X connection.
 */
#include "platform/x11/x11.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <gio/gio.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>

namespace vantrel::platform::x11 {

// Lives on the heap behind a unique_ptr, so its address survives moves of the Connection; the
// registry and the I/O exit handler hold raw pointers to it.
struct Connection::Impl {
    Display* dpy = nullptr;
    bool dead = false;
    std::optional<std::string> error;  // first trapped error since the last sync_error
    bool shm = false;
};

namespace {

// Our connections, so the process-wide handlers can tell them from GDK's.
struct Registry {
    // Guards the map and both previous handlers, since Xlib may call the handlers on whichever
    // thread is using a display.
    std::mutex mu;
    std::unordered_map<Display*, Connection::Impl*> ours;
    XErrorHandler previous_error = nullptr;
    XIOErrorHandler previous_io = nullptr;
};

Registry& registry() {
    static auto* r = new Registry();  // used from Xlib callbacks until the process ends
    return *r;
}

// Null means the display was not opened here, and the handlers then pass the error on.
Connection::Impl* ours(Display* d) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.ours.find(d);
    return it == r.ours.end() ? nullptr : it->second;
}

// Keeps the first error until sync_error() takes it: later ones are often just consequences of it.
// Xlib ignores the return value.
int on_error(Display* d, XErrorEvent* e) {
    if (auto* impl = ours(d)) {
        if (!impl->error) {
            char text[256] = {0};
            XGetErrorText(d, e->error_code, text, sizeof text);
            impl->error = text;
        }
        return 0;
    }
    // Copied under the lock but called after its release: the mutex is not recursive, and an
    // outside handler may run code that comes back to ours().
    XErrorHandler prev;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        prev = r.previous_error;
    }
    return prev ? prev(d, e) : 0;
}

// Returning from here is not enough to survive, because Xlib next calls the display's exit
// handler, which by default ends the process. open() replaces that one with on_io_exit.
int on_io_error(Display* d) {
    if (ours(d)) return 0;  // the exit handler below marks it dead
    XIOErrorHandler prev;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        prev = r.previous_io;
    }
    if (prev) return prev(d);
    std::_Exit(1);
}

void on_io_exit(Display*, void* data) {
    static_cast<Connection::Impl*>(data)->dead = true;
}

// Puts our handlers on top of whatever is installed (GDK may have come after us).
void install_handlers() {
    // Can be called repeatedly. If our handler was already on top, the old value is our own
    // function and must not be saved as the previous one, or forwarding a foreign error would call
    // itself without end.
    auto& r = registry();
    XErrorHandler old_e = XSetErrorHandler(on_error);
    XIOErrorHandler old_io = XSetIOErrorHandler(on_io_error);
    std::lock_guard lock(r.mu);
    if (old_e != on_error) r.previous_error = old_e;
    if (old_io != on_io_error) r.previous_io = old_io;
}

// False creates the atom when the server does not know it yet, so a name nobody has used still
// gives a valid atom that simply matches no property.
Atom atom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// One property as 32-bit items (longs in Xlib), or as bytes.
std::vector<unsigned long> cardinals(Display* d, Window w, const char* name, Atom type) {
    // A missing property, another type or another format all end as an empty vector, so callers
    // test for empty before they index.
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // The length counts 32-bit units, so at most 65536 items are read and the rest is cut off.
    if (XGetWindowProperty(d, w, atom(d, name), 0, 65536, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 32) {
        // Xlib hands format 32 data over as an array of long, 8 bytes apiece on 64-bit Linux, so
        // reading it as uint32_t would give wrong items.
        auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

// Bytes are returned as stored, without conversion, up to 4096 units of 4 bytes (16384 bytes). A
// property that is absent has type 0 and gives none, while one that is present but empty gives an
// empty string.
std::optional<std::string> text_property(Display* d, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d, w, atom(d, name), 0, 4096, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 8 && actual != 0)
        out = std::string(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
}

// For a window that has gone the server answers BadWindow, which stays stored as the connection's
// error; callers clear it with sync_error().
bool exists(Display* d, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) != 0;
}

// Position of the mask's lowest set bit: 0xFF0000 gives 16, 0xFF gives 0. Zero is handled apart
// because __builtin_ctz(0) is undefined.
int mask_shift(std::uint32_t mask) {
    return mask ? __builtin_ctz(mask) : 0;
}

}  // namespace

// Wayland is tested first because DISPLAY is often set there too, for XWayland. Empty variables
// count as unset; none means an X11 session can be tried.
std::optional<std::string> session_problem() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if ((wayland && *wayland) || (type && std::string_view(type) == "wayland"))
        return "this is a Wayland session";
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "DISPLAY is not set";
    return std::nullopt;
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
// The old connection moves into a local whose destructor unregisters and closes it; a defaulted
// move would free the Impl but leave the display open and registered. Without the self test,
// assigning an object to itself would close its own connection.
Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        Connection gone(std::move(*this));
        impl_ = std::move(o.impl_);
    }
    return *this;
}

// A moved-from object has no impl_ and does nothing. The entry is erased while the display still
// exists, since a display opened later may get the same address. The Impl itself is freed after
// this body, so it outlives XCloseDisplay.
Connection::~Connection() {
    if (!impl_ || !impl_->dpy) return;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        r.ours.erase(impl_->dpy);
    }
    XCloseDisplay(impl_->dpy);
}

std::expected<Connection, std::string> Connection::open() {
    if (auto problem = session_problem()) return std::unexpected(*problem);
    // session_problem() has just made sure that DISPLAY is set; building a string from a null
    // pointer would be undefined.
    const std::string name = std::getenv("DISPLAY");
    install_handlers();
    auto impl = std::make_unique<Impl>();
    impl->dpy = XOpenDisplay(name.c_str());
    if (!impl->dpy) return std::unexpected("the display " + name + " cannot be opened");
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        // Registered before the first extension request, so that errors from the checks below are
        // trapped here rather than passed to the previous handler.
        r.ours[impl->dpy] = impl.get();
    }
    XSetIOErrorExitHandler(impl->dpy, on_io_exit, impl.get());
    // From here on the Connection owns the display, so an early return below also unregisters and
    // closes it.
    Connection c(std::move(impl));
    Display* d = c.impl_->dpy;
    int ev = 0, err = 0, major = 0, minor = 0, opcode = 0;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor))
        return std::unexpected("the X server lacks XTEST");
    // Goes in as the version this client wants and comes back as what the server offers: 2.0 is
    // refused, 2.2 passes.
    int xi_major = 2, xi_minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &ev, &err) ||
        XIQueryVersion(d, &xi_major, &xi_minor) != Success || (xi_major == 2 && xi_minor < 2))
        return std::unexpected("the X server lacks XInput 2.2");
    int rr_major = 0, rr_minor = 0;
    // Version 1.5 is the first with XRRGetMonitors, which monitors() relies on; 1.4 is refused.
    if (!XRRQueryExtension(d, &ev, &err) || !XRRQueryVersion(d, &rr_major, &rr_minor) ||
        rr_major < 1 || (rr_major == 1 && rr_minor < 5))
        return std::unexpected("the X server lacks RandR 1.5");
    // Optional, unlike the extensions above: without it capture() goes straight to XGetImage.
    c.impl_->shm = XShmQueryExtension(d);
    return c;
}

// Meant to run after other code has set its own Xlib handlers. Theirs become the previous ones and
// go on receiving errors of displays not opened here.
void Connection::keep_handlers() {
    install_handlers();
}

void* Connection::display() const {
    return impl_ ? impl_->dpy : nullptr;
}
// Makes no round trip: a loss shows only after some Xlib call has run into it.
bool Connection::alive() const {
    return impl_ && impl_->dpy && !impl_->dead;
}
bool Connection::has_shm() const {
    return impl_ && impl_->shm;
}

// Requests are buffered and answered later, so an error belongs to a step only if this runs right
// after it. The exchange empties the slot, so calling it and ignoring the result discards what was
// trapped.
std::optional<std::string> Connection::sync_error() {
    if (!alive()) return std::string("the connection to the X server was lost");
    XSync(impl_->dpy, False);
    // Tested again because XSync itself may be the call that finds the connection broken.
    if (impl_->dead) return std::string("the connection to the X server was lost");
    return std::exchange(impl_->error, std::nullopt);
}

std::vector<Monitor> monitors(Connection& c) {
    auto* d = static_cast<Display*>(c.display());
    std::vector<Monitor> out;
    int n = 0;
    // True asks for active monitors only. A null result skips the loop and gives an empty list.
    XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    for (int i = 0; m && i < n; ++i) {
        Monitor mon;
        if (char* name = m[i].name ? XGetAtomName(d, m[i].name) : nullptr) {
            mon.name = name;
            XFree(name);
        }
        mon.x = m[i].x;
        mon.y = m[i].y;
        // At least 1, so that a caller can divide by the size.
        mon.width = std::max(1, m[i].width);
        mon.height = std::max(1, m[i].height);
        mon.primary = m[i].primary;
        out.push_back(std::move(mon));
    }
    if (m) XRRFreeMonitors(m);
    c.sync_error();
    return out;
}

double xft_scale(Connection& c) {
    auto* d = static_cast<Display*>(c.display());
    // Xlib keeps this string from the moment the display was opened, so a later change of the
    // resources is not seen on this connection.
    const char* rm = XResourceManagerString(d);
    if (!rm) return 1.0;
    std::string_view all(rm);
    while (!all.empty()) {
        auto nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        // The first matching line decides. "Xft.dpi: 144" gives 144 / 96 = 1.5; text that is not a
        // number parses as 0 and gives 1.0.
        if (!line.starts_with("Xft.dpi:")) continue;
        const double dpi = std::strtod(std::string(line.substr(8)).c_str(), nullptr);
        return dpi > 0 ? dpi / 96.0 : 1.0;
    }
    return 1.0;
}

// Turns rows of 32-bit pixels into packed RGBA; `out` must have room for width * height * 4 bytes.
// With masks 0xFF0000, 0xFF00 and 0xFF, the pixel 0x00336699 becomes 0x33, 0x66, 0x99, 255.
void zpixmap_to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                     std::uint32_t bytes_per_line, std::uint32_t red_mask, std::uint32_t green_mask,
                     std::uint32_t blue_mask, std::uint8_t* out) {
    const int rs = mask_shift(red_mask), gs = mask_shift(green_mask), bs = mask_shift(blue_mask);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Source rows advance by bytes_per_line, which may include padding, while output rows have
        // none. Widening y first keeps the offset from wrapping at 32 bits.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * bytes_per_line);
        std::uint8_t* o = out + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            o[0] = static_cast<std::uint8_t>((p & red_mask) >> rs);
            o[1] = static_cast<std::uint8_t>((p & green_mask) >> gs);
            o[2] = static_cast<std::uint8_t>((p & blue_mask) >> bs);
            // Set to opaque because the pixel's spare byte carries no dependable alpha on a 24-bit
            // visual.
            o[3] = 255;
            o += 4;
        }
    }
}

namespace {

// Copies the pixels, so the caller can free the image or its segment afterwards and remains the
// one who must. The converter reads 4 bytes a pixel, hence the refusal of other sizes.
std::expected<Image, std::string> from_ximage(XImage* img, std::uint32_t w, std::uint32_t h) {
    if (img->bits_per_pixel != 32)
        return std::unexpected("Screen capture failed: unsupported pixel format (" +
                               std::to_string(img->bits_per_pixel) + " bits per pixel).");
    Image out;
    out.width = w;
    out.height = h;
    out.rgba.resize(std::size_t(w) * h * 4);
    zpixmap_to_rgba(reinterpret_cast<const std::uint8_t*>(img->data), w, h,
                    static_cast<std::uint32_t>(img->bytes_per_line),
                    static_cast<std::uint32_t>(img->red_mask),
                    static_cast<std::uint32_t>(img->green_mask),
                    static_cast<std::uint32_t>(img->blue_mask), out.rgba.data());
    return out;
}

// Shared-memory capture; none when the server refuses the segment (a remote display).
std::optional<std::expected<Image, std::string>> shm_capture(Connection& c, int x, int y,
                                                             unsigned w, unsigned h) {
    // The outer optional tells capture() what to do: none means try XGetImage, while an error
    // inside it is final.
    auto* d = static_cast<Display*>(c.display());
    const int screen = DefaultScreen(d);
    XShmSegmentInfo info{};
    // Created without data, because the segment's size depends on the bytes_per_line that Xlib
    // works out here.
    XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                  nullptr, &info, w, h);
    if (!img) return std::nullopt;
    info.shmid =
        shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    if (info.shmid < 0) {
        XDestroyImage(img);
        return std::nullopt;
    }
    info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    std::optional<std::expected<Image, std::string>> out;
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
        // XShmAttach only queues the request; a server that cannot reach the segment says so at
        // the sync. After that sync it has either attached or refused, so the segment can be
        // marked for removal and does not outlive the process.
        const bool attached = XShmAttach(d, &info) && !c.sync_error();
        shmctl(info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        if (attached) {
            const bool got = XShmGetImage(d, DefaultRootWindow(d), img, x, y, AllPlanes);
            auto err = c.sync_error();
            if (got && !err)
                out = from_ximage(img, w, h);
            else
                out = std::unexpected(
                    "Screen capture failed: " + err.value_or("XShmGetImage refused") + ".");
            // Followed by a sync so that the server has let go before this side unmaps the memory.
            XShmDetach(d, &info);
            c.sync_error();
        }
        shmdt(info.shmaddr);
    } else {
        shmctl(info.shmid, IPC_RMID, nullptr);
    }
    // The pixels belonged to the segment, which is no longer mapped, so the image drops the
    // pointer before it is destroyed.
    img->data = nullptr;
    XDestroyImage(img);
    return out;
}

}  // namespace

std::expected<Image, std::string> capture(Connection& c, std::int32_t x, std::int32_t y,
                                          std::int32_t width, std::int32_t height) {
    if (!c.alive())
        return std::unexpected("Screen capture failed: the connection to the X server was lost.");
    // Zero and negative sizes become 1, since the server rejects an empty rectangle.
    const auto w = static_cast<unsigned>(std::max(1, width));
    const auto h = static_cast<unsigned>(std::max(1, height));
    if (c.has_shm()) {
        if (auto shot = shm_capture(c, x, y, w, h)) return std::move(*shot);
    }
    auto* d = static_cast<Display*>(c.display());
    // Clears leftovers of earlier calls, so that `err` below speaks for XGetImage alone, for
    // example when the rectangle leaves the root window.
    c.sync_error();
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    auto err = c.sync_error();
    if (!img) return std::unexpected("Screen capture failed: " + err.value_or("no image") + ".");
    auto out = from_ximage(img, w, h);
    XDestroyImage(img);
    return out;
}

std::optional<std::uint64_t> active_window(Connection& c) {
    auto* d = static_cast<Display*>(c.display());
    auto v = cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    std::optional<std::uint64_t> out;
    // The property is 0 when no window is active and may still name a window that has just closed,
    // so the id is checked with the server.
    if (!v.empty() && v[0] != 0 && exists(d, v[0])) out = v[0];
    c.sync_error();
    return out;
}

std::vector<std::uint64_t> client_list_stacking(Connection& c) {
    auto* d = static_cast<Display*>(c.display());
    auto v = cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    c.sync_error();
    return {v.rbegin(), v.rend()};  // the property lists bottom to top
}

WindowFacts window_facts(Connection& c, std::uint64_t window) {
    auto* d = static_cast<Display*>(c.display());
    const Window w = window;
    WindowFacts f;
    // If the window is gone, the remaining fields keep their defaults.
    f.exists = exists(d, w);
    if (!f.exists) {
        c.sync_error();
        return f;
    }
    // The UTF-8 title wins; the older WM_NAME is accepted in whatever type it has.
    if (auto t = text_property(d, w, "_NET_WM_NAME", atom(d, "UTF8_STRING")))
        f.title = *t;
    else if (auto t2 = text_property(d, w, "WM_NAME", AnyPropertyType))
        f.title = *t2;
    Window transient_for = 0;
    f.transient = XGetTransientForHint(d, w, &transient_for) && transient_for != 0;
    auto types = cardinals(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // Only the first type counts, because clients list them in order of preference. With no type
    // set, the default of `normal` stands.
    if (!types.empty()) f.normal = types[0] == atom(d, "_NET_WM_WINDOW_TYPE_NORMAL");
    const Atom skip = atom(d, "_NET_WM_STATE_SKIP_TASKBAR");
    for (auto s : cardinals(d, w, "_NET_WM_STATE", XA_ATOM))
        if (s == skip) f.skip_taskbar = true;
    auto desk = cardinals(d, w, "_NET_WM_DESKTOP", XA_CARDINAL);
    auto current = cardinals(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // 0xFFFFFFFF means the window is on all desktops. The mask is needed because Xlib may
    // sign-extend the 32-bit item into a 64-bit long. Desktop 1 with current 0 sets the flag; if
    // either property is missing it stays unset.
    if (!desk.empty() && !current.empty() && (desk[0] & 0xFFFFFFFFul) != 0xFFFFFFFFul &&
        desk[0] != current[0])
        f.other_desktop = true;
    if (c.sync_error()) f.exists = exists(d, w);  // it may have gone while being read
    c.sync_error();
    return f;
}

// With the XRes extension the server itself names the process behind the window, and that answer
// is final even when it is none. The _NET_WM_PID property, which the client writes about itself,
// is read only without the extension.
std::optional<std::uint32_t> window_pid(Connection& c, std::uint64_t window) {
    auto* d = static_cast<Display*>(c.display());
    int ev = 0, err = 0;
    std::optional<std::uint32_t> out;
    if (XResQueryExtension(d, &ev, &err)) {
        XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
        long n = 0;
        XResClientIdValue* ids = nullptr;
        if (XResQueryClientIds(d, 1, &spec, &n, &ids) == Success) {
            for (long i = 0; i < n; ++i) {
                const pid_t p = XResGetClientPid(&ids[i]);
                if (p > 0) {
                    out = static_cast<std::uint32_t>(p);
                    break;
                }
            }
            XResClientIdsDestroy(n, ids);
        }
        c.sync_error();
        return out;
    }
    auto v = cardinals(d, window, "_NET_WM_PID", XA_CARDINAL);
    if (!v.empty() && v[0] > 0) out = static_cast<std::uint32_t>(v[0]);
    c.sync_error();
    return out;
}

// Only asks: the message goes to the root with the substructure masks, where the window manager
// listens, and nothing reports whether it obeyed. Callers can look at active_window() later.
void request_activate(Connection& c, std::uint64_t window) {
    auto* d = static_cast<Display*>(c.display());
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: window managers do not refuse it
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    c.sync_error();
}

// True only while the saver is showing; disabled, idle and a missing extension all give false.
bool screen_saver_on(Connection& c) {
    auto* d = static_cast<Display*>(c.display());
    int ev = 0, err = 0;
    if (!XScreenSaverQueryExtension(d, &ev, &err)) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    bool on = false;
    if (info && XScreenSaverQueryInfo(d, DefaultRootWindow(d), info))
        on = info->state == ScreenSaverOn;
    if (info) XFree(info);
    c.sync_error();
    return on;
}

// Any failure, such as no system bus, no logind or no answer within 300 ms, reads as not locked.
// The call blocks its thread for up to that time.
bool session_locked_hint() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 300, nullptr, &error);
    bool locked = false;
    if (reply) {
        GVariant* v = nullptr;
        // Unpacking gives a new reference to the inner value, so it and the reply are released
        // separately.
        g_variant_get(reply, "(v)", &v);
        if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) locked = g_variant_get_boolean(v);
        if (v) g_variant_unref(v);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return locked;
}

namespace {

// A window whose input region is empty lets every click through (a compositor's overlay).
bool lets_input_through(Display* d, Window w) {
    int ev = 0, err = 0;
    if (!XShapeQueryExtension(d, &ev, &err)) return false;
    int count = 0, ordering = 0;
    // A window that never set an input shape reports its default rectangle, so the count is 0 for
    // a shape made empty. It also stays 0 if the window vanished, and the caller then passes over
    // it.
    XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count == 0;
}

}  // namespace

// Needs two signs together: a foreign override-redirect window on top over the whole screen, and a
// keyboard held by another client. Either alone is ordinary, as with a splash screen or an open
// menu.
bool screen_locker_on(Connection& c, std::uint32_t own_pid) {
    auto* d = static_cast<Display*>(c.display());
    const Window root = DefaultRootWindow(d);
    XWindowAttributes ra;
    if (!XGetWindowAttributes(d, root, &ra)) return false;
    Window r = 0, parent = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return false;
    bool covered = false;
    // Children come bottom first: look from the top.
    for (unsigned i = n; i-- > 0;) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a)) continue;  // gone meanwhile
        if (a.map_state != IsViewable) continue;
        // On a 1920x1080 root, a window at 0,0 of 1920x1080 goes on, while a 1920x30 panel is
        // skipped because 30 < 1080.
        if (a.x > 0 || a.y > 0 || a.x + a.width < ra.width || a.y + a.height < ra.height)
            continue;  // menus, tooltips, panels, notifications
        if (lets_input_through(d, kids[i])) continue;
        if (a.override_redirect) {
            // An unknown pid counts as foreign, so the window stays a candidate.
            const auto pid = window_pid(c, kids[i]);
            if (pid && *pid == own_pid) continue;  // the program's overlay
        }
        // The topmost window over the whole screen decides.
        covered = a.override_redirect;
        break;
    }
    if (kids) XFree(kids);
    (void)c.sync_error();
    if (!covered) return false;
    // A probe, tried only once a cover was found because success briefly takes the keyboard.
    // Success proves nobody held it, so it is released at once and synced before returning.
    const int grab = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (grab == GrabSuccess) {
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        return false;
    }
    // Another client holds the keyboard or has frozen it; other grab failures do not count as a
    // lock.
    return grab == AlreadyGrabbed || grab == GrabFrozen;
}

// Tries the selection and then withdraws it. XISelectEvents replaces this client's mask for the
// same window and device, so a raw selection already made this way on the same connection is lost;
// probe first, or use another connection.
bool can_select_raw_input(Connection& c) {
    auto* d = static_cast<Display*>(c.display());
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    // The selection has no reply of its own, so the sync is what reveals a refusal.
    bool ok = !c.sync_error();
    unsigned char none[XIMaskLen(XI_LASTEVENT)] = {0};
    XIEventMask clear{XIAllMasterDevices, sizeof none, none};
    XISelectEvents(d, DefaultRootWindow(d), &clear, 1);
    c.sync_error();
    return ok;
}

// Asks the session bus for the accessibility bus address without connecting to it, so true means
// the service replied. It may block for up to 2 seconds, longer than the lock query, which leaves
// time for the service to be started on demand.
bool accessibility_bus_answers() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    const bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return ok;
}

}  // namespace vantrel::platform::x11
