// The accessibility bus (AT-SPI) over a private GDBus connection of the calling thread.
// GTK's own bridge shares libatspi's one process-wide connection on the main thread, and
// libatspi is not thread-safe, so this speaks the D-Bus interfaces directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::platform::atspi {

inline constexpr std::uint32_t kRolePasswordText = 40;

// How the failure texts below end when the app in front cannot be asked: it is not on the
// bus at all, or it is a Chromium-based app (Electron's engine) on the bus without its page.
inline constexpr std::string_view kPublishesNothing =
    "exposes nothing to the accessibility bus (AT-SPI)";
inline constexpr std::string_view kPagePublishesNothing =
    "is a Chromium-based app whose page publishes nothing to the accessibility bus (AT-SPI)";

// What an app announced after a key that may move the focus was sent.
struct AppEvent {
    enum class Kind { FocusGained, FocusLost, TextInserted };
    Kind kind = Kind::FocusGained;
    std::string sender;  // the app's bus name
    std::string path;    // the element
    std::string text;    // what was inserted
};

// Whether that event shows the app took `key` (U'\t', or U'\n' for a line end), sent while
// `path` of app `sender` had the focus: another element of the app gained the focus, or
// that element inserted text holding the key. Letters typed just before the key (whose
// news may still be on the way) cause neither.
bool event_takes_key(const AppEvent& e, std::string_view sender, std::string_view path,
                     char32_t key);

// One private connection to the accessibility bus; used by the thread that opened it.
class A11yBus {
  public:
    // The error is the D-Bus error's message.
    static std::expected<A11yBus, std::string> open(std::chrono::milliseconds timeout);
    // The connection was lost (the accessibility bus ended or restarted): open a new one.
    bool closed() const;
    A11yBus(A11yBus&&) noexcept;
    A11yBus& operator=(A11yBus&&) noexcept;
    ~A11yBus();

    // Whether the element with the keyboard focus in the app of that process is a
    // password text; the failure text otherwise (no such app, nothing focused, D-Bus).
    std::expected<bool, std::string> focused_is_password(
        std::uint32_t pid, std::chrono::steady_clock::time_point deadline);

    // Before a key that may move the focus (see event_takes_key) is sent to the app of that
    // process: notes its focused element and starts watching the app's announcements.
    // True when that element is itself a password text.
    std::expected<bool, std::string> mark_before_key(
        std::uint32_t pid, char32_t key, std::chrono::steady_clock::time_point deadline);
    // After the key: waits until the app shows it took the key; the failure text when it
    // does not by the deadline.
    std::expected<void, std::string> await_key_taken(
        std::chrono::steady_clock::time_point deadline);

    // Around text whose characters had to be bound to spare keys: before it is sent,
    // starts watching the app's text insertions; after, waits until the insertions held
    // `needle` `times` times (the app has read those keys) or the deadline passes. False
    // when the app did not show it by then.
    std::expected<void, std::string> mark_text(std::uint32_t pid,
                                               std::chrono::steady_clock::time_point deadline);
    bool await_text(const std::string& needle, std::size_t times,
                    std::chrono::steady_clock::time_point deadline);
    // One bare GetState of the app's root (the bench's yardstick).
    std::expected<void, std::string> root_state(std::uint32_t pid,
                                                std::chrono::steady_clock::time_point deadline);

    struct Impl;

  private:
    explicit A11yBus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The session's accessibility switch: the IsEnabled property of org.a11y.Status, served by
// the accessibility bus launcher on the session bus (which keeps it in the desktop's
// settings). Qt, Chromium and Electron apps look at it when they start and publish to the
// accessibility bus only when it is on; GTK apps publish either way. The error is the
// D-Bus error's message (no session bus, no launcher).
std::expected<bool, std::string> a11y_enabled(std::chrono::milliseconds timeout);
std::expected<void, std::string> set_a11y_enabled(bool on, std::chrono::milliseconds timeout);

}  // namespace vantrel::platform::atspi
