// Synthetic input through XTest on one connection, the window under a point, and the raw
// XInput 2.2 watch of the devices. Keys are keysyms; each injection step ends with one
// XSync so a refusal is seen before the next step.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/x11.hpp"

namespace vantrel::platform::x11 {

// "The X server refused the injected input: {error}." or a text of the step itself.
using InjectResult = std::expected<void, std::string>;

// What an injection step will press, so the watcher can tell it from the user's presses.
struct PressCounter {
    std::function<void(int presses)> announce;  // called before the presses are sent
};

InjectResult fake_move(Connection& c, std::int32_t x, std::int32_t y);
// Buttons 1 left, 2 middle, 3 right; wheel notches are buttons 4-7.
InjectResult fake_button(Connection& c, unsigned button, bool down, const PressCounter& count);
// One notch each: dy > 0 is 5, dy < 0 is 4, dx > 0 is 7, dx < 0 is 6. Vertical first.
InjectResult fake_wheel(Connection& c, int dx, int dy, const PressCounter& count);
// The key of the keysym at its level in the current group. A press also presses the
// level's modifiers that are not already down, and lets them go again. A keysym with no
// key fails with none (the caller words it).
std::optional<InjectResult> fake_keysym(Connection& c, std::uint32_t keysym, bool down,
                                        const PressCounter& count);
// Characters of a text step bound to free keycodes, and those keycodes.
struct BoundKeys {
    std::u32string chars;
    std::vector<std::uint8_t> codes;
};

// Types the text: tab is Tab, LF and CR LF are Return; a character missing from the map
// is bound to a free keycode for the step and the map restored after. With `kept`, the
// bindings of a sent text stay and go into it: the caller restores them with
// restore_bound_keys once the app has read those keys (an app looks the map up when it
// reads a key, so a map restored too early loses the character).
InjectResult fake_text(Connection& c, std::u32string_view text, const PressCounter& count,
                       BoundKeys* kept = nullptr);
void restore_bound_keys(Connection& c, const BoundKeys& bound);

// The keysym of a Unicode character (Latin-1 direct, others 0x01000000 + code point).
std::uint32_t char_keysym(char32_t ch);

// The top-level client under the root point: the topmost viewable child of the root that
// contains it, then its WM_STATE client (or the frame itself when override-redirect).
std::optional<std::uint64_t> window_at_point(Connection& c, std::int32_t x, std::int32_t y);

// The pointer on the root.
std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position(Connection& c);

// -- the raw watch

enum class RawKind : std::uint8_t { Motion, Button, Wheel, Key };
struct RawEvent {
    RawKind kind = RawKind::Motion;
    bool from_xtest = false;  // sent through a "... XTEST ..." device
};

// Selects raw motion, button and key presses and hierarchy changes on the root; the error
// is "XInput 2.2 raw events are not available: {}.".
std::expected<void, std::string> select_raw_events(Connection& c);
// The file descriptor to poll for the connection.
int connection_fd(Connection& c);
// Reads every queued event; raw presses and motions are handed to `on_event`.
void drain_raw_events(Connection& c, const std::function<void(const RawEvent&)>& on_event);

}  // namespace vantrel::platform::x11
