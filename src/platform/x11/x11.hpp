// The X11 desktop as computer use sees it: one Xlib connection per thread, RandR monitors,
// screen capture, the EWMH window lists and the screen-saver state. No Xlib header leaks
// out of here; window ids travel as 64-bit numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform::x11 {

// "DISPLAY is not set" or "this is a Wayland session" from the environment alone; none
// when a display may be tried.
std::optional<std::string> session_problem();

// One connection to $DISPLAY, used by the thread that opened it. X errors of this
// connection are trapped (never fatal); a lost server marks it dead instead of ending
// the process. Errors of other connections (GDK's) go to the handlers installed before.
class Connection {
  public:
    // The reason when no usable display: "DISPLAY is not set", "this is a Wayland
    // session", "the display :9 cannot be opened", "the X server lacks XTEST" (or
    // "XInput 2.2", "RandR 1.5").
    static std::expected<Connection, std::string> open();
    // Puts the trapping handlers back on top when a later toolkit display (GDK) replaced
    // them; cheap, called before each use.
    static void keep_handlers();

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    void* display() const;  // the Display*
    bool alive() const;     // false once the server connection was lost
    bool has_shm() const;   // MIT-SHM is offered
    // Waits for the server to process everything sent, then hands out the first X error
    // since the last call (its text), none when there was none.
    std::optional<std::string> sync_error();

    struct Impl;

  private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct Monitor {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 1;
    std::int32_t height = 1;
    bool primary = false;
};

// The RandR monitors in the server's order.
std::vector<Monitor> monitors(Connection& c);
// Xft.dpi / 96 from the resource database, else 1.
double xft_scale(Connection& c);

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, A = 255
};

// The root window's rectangle: XShm when the server offers it, else XGetImage. The error
// is "Screen capture failed: {X error}."
std::expected<Image, std::string> capture(Connection& c, std::int32_t x, std::int32_t y,
                                          std::int32_t width, std::int32_t height);

// Converts a ZPixmap buffer (32 bits per pixel with the given channel masks) to RGBA.
void zpixmap_to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                     std::uint32_t bytes_per_line, std::uint32_t red_mask, std::uint32_t green_mask,
                     std::uint32_t blue_mask, std::uint8_t* out);

// -- windows

// _NET_ACTIVE_WINDOW; none when unset, 0 or a window that no longer exists.
std::optional<std::uint64_t> active_window(Connection& c);
// _NET_CLIENT_LIST_STACKING, top of the stack first.
std::vector<std::uint64_t> client_list_stacking(Connection& c);

struct WindowFacts {
    bool exists = false;
    std::string title;           // _NET_WM_NAME, else WM_NAME
    bool transient = false;      // WM_TRANSIENT_FOR is set
    bool normal = true;          // _NET_WM_WINDOW_TYPE absent or NORMAL
    bool skip_taskbar = false;   // _NET_WM_STATE_SKIP_TASKBAR
    bool other_desktop = false;  // on a desktop other than the current one
};
WindowFacts window_facts(Connection& c, std::uint64_t window);

// The pid of the window's client: X-Resource QueryClientIds, else _NET_WM_PID.
std::optional<std::uint32_t> window_pid(Connection& c, std::uint64_t window);

// Asks the window manager to activate the window (a _NET_ACTIVE_WINDOW message).
void request_activate(Connection& c, std::uint64_t window);

// MIT-SCREEN-SAVER reports the saver on.
bool screen_saver_on(Connection& c);
// logind's LockedHint of this session; false when it cannot be read.
bool session_locked_hint();
// A locker that neither starts the screen saver nor tells logind (i3lock, slock,
// xsecurelock): the topmost window over the whole screen is one that no window manager
// placed (override-redirect), not the program's own, while another client holds the
// keyboard grab. The grab is tried only in that case (a wallpaper or overlay window over
// the screen grabs nothing) and given up at once.
bool screen_locker_on(Connection& c, std::uint32_t own_pid);

// What computer use can do on this connection.
bool can_select_raw_input(Connection& c);  // XInput 2.2 raw events on the root
// The AT-SPI bus answers on the session bus.
bool accessibility_bus_answers();

}  // namespace vantrel::platform::x11
