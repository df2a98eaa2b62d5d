// A scripted computer-use back end that records which slots were called.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "computer/backend.hpp"

namespace vantrel::computer::testing {

// Stands in for the desktop behind the Backend slots: install() fills them with lambdas that log
// to calls and answer from the fields a test has set. The lambdas hold a bare this, so the object
// must stay alive and in place while its back end is installed. Answers are read at call time, so
// a test may change them after install(), but the result fields are read without mu and must not
// change during a call.
struct FakeBackend {
    std::mutex mu;
    std::vector<std::string> calls;  // slot names in call order; guarded by mu
    // Set to nullopt to have front_window report that no window is in front.
    std::optional<WindowInfo> front{WindowInfo{"notepad.exe", "Notepad", 7, 42, false}};
    Outcome<std::vector<AppGrant>> requested = std::vector<AppGrant>{};
    Outcome<ActionPlan> plan = ActionPlan{WindowInfo{"gedit", "Text Editor", 9, 43, false}, {}, {}};
    Done bring = {};
    Done operate = {};
    Done begin = {};
    // Starts as a refusal, so a test that needs an image must set one first.
    Outcome<Screenshot> shot = refuse(computer_error("no screen"));
    Outcome<AppList> apps = AppList{};
    std::map<std::string, std::map<std::string, AppGrant>> grants;  // guarded by mu
    std::vector<WindowInfo> brought;                                // guarded by mu
    StopHandler handler;                                            // guarded by mu
    int ended = 0;                                                  // guarded by mu

    void note(std::string what) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(what));
    }
    // Empties the log as it reads it, so a second call returns just what was noted since the
    // first.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return std::exchange(calls, {});
    }

    void install() {
        reset_backend();
        Backend b;
        b.take_screenshot = [this](const std::string&, const std::optional<std::string>& d,
                                   const std::filesystem::path&) {
            // Without a display id the entry reads "take_screenshot -".
            note("take_screenshot " + d.value_or("-"));
            return shot;
        };
        b.list_apps = [this] {
            note("list_apps");
            return apps;
        };
        b.front_window = [this]() -> Outcome<std::optional<WindowInfo>> {
            note("front_window");
            return front;
        };
        b.bring_app_to_front = [this](const WindowInfo& w) {
            // note() takes and releases mu itself, so it has to run before the lock below; the
            // mutex is not recursive.
            note("bring_app_to_front " + w.exe);
            std::lock_guard lock(mu);
            // Recorded even when bring holds a failure.
            brought.push_back(w);
            return bring;
        };
        b.open_app = [this](const std::string&, const std::string& name,
                            const rt::CancelToken&) -> Outcome<AppGrant> {
            note("open_app " + name);
            // The grant is only returned, not added to grants.
            return AppGrant{name, "gedit", AppKind::Other, GrantTier::Full};
        };
        b.validate_grant_request = [this](const std::string&, const std::vector<std::string>&) {
            note("validate_grant_request");
            return requested;
        };
        b.check_app_granted = [this](const std::string&, const std::string& name) -> Done {
            note("check_app_granted " + name);
            // Gives the same answer whatever grants holds.
            return {};
        };
        b.store_grants = [this](const std::string& id, const std::vector<AppGrant>& gs) {
            note("store_grants");
            std::lock_guard lock(mu);
            // Keyed by exe, so a later grant for the same program replaces the earlier one.
            for (const auto& g : gs) grants[id][g.exe] = g;
        };
        b.conversation_grants = [this](const std::string& id) {
            std::lock_guard lock(mu);
            std::vector<AppGrant> out;
            // The map is sorted by exe, so grants for "a" and "b" come back as "b", "a"; an
            // unknown id yields an empty list.
            for (auto it = grants[id].rbegin(); it != grants[id].rend(); ++it)
                out.push_back(it->second);  // reversed: the caller must sort
            return out;
        };
        b.app_kind = [](const std::string& exe) {
            return exe == "chrome.exe" ? AppKind::Browser
                   : exe == "xterm"    ? AppKind::TerminalIde
                                       : AppKind::Other;
        };
        b.own_exe_name = [] { return std::string("vantrel"); };
        b.begin_operating = [this](const std::string&, StopHandler h) {
            note("begin_operating");
            std::lock_guard lock(mu);
            // Kept so that a test can fire the stop itself; end_operating leaves it in place.
            handler = std::move(h);
            return begin;
        };
        b.execute_computer_action = [this](const std::string&, const ComputerAction&) {
            note("execute_computer_action");
            return plan;
        };
        b.computer_operate_step = [this](const std::string&, const ComputerAction&) {
            note("computer_operate_step");
            return operate;
        };
        // Logs the direction, "pause" or "resume", not the slot name.
        b.set_watch_paused = [this](const std::string&, bool p) { note(p ? "pause" : "resume"); };
        b.end_operating = [this](const std::string&) {
            std::lock_guard lock(mu);
            // Counted here and not logged, so taken() never shows it.
            ++ended;
        };
        install_backend(std::move(b));
    }
};

}  // namespace vantrel::computer::testing
