// Which conversation operates the computer, its input watcher and stop handler, the stop
// requests (the user's input, the shortcut, computer_stop) and the control listener.
#pragma once

#include <string>

#include "computer/backend.hpp"
#include "computer/types.hpp"

namespace vantrel::computer {

Done begin_operating(const std::string& session_id, StopHandler on_stop);
void end_operating(const std::string& session_id);
void request_computer_stop();
// The watcher's callback: the user used the mouse or keyboard.
void report_user_input();
void set_watch_paused(const std::string& session_id, bool paused);
void notify_operating_changed();
bool install_control_listener(ControlListener listener);

}  // namespace vantrel::computer
