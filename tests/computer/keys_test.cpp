/*
 * Checks the parsing of key combinations and modifier names and the rules for computer actions, by
 * running tables of inputs and comparing the results. Accepted combinations are compared with Key
 * values built by small helpers. Refusals are compared with the whole message, so a change of
 * wording in the parser has to be made here too. The action table shares one message builder with
 * the combination tests, because a Key action with bad keys is expected to fail with the parser's
 * own text.
 */
#include "computer/keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::computer {
namespace {

// The input is quoted exactly as given, not trimmed: three blanks come back as three blanks
// between the quotes.
std::string invalid(const std::string& input, const std::string& reason) {
    return "Invalid keys \"" + input + "\": " + reason +
           ". Use a form like \"ctrl+s\", \"enter\" or \"cmd+shift+t\".";
}
std::string reserved(const std::string& input) {
    return "\"" + input +
           "\" is reserved for the user (stop shortcut or system shortcut) and cannot be pressed "
           "by the agent.";
}

// A character key holds 255 in the field where the other two kinds hold their enum value.
Key ch(char32_t c) {
    return {Key::Kind::Character, 255, 0, c};
}
// n is the number of a function key, 5 for "F5", and stays 0 for other named keys.
Key named(NamedKey k, std::uint8_t n = 0) {
    return {Key::Kind::Named, static_cast<std::uint8_t>(k), n, 0};
}
// A modifier that is itself the key pressed: "shift+ctrl" holds Shift and presses Ctrl.
Key mod(Modifier m) {
    return {Key::Kind::Modifier, static_cast<std::uint8_t>(m), 0, 0};
}

TEST(KeyCombo, Accepted) {
    using M = Modifier;
    struct Case {
        std::string input;
        std::vector<Modifier> mods;
        Key key;
    };
    // A plus sign in the key's place is the key, so "ctrl++" is Ctrl and "+". Repeats collapse:
    // "cmd+win+a" holds Meta once, and "ctrl+ctrl" holds nothing because Ctrl is already the key.
    // Letter case folds for T but not for É. Adding Shift to Ctrl+Alt+Delete, or going past F12,
    // takes a combination out of the reserved set.
    const Case cases[] = {
        {"+", {}, ch(U'+')},
        {"++", {}, ch(U'+')},
        {"ctrl++", {M::Ctrl}, ch(U'+')},
        {"Ctrl+Shift+T", {M::Ctrl, M::Shift}, ch(U't')},
        {"shift+ctrl", {M::Shift}, mod(M::Ctrl)},
        {"ctrl+ctrl", {}, mod(M::Ctrl)},
        {"cmd+win+a", {M::Meta}, ch(U'a')},
        {"F5", {}, named(NamedKey::FunctionKey, 5)},
        {"f05", {}, named(NamedKey::FunctionKey, 5)},
        {"f24", {}, named(NamedKey::FunctionKey, 24)},
        {"f", {}, ch(U'f')},
        {"é", {}, ch(U'é')},
        {"É", {}, ch(U'É')},
        {"ctrl+alt+shift+delete", {M::Ctrl, M::Alt, M::Shift}, named(NamedKey::Delete)},
        {"ctrl+shift+escape", {M::Ctrl, M::Shift}, named(NamedKey::Escape)},
        {" \tctrl + s ", {M::Ctrl}, ch(U's')},
        {"Page_Down", {}, named(NamedKey::PageDown)},
        {"option+return", {M::Alt}, named(NamedKey::Enter)},
        {"ctrl+alt+f13", {M::Ctrl, M::Alt}, named(NamedKey::FunctionKey, 13)},
        {"ctrl+f1", {M::Ctrl}, named(NamedKey::FunctionKey, 1)},
        {"super+backspace", {M::Meta}, named(NamedKey::Backspace)},
    };
    for (const auto& c : cases) {
        auto got = parse_key_combo(c.input);
        // Stops here on a refusal, since the lines below read a value that would not exist.
        ASSERT_TRUE(got) << c.input << ": " << got.error().message;
        EXPECT_EQ(got->modifiers, c.mods) << c.input;
        EXPECT_EQ(got->key, c.key) << c.input;
    }
}

TEST(KeyCombo, Refused) {
    // The blank in "ctrl+ +" makes the last plus a separator with no key after it, unlike
    // "ctrl++". Function keys end at 24, and "f256" checks a number too large for the eight bits
    // that store it.
    const std::pair<std::string, std::string> cases[] = {
        {"   ", invalid("   ", "empty")},
        {"ctrl+", invalid("ctrl+", "empty key name")},
        {"ctrl+ +", invalid("ctrl+ +", "empty key name")},
        {"f0", invalid("f0", "unknown key \"f0\"")},
        {"f25", invalid("f25", "unknown key \"f25\"")},
        {"f256", invalid("f256", "unknown key \"f256\"")},
        {"ab", invalid("ab", "unknown key \"ab\"")},
        {"hyper+ a", invalid("hyper+ a", "\"hyper\" is not a modifier")},
        {"ctrl+\x7f", invalid("ctrl+\x7f", "unknown key \"\x7f\"")},
        // The stop shortcut and the system's own, in any order and with any accepted names.
        {"ctrl+alt+delete", reserved("ctrl+alt+delete")},
        {"alt+ctrl+del", reserved("alt+ctrl+del")},
        {"option+control+delete", reserved("option+control+delete")},
        {" ctrl+alt+escape", reserved(" ctrl+alt+escape")},
        {"meta+shift+esc", reserved("meta+shift+esc")},
        {"ctrl+alt+backspace", reserved("ctrl+alt+backspace")},
        {"ctrl+alt+f1", reserved("ctrl+alt+f1")},
        {"alt+ctrl+F12", reserved("alt+ctrl+F12")},
    };
    for (const auto& [input, message] : cases) {
        auto got = parse_key_combo(input);
        ASSERT_FALSE(got) << input;
        EXPECT_EQ(got.error().message, message);
        EXPECT_FALSE(got.error().code) << input;
    }
}

// Blanks around a name and its letter case are ignored; an unknown or empty name gives no
// modifier.
TEST(Modifiers, Names) {
    EXPECT_EQ(parse_modifier("  Ctrl "), Modifier::Ctrl);
    EXPECT_EQ(parse_modifier("Option"), Modifier::Alt);
    EXPECT_EQ(parse_modifier("SUPER"), Modifier::Meta);
    EXPECT_EQ(parse_modifier("fn"), std::nullopt);
    EXPECT_EQ(parse_modifier(""), std::nullopt);
}

TEST(ActionRules, Table) {
    using K = ComputerAction::Kind;
    // The kind stays at its default, which the table expects to be one whose clicks are checked.
    auto click = [](int n) {
        ComputerAction a;
        a.clicks = static_cast<std::uint8_t>(n);
        return a;
    };
    // All points are equal, so only their number can decide the result.
    auto drag = [](std::size_t n) {
        ComputerAction a;
        a.kind = K::Drag;
        a.path.assign(n, Point{1, 2});
        return a;
    };
    auto scroll = [](int dx, int dy) {
        ComputerAction a;
        a.kind = K::Scroll;
        a.dx = dx;
        a.dy = dy;
        return a;
    };
    auto type = [](std::string t) {
        ComputerAction a;
        a.kind = K::Type;
        a.text = std::move(t);
        return a;
    };
    auto key = [](std::string k, std::uint32_t repeat) {
        ComputerAction a;
        a.kind = K::Key;
        a.keys = std::move(k);
        a.repeat = repeat;
        return a;
    };
    std::string e2000;
    for (int i = 0; i < 2000; ++i) e2000 += "é";  // 2000 characters, 4000 bytes
    // An empty message means the action is accepted. Limits are tried on both sides: 500 points
    // pass and 501 fail. One scroll axis may be 0, but not both, and blanks count as text.
    const std::pair<ComputerAction, std::string> cases[] = {
        {click(0), "clicks must be 1, 2 or 3."},
        {click(4), "clicks must be 1, 2 or 3."},
        {click(3), ""},
        {drag(1), "path must have between 2 and 500 points."},
        {drag(501), "path must have between 2 and 500 points."},
        {drag(2), ""},
        {drag(500), ""},
        {scroll(0, 0), "dx or dy must not be 0."},
        {scroll(51, 0), "dx and dy must be between -50 and 50."},
        {scroll(0, -51), "dx and dy must be between -50 and 50."},
        {scroll(-50, 0), ""},
        {type(""), "text is empty."},
        {type("   "), ""},
        {type(e2000), ""},
        {type(e2000 + "x"), "text is longer than 2000 characters."},
        {key("ctrl+s", 0), "repeat must be between 1 and 100."},
        {key("ctrl+s", 101), "repeat must be between 1 and 100."},
        {key("ctrl+", 0), invalid("ctrl+", "empty key name")},  // repeat not looked at
        {key("enter", 100), ""},
    };
    for (const auto& [action, message] : cases) {
        auto got = validate_computer_action(action);
        EXPECT_EQ(got ? std::string() : got.error().message, message);
    }
}

}  // namespace
}  // namespace vantrel::computer
