// Key combinations of computer_key and the argument rules of the input actions. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "computer/types.hpp"

namespace vantrel::computer {

// Codes of the named keys; FunctionKey carries its number 1 to 24 in Key::number.
enum class NamedKey : std::uint8_t {
    Enter = 0,
    Tab = 1,
    Escape = 2,
    Backspace = 3,
    Delete = 4,
    Insert = 5,
    Home = 6,
    End = 7,
    PageUp = 8,
    PageDown = 9,
    Up = 10,
    Down = 11,
    Left = 12,
    Right = 13,
    Space = 14,
    CapsLock = 15,
    PrintScreen = 16,
    Menu = 17,
    FunctionKey = 18,
};

struct Key {
    enum class Kind : std::uint8_t { Modifier, Named, Character };
    Kind kind = Kind::Character;
    std::uint8_t code = 255;  // Modifier or NamedKey code; 255 for a character
    std::uint8_t number = 0;  // the function key's number
    char32_t character = 0;   // ASCII capitals already small
    bool operator==(const Key&) const = default;
};

struct KeyCombo {
    std::vector<Modifier> modifiers;  // no repeats, first occurrence wins
    Key key;
    bool operator==(const KeyCombo&) const = default;
};

// "ctrl"/"control", "shift", "alt"/"opt"/"option", "meta"/"cmd"/"command"/"win"/"windows"/
// "super", trimmed and ASCII case-insensitive; none for anything else.
std::optional<Modifier> parse_modifier(std::string_view text);

// Reads "ctrl+s", "enter", "cmd+shift+t", "+", "ctrl++". Refuses the stop shortcut and the
// system's own secure and session shortcuts. Errors carry no code.
Outcome<KeyCombo> parse_key_combo(std::string_view input);

// The argument rules of each kind of action; errors carry no code.
Done validate_computer_action(const ComputerAction& action);

}  // namespace vantrel::computer
