/*
 * Reads key combinations such as "ctrl+shift+t" and checks the limits of an action.
 * parse_key_combo splits the text at its plus signs, has read_key resolve the last part and
 * parse_modifier the ones before it, and refuses combinations reserved for the user.
 * validate_computer_action tests the fields that matter for the action's kind and runs key text
 * through the same parser, so both give the same refusals. No state is kept between calls.
 */
#include "computer/keys.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {
namespace {

constexpr std::size_t kMinPathPoints = 2;
constexpr std::size_t kMaxPathPoints = 500;
constexpr std::int32_t kMaxWheelSteps = 50;
// Compared with the result of char_count, so it limits characters and not bytes.
constexpr std::size_t kMaxTypedChars = 2000;
constexpr std::uint32_t kMaxRepeat = 100;

struct NamedKeyName {
    std::string_view name;
    NamedKey key;
};

// Names must be in lower case, since read_key compares them with lowered input. Several names may
// lead to one key. If the array were longer than its list, the remaining names would be empty, and
// read_key skips those.
constexpr std::array<NamedKeyName, 34> kNamedKeys{{
    {"enter", NamedKey::Enter},
    {"return", NamedKey::Enter},
    {"tab", NamedKey::Tab},
    {"esc", NamedKey::Escape},
    {"escape", NamedKey::Escape},
    {"backspace", NamedKey::Backspace},
    {"del", NamedKey::Delete},
    {"delete", NamedKey::Delete},
    {"ins", NamedKey::Insert},
    {"insert", NamedKey::Insert},
    {"home", NamedKey::Home},
    {"end", NamedKey::End},
    {"pgup", NamedKey::PageUp},
    {"pageup", NamedKey::PageUp},
    {"page_up", NamedKey::PageUp},
    {"pgdn", NamedKey::PageDown},
    {"pagedown", NamedKey::PageDown},
    {"page_down", NamedKey::PageDown},
    {"up", NamedKey::Up},
    {"arrowup", NamedKey::Up},
    {"down", NamedKey::Down},
    {"arrowdown", NamedKey::Down},
    {"left", NamedKey::Left},
    {"arrowleft", NamedKey::Left},
    {"right", NamedKey::Right},
    {"arrowright", NamedKey::Right},
    {"space", NamedKey::Space},
    {"capslock", NamedKey::CapsLock},
    {"prtsc", NamedKey::PrintScreen},
    {"print", NamedKey::PrintScreen},
    {"printscreen", NamedKey::PrintScreen},
    {"menu", NamedKey::Menu},
    {"apps", NamedKey::Menu},
    {"contextmenu", NamedKey::Menu},
}};

// Quotes the input as it was given, before trimming, so the caller can recognise it.
ComputerError invalid_keys(std::string_view input, std::string_view reason) {
    std::string m = "Invalid keys \"";
    m.append(input).append("\": ").append(reason);
    m += ". Use a form like \"ctrl+s\", \"enter\" or \"cmd+shift+t\".";
    return computer_error(std::move(m));
}

Key modifier_of(Modifier m) {
    return {Key::Kind::Modifier, static_cast<std::uint8_t>(m), 0, 0};
}

// `number` matters for FunctionKey; the other named keys leave it at 0.
Key named_key(NamedKey k, std::uint8_t number = 0) {
    return {Key::Kind::Named, static_cast<std::uint8_t>(k), number, 0};
}

// "f" and 1 to 24 in decimal (leading zeros allowed, at most 255 in value).
std::optional<std::uint8_t> function_key_number(std::string_view lower) {
    // A lone "f" is too short and falls through to read_key's single character case.
    if (lower.size() < 2 || lower[0] != 'f') return std::nullopt;
    unsigned value = 0;
    for (char c : lower.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stopping here keeps a long row of digits from overflowing `value`. "f012" gives 12;
        // "f300" ends at its last digit.
        if (value > 255) return std::nullopt;
    }
    if (value < 1 || value > 24) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Words are tried before single characters: modifier, named key, function key, then exactly one
// code point. So "f5" is a function key and "f" a letter. None means that the part is no known
// key.
std::optional<Key> read_key(std::string_view part) {
    if (auto m = parse_modifier(part)) return modifier_of(*m);
    const std::string lower = util::ascii_lower(part);
    for (const auto& n : kNamedKeys)
        if (!n.name.empty() && n.name == lower) return named_key(n.key);
    if (auto f = function_key_number(lower)) return named_key(NamedKey::FunctionKey, *f);
    if (!util::utf8_valid(part) || util::utf8_count(part) != 1) return std::nullopt;
    std::size_t i = 0;
    char32_t cp = util::utf8_next(part, i);
    // Control characters are no keys here; Tab, Enter and the like must be given by name.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    // "ctrl+S" and "ctrl+s" are the same combination: a capital does not imply Shift, which must
    // be named. Letters outside ASCII keep their case.
    if (cp >= U'A' && cp <= U'Z') cp = cp - U'A' + U'a';
    return Key{Key::Kind::Character, 255, 0, cp};
}

// Compares as sets, whatever the order. Equal sizes are enough for that because parse_key_combo
// keeps no modifier twice.
bool has_exactly(const std::vector<Modifier>& list, std::initializer_list<Modifier> wanted) {
    if (list.size() != wanted.size()) return false;
    return std::ranges::all_of(
        wanted, [&](Modifier m) { return std::ranges::find(list, m) != list.end(); });
}

// The stop shortcut, the secure attention keys and the X session's own: zapping the server
// and switching to a console.
bool reserved(const KeyCombo& combo) {
    if (combo.key.kind != Key::Kind::Named) return false;
    // `code` is a NamedKey just for this kind, so the kind must be tested before the cast.
    const auto key = static_cast<NamedKey>(combo.key.code);
    const auto& mods = combo.modifiers;
    const bool ctrl_alt = has_exactly(mods, {Modifier::Ctrl, Modifier::Alt});
    switch (key) {
        case NamedKey::Escape:
            return ctrl_alt || has_exactly(mods, {Modifier::Meta, Modifier::Shift});
        case NamedKey::Delete:
        case NamedKey::Backspace:
            return ctrl_alt;
        case NamedKey::FunctionKey:
            return ctrl_alt && combo.key.number >= 1 && combo.key.number <= 12;
        default:
            return false;
    }
}

std::size_t char_count(std::string_view s) {
    // Broken UTF-8 is repaired first, so that the count runs on valid text.
    return util::utf8_valid(s) ? util::utf8_count(s) : util::utf8_count(util::utf8_lossy(s));
}

}  // namespace

// Trims and lowers the text itself, so " Ctrl " is accepted. read_key uses it too, which lets a
// modifier stand alone as the key.
std::optional<Modifier> parse_modifier(std::string_view text) {
    const std::string t = util::ascii_lower(util::trim(text));
    if (t == "ctrl" || t == "control") return Modifier::Ctrl;
    if (t == "shift") return Modifier::Shift;
    if (t == "alt" || t == "opt" || t == "option") return Modifier::Alt;
    if (t == "meta" || t == "cmd" || t == "command" || t == "win" || t == "windows" || t == "super")
        return Modifier::Meta;
    return std::nullopt;
}

Outcome<KeyCombo> parse_key_combo(std::string_view input) {
    const std::string_view trimmed = util::trim(input);
    if (trimmed.empty()) return refuse(invalid_keys(input, "empty"));

    // A plus sign is both separator and possible key. A trailing "++" is read as separator and
    // plus key: "ctrl++" leaves "ctrl" in `rest`, and "+" alone leaves nothing.
    bool plus_key = false;
    std::string_view rest = trimmed;
    if (trimmed == "+") {
        plus_key = true;
        rest = {};
    } else if (trimmed.ends_with("++")) {
        plus_key = true;
        rest = trimmed.substr(0, trimmed.size() - 2);
    }

    std::vector<std::string_view> parts;
    // Splitting an empty `rest` would give one empty part, and the plus key alone would be refused
    // as an empty key name.
    if (!(plus_key && rest.empty())) {
        std::size_t start = 0;
        while (true) {
            const std::size_t at = rest.find('+', start);
            // "ctrl + s" gives "ctrl" and "s". The piece after the last plus sign is added even
            // when empty, so "ctrl+" is caught by the check below.
            parts.push_back(util::trim(rest.substr(
                start, at == std::string_view::npos ? std::string_view::npos : at - start)));
            if (at == std::string_view::npos) break;
            start = at + 1;
        }
    }
    if (std::ranges::any_of(parts, [](std::string_view p) { return p.empty(); }))
        return refuse(invalid_keys(input, "empty key name"));

    KeyCombo combo;
    std::span<const std::string_view> modifier_parts(parts);
    if (plus_key) {
        combo.key = Key{Key::Kind::Character, 255, 0, U'+'};
    } else {
        const std::string_view key_part = parts.back();
        // Without the plus key, the last part is the key and the ones before it are modifiers;
        // with it, all parts are modifiers.
        modifier_parts = modifier_parts.first(parts.size() - 1);
        auto key = read_key(key_part);
        if (!key)
            return refuse(invalid_keys(input, "unknown key \"" + std::string(key_part) + "\""));
        combo.key = *key;
    }
    for (std::string_view part : modifier_parts) {
        auto m = parse_modifier(part);
        if (!m)
            return refuse(invalid_keys(input, "\"" + std::string(part) + "\" is not a modifier"));
        // Aliases of one modifier count once: "ctrl+control+s" holds a single Ctrl. The order of
        // first mention stays and is the order of pressing.
        if (std::ranges::find(combo.modifiers, *m) == combo.modifiers.end())
            combo.modifiers.push_back(*m);
    }
    // In "shift+ctrl+shift" the key is Shift and Ctrl remains as modifier; otherwise Shift would
    // be pressed twice.
    if (combo.key.kind == Key::Kind::Modifier)
        std::erase(combo.modifiers, static_cast<Modifier>(combo.key.code));
    // Comes last because it needs resolved names and a list without duplicates: "control+opt+del"
    // is refused just like "ctrl+alt+delete".
    if (reserved(combo))
        return refuse(computer_error(
            "\"" + std::string(input) +
            "\" is reserved for the user (stop shortcut or system shortcut) and cannot be "
            "pressed by the agent."));
    return combo;
}

// Looks at the action's own fields and not at the screen, so points are not checked against it
// here.
Done validate_computer_action(const ComputerAction& a) {
    using K = ComputerAction::Kind;
    switch (a.kind) {
        case K::Click:
            if (a.clicks < 1 || a.clicks > 3)
                return refuse(computer_error("clicks must be 1, 2 or 3."));
            return {};
        case K::Move:
            return {};
        case K::Drag:
            // Both limits are allowed values: 2 and 500 points pass.
            if (a.path.size() < kMinPathPoints || a.path.size() > kMaxPathPoints)
                return refuse(computer_error("path must have between " +
                                             std::to_string(kMinPathPoints) + " and " +
                                             std::to_string(kMaxPathPoints) + " points."));
            return {};
        case K::Scroll:
            // One axis may be 0, but with both at 0 there would be no wheel step to send.
            if (a.dx == 0 && a.dy == 0) return refuse(computer_error("dx or dy must not be 0."));
            if (std::abs(a.dx) > kMaxWheelSteps || std::abs(a.dy) > kMaxWheelSteps)
                return refuse(computer_error("dx and dy must be between -50 and 50."));
            return {};
        case K::Type: {
            const std::size_t n = char_count(a.text);
            if (n == 0) return refuse(computer_error("text is empty."));
            if (n > kMaxTypedChars)
                return refuse(computer_error("text is longer than " +
                                             std::to_string(kMaxTypedChars) + " characters."));
            return {};
        }
        case K::Key: {
            // Just the refusal matters here; the parsed combination is dropped, and
            // perform_input_sequence parses the text again.
            auto combo = parse_key_combo(a.keys);
            if (!combo) return refuse(std::move(combo).error());
            if (a.repeat < 1 || a.repeat > kMaxRepeat)
                return refuse(computer_error("repeat must be between 1 and 100."));
            return {};
        }
    }
    return {};
}

}  // namespace vantrel::computer
