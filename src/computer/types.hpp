// The records computer use passes between its tool layer and its screen/input back end.
// Both sides include this header only; it stays light (no JSON, no X11).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::computer {

// The kinds of refusal the model is meant to tell apart, in their declared order.
enum class ComputerErrorCode : std::uint8_t {
    AppNotGranted,
    TierReadOnly,
    TierClickOnly,
    UserInterrupted,
    PasswordField,
    OsPermissionMissing,
    Unsupported,
    ScreenshotRequired,
};

// "APP_NOT_GRANTED", "TIER_READ_ONLY", ...
std::string_view code_name(ComputerErrorCode code);

// Every refusal or failure of the back end: a sentence for the model and, for the kinds
// above, a code.
struct ComputerError {
    std::string message;
    std::optional<ComputerErrorCode> code;

    // "CODE: message" with a code, the message alone without.
    std::string text() const;

    bool operator==(const ComputerError&) const = default;
};

inline ComputerError computer_error(std::string message) {
    return {std::move(message), std::nullopt};
}
inline ComputerError computer_error(ComputerErrorCode code, std::string message) {
    return {std::move(message), code};
}

template <typename T>
using Outcome = std::expected<T, ComputerError>;
using Done = std::expected<void, ComputerError>;

inline std::unexpected<ComputerError> refuse(ComputerError e) {
    return std::unexpected<ComputerError>(std::move(e));
}

enum class MouseButton : std::uint8_t { Left, Right, Middle };

// Codes are fixed: ctrl 0, shift 1, alt 2, meta 3 (meta is Super here).
enum class Modifier : std::uint8_t { Ctrl = 0, Shift = 1, Alt = 2, Meta = 3 };

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// One input action of the computer tools. Coordinates are pixels of the conversation's
// latest screenshot. Only the fields of `kind` are meaningful.
struct ComputerAction {
    enum class Kind : std::uint8_t { Click, Move, Drag, Scroll, Type, Key };
    Kind kind = Kind::Click;
    double x = 0;  // click, move, scroll
    double y = 0;
    MouseButton button = MouseButton::Left;  // click, drag
    std::uint8_t clicks = 1;                 // click
    std::vector<Modifier> modifiers;         // click: no repeats, in the order first given
    std::vector<Point> path;                 // drag
    std::int32_t dx = 0;                     // scroll: wheel steps, > 0 scrolls right
    std::int32_t dy = 0;                     // scroll: > 0 scrolls down
    std::string text;                        // type: as given, not trimmed
    std::string keys;                        // key: trimmed
    std::uint32_t repeat = 1;                // key
};

// "click", "move", "drag", "scroll", "type", "key".
std::string_view kind_name(ComputerAction::Kind kind);

// The texts are the forms shown to the model: "browser", "terminal_ide", "other".
enum class AppKind : std::uint8_t { Browser = 0, TerminalIde = 1, Other = 2 };
// Ordered from least to most: "read", "click", "full".
enum class GrantTier : std::uint8_t { Read = 0, Click = 1, Full = 2 };

std::string_view app_kind_name(AppKind kind);
std::string_view tier_name(GrantTier tier);
// Browser read, terminal_ide click, other full.
GrantTier default_tier(AppKind kind);

// One app the user let a conversation control.
struct AppGrant {
    std::string name;  // display name as resolved at the request
    std::string exe;   // lower-case executable file name: the app's identity and map key
    AppKind kind = AppKind::Other;
    GrantTier tier = GrantTier::Full;
    // What opening the app may start, when it is not running: the absolute path that is
    // started with its arguments and working folder, and the file whose windows it opens
    // (with every link resolved). None when the app was granted as a running window: then it
    // is only ever brought to the front.
    std::optional<std::string> launch;
    std::optional<std::string> program;
    std::vector<std::string> arguments;
    std::optional<std::string> directory;
    // The exe the app's name resolves to, when its windows turned out to belong to another
    // program that its launch started (a script or a snap's launcher that starts it): the
    // grant then follows that program, whose exe, kind and tier it takes.
    std::optional<std::string> launcher;
    bool operator==(const AppGrant&) const = default;
};

// One top-level window. `hwnd` is the X11 window id here.
struct WindowInfo {
    std::string exe;  // lower-case executable file name, "pid-<n>" when unreadable
    std::string name;
    std::uint64_t hwnd = 0;
    std::uint32_t pid = 0;
    bool elevated = false;  // input to it is blocked by the system
    bool operator==(const WindowInfo&) const = default;
};

// One display, physical pixels of the virtual screen.
struct DisplayInfo {
    std::string name;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 1;
    std::int32_t height = 1;
    double scale = 1.0;
    bool primary = false;
    bool operator==(const DisplayInfo&) const = default;
};

// What a screenshot gives its caller.
struct Screenshot {
    std::filesystem::path path;  // the saved PNG file
    std::string display_name;
    std::vector<DisplayInfo> displays;  // every display, in enumeration order
    std::uint32_t width = 0;            // size of the saved image
    std::uint32_t height = 0;
};

// One listed app window.
struct ListedApp {
    std::string exe;
    std::string name;
    std::uint64_t hwnd = 0;
    std::uint32_t pid = 0;
    bool elevated = false;
    std::string title;
    AppKind kind = AppKind::Other;
    GrantTier tier = GrantTier::Full;
};

struct AppList {
    std::vector<ListedApp> apps;
    std::optional<WindowInfo> frontmost;  // none, or not the program's own window
};

// A checked input action, mapped to the screen.
struct ActionPlan {
    WindowInfo front;                  // the window in front when planned
    std::vector<Point> points;         // whole physical pixels, in the action's order
    GrantTier tier = GrantTier::Full;  // the lowest tier among the windows involved
};

// What the desktop lets computer use do; all false when not supported.
struct AccessStatus {
    bool supported = false;         // an X11 session with XTEST, XInput 2.2 and RandR 1.5
    bool screen_recording = false;  // capture works
    bool accessibility = false;     // the AT-SPI bus answers
    bool input_monitoring = false;  // raw XInput events can be selected
};

}  // namespace vantrel::computer
