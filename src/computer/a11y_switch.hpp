// The session's accessibility switch while computer use may need it (the computer tool
// group is on, or a conversation operates). Qt, Chromium, Electron, Firefox and Java apps
// publish their elements to the accessibility bus only when the switch (org.a11y.Status
// IsEnabled) was on as they started, and the password check refuses to type into an app
// whose elements it cannot see. So the switch is turned on when such a period begins and
// put back when it ends (at the latest when the program quits), but only when this program
// turned it on: the user's own setting is left as it is. The desktop keeps the switch in
// its settings, so a marker file records that the program has yet to put it back; a later
// run of the program puts back what an earlier one left on when it did not end in order.
//
// ScreenReaderEnabled is not touched: the toolkits above publish on IsEnabled alone, and
// turning it on makes some desktops start their screen reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace vantrel::computer {

struct A11ySwitchPorts {
    std::function<std::optional<bool>()> read;  // none: nobody to ask (no session bus)
    std::function<bool(bool on)> write;         // false: the change was refused
    std::filesystem::path marker;               // holds the pid of the program that turned it on
    std::uint32_t own_pid = 0;
    std::function<bool(std::uint32_t pid)> alive;
};

// The session's org.a11y.Status and the marker in the program's config folder.
A11ySwitchPorts desktop_a11y_switch_ports();

class A11ySwitch {
  public:
    explicit A11ySwitch(A11ySwitchPorts ports);
    // Brings the switch in line with `wanted` (asked under the switch's own lock, so that
    // the last of several concurrent calls sees the final state): on while wanted, put back
    // once not. The first wish of a period reads the switch once; the period ends when
    // `wanted` is false.
    void sync(const std::function<bool()>& wanted);

  private:
    enum class Held { Idle, Ours, Theirs };
    A11ySwitchPorts ports_;
    std::mutex mu_;
    Held held_ = Held::Idle;  // guarded by mu_
};

// The program's switch over the desktop ports.
A11ySwitch& a11y_switch();

}  // namespace vantrel::computer
