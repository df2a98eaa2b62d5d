// Input sequences: a planned action as single steps (moves, buttons, wheel notches, keys,
// text pieces), each sent to the worker and awaited, with the takeover check between them.
#pragma once

#include <cstdint>
#include <functional>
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
// The path with steps of at most 20 pixels.
std::vector<Point> densify_path(const std::vector<Point>& path);

// What a sequence needs; the real forms by default, scripted in tests.
struct InputPorts {
    std::function<Done(const InputStep&)> send;
    std::function<Outcome<std::optional<WindowInfo>>()> front;
    std::function<Done()> password_check;
    std::function<bool()> interrupted;
    std::function<void()> pause;
    // Before the focus check between two chunks of text: time for the app to act on the
    // tab or line end that ended the last chunk, which may move the focus. Empty: none.
    std::function<void()> settle;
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
