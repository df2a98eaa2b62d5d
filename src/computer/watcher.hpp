// The input watcher: while a conversation operates, "computer-hooks" reads XInput 2.2 raw
// motion, button, wheel and key presses of every device on its own connection (they
// arrive even under another client's grab) and reads the pointer every 200 ms (a warp by
// another client makes no raw event); "computer-report" calls back once per batch of the
// user's input. Presses from the XTEST devices are the agent's while announced ones are
// left (WatchState); a pointer is the user's over 8 px from the agent's reference and
// target.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::computer {

struct WatchState;

// The stop action of a running watcher: ends both threads before it returns.
using WatcherStop = std::function<void()>;

// Starts the watcher (at most one in the process); waits at most 5 s for it.
std::expected<WatcherStop, std::string> start_input_watcher(std::shared_ptr<WatchState> watch,
                                                            std::function<void()> on_user_input);

}  // namespace vantrel::computer
