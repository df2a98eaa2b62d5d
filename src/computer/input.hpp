// Input sequences: a planned action as single steps (moves, buttons, wheel notches, keys,
// text pieces), each sent to the worker and awaited, with the takeover check between them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "computer/keys.hpp"
#include "computer/types.hpp"

namespace vantrel::computer {

struct MoveStep {
    double x = 0, y = 0;
    bool operator==(const MoveStep&) const = default;
};
struct ButtonStep {
    bool down = true;
    MouseButton button = MouseButton::Left;
    std::uint8_t count = 1;
    bool operator==(const ButtonStep&) const = default;
};
struct WheelStep {
    std::int32_t dx = 0, dy = 0;
    bool operator==(const WheelStep&) const = default;
};
struct KeyStep {
    Key key;
    bool down = true;
    bool operator==(const KeyStep&) const = default;
};
struct TextStep {
    std::string text;
    bool operator==(const TextStep&) const = default;
};
using InputStep = std::variant<MoveStep, ButtonStep, WheelStep, KeyStep, TextStep>;

// A modifier as the key that presses it.
Key modifier_key(Modifier m);

// The chunks a text is typed in: a tab, LF or CR (LF) ends one, else 20 characters.
std::vector<std::string> split_text_chunks(const std::string& text);
// The key that may move the focus at the end of a chunk (U'\t', or U'\n' for any line
// end), with the length of the text before it; none after a plain cut.
std::optional<std::pair<char32_t, std::size_t>> chunk_focus_key(const std::string& chunk);
// The path with steps of at most 20 pixels.
std::vector<Point> densify_path(const std::vector<Point>& path);

// What a sequence needs; the real forms by default, scripted in tests.
struct InputPorts {
    std::function<Done(const InputStep&)> send;
    std::function<Outcome<std::optional<WindowInfo>>()> front;
    std::function<Done()> password_check;
    std::function<bool()> interrupted;
    std::function<void()> pause;
    // Around a key that may move the focus (U'\t', or U'\n' for a line end) when more
    // input follows it in the step: before it goes out, and after it, to wait until the app
    // has acted on it, so that the next check sees where the focus went. Each refuses on doubt.
    std::function<Done(char32_t key)> before_focus_key;
    std::function<Done(char32_t key)> after_focus_key;
};
InputPorts desktop_input_ports();

Done perform_input_sequence(const ComputerAction& action, const ActionPlan& plan,
                            const InputPorts& ports);
Done perform_input_sequence(const ComputerAction& action, const ActionPlan& plan);

// One step on the worker (XTest), with the own-input count for the watcher.
Done send_input_step(const InputStep& step);

// The operate step: the operating conversation plans and performs the action.
Done computer_operate_step(const std::string& session_id, const ComputerAction& action);

}  // namespace vantrel::computer
