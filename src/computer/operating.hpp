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

// The session's accessibility switch is on while the computer tool group is on or a
// conversation operates, from the program's start (and from the moment the group is
// switched on) until it quits: apps publish their elements only when they start with the
// switch on, and users start their apps before they ask the agent to type into them.
// Changes are made on a thread of their own (the desktop may take a while to answer).
void follow_computer_group(bool on);
// At quit: puts the switch back (when this program turned it on) and keeps it so.
void restore_accessibility_at_quit();

}  // namespace vantrel::computer
