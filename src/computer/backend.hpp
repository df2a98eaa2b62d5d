// The screen, window, app, grant and input operations behind the computer tools, as slots
// that the desktop back end fills at start. Until it does, every operation answers
// kNotAvailable, so the model can tell the user; stop, end and forget do nothing and the
// access status is all false.
//
// Every slot may block (they run on blocking threads, never on a run's own thread) and
// must not throw; a thrown exception is reported to the model as an unexpected stop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer/types.hpp"
#include "rt/cancel.hpp"

namespace vantrel::computer {

inline constexpr const char* kNotAvailable = "Computer use is not available in this build.";

// Called once per operating period: false when the user used the mouse or keyboard, true
// when a stop was requested (shortcut or computer_stop).
using StopHandler = std::shared_ptr<const std::function<void(bool by_shortcut)>>;
// Told the operating conversation whenever it changes (none when nobody operates).
using ControlListener = std::function<void(const std::optional<std::string>& session_id)>;

struct Backend {
    // -- screen and apps
    // Saves a PNG of the display (the primary one when none) in `folder` (created when
    // needed) and records it as the conversation's last screenshot.
    std::function<Outcome<Screenshot>(const std::string& session_id,
                                      const std::optional<std::string>& display,
                                      const std::filesystem::path& folder)>
        take_screenshot;
    std::function<Outcome<AppList>()> list_apps;
    // The window in front; none when there is none.
    std::function<Outcome<std::optional<WindowInfo>>()> front_window;
    // Puts the app of that window back in front.
    std::function<Done(const WindowInfo& window)> bring_app_to_front;
    // Opens the granted app or brings it to the front; forgets the last screenshot. Waiting
    // for a started app's window ends when `cancel` (the run's Stop) fires.
    std::function<Outcome<AppGrant>(const std::string& session_id, const std::string& name,
                                    const rt::CancelToken& cancel)>
        open_app;

    // -- grants
    // Resolves the names (repeats dropped); refuses the program itself, on-screen keyboards
    // and unknown apps. Returns the grants to ask for, with their default tiers.
    std::function<Outcome<std::vector<AppGrant>>(const std::string& session_id,
                                                 const std::vector<std::string>& names)>
        validate_grant_request;
    // APP_NOT_GRANTED unless the named app has a grant in the conversation.
    std::function<Done(const std::string& session_id, const std::string& name)> check_app_granted;
    // Inserts the grants into the conversation's record (creating it), replacing earlier
    // grants of the same exe, all under one holding of the state lock.
    std::function<void(const std::string& session_id, const std::vector<AppGrant>& grants)>
        store_grants;
    // A copy of the conversation's grants, in no particular order; empty without a record.
    std::function<std::vector<AppGrant>(const std::string& session_id)> conversation_grants;
    // The kind of an app by its lower-case executable name.
    std::function<AppKind(const std::string& exe)> app_kind;
    // The program's own executable file name, lower case; empty when unknown.
    std::function<std::string()> own_exe_name;

    // -- operating and input
    // Makes the conversation the operating one (starting the input watcher) and stores the
    // stop handler; refuses while another conversation operates.
    std::function<Done(const std::string& session_id, StopHandler on_stop)> begin_operating;
    // Checks and plans the action against the last screenshot and grants; sends no input.
    std::function<Outcome<ActionPlan>(const std::string& session_id, const ComputerAction& action)>
        execute_computer_action;
    // Plans again and performs the action as input.
    std::function<Done(const std::string& session_id, const ComputerAction& action)>
        computer_operate_step;
    // Pauses takeover detection while the operating conversation's user answers an approval.
    std::function<void(const std::string& session_id, bool paused)> set_watch_paused;
    // The end of a run that used the computer tools, or a deleted conversation.
    std::function<void(const std::string& session_id)> end_operating;
    // Drops the conversation's last screenshot and grants (a deleted conversation).
    std::function<void(const std::string& session_id)> forget_conversation;
    // The stop shortcut or the computer_stop command.
    std::function<void()> request_computer_stop;
    // Registers the overlay's listener, replacing an earlier one; false when not supported.
    std::function<bool(ControlListener listener)> install_control_listener;

    // -- status
    std::function<AccessStatus()> access_status;

    // -- the program
    // The computer tool group is on (at start, and whenever the settings are saved): apps
    // that start from now on must be reachable over the accessibility bus.
    std::function<void(bool on)> follow_tool_group;
    // The program quits: what computer use changed on the desktop is put back.
    std::function<void()> quit;
};

// The defaults described above.
Backend default_backend();

// The slots in force; every member is set. Safe from any thread.
std::shared_ptr<const Backend> backend();

// Replaces the slots that are set in `slots`; the others keep their current value.
void install_backend(Backend slots);

// Back to the defaults (tests).
void reset_backend();

}  // namespace vantrel::computer
