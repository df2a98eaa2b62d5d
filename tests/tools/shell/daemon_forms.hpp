// The forms in which a shell command leaves a daemon running once it has ended: setsid (also
// in a shell that ends at once, and -f), nohup, and a program that daemonises itself with a
// double fork (start-stop-daemon, which every Debian has).
#pragma once

#include <string>
#include <vector>

#include "tools/shell/proc_check.hpp"

namespace vantrel::testing {

struct DaemonForm {
    std::string command;  // what the agent runs
    std::string left;     // the command line of what runs on once the command has ended
    // The command line the shell itself takes on while it ends, where it runs its last command
    // in its own place (bash does for the last of a -c line).
    std::string last = {};
};

// Form `i` (cycling through the five) with a sleep of `seconds`; the double-forking one writes
// its pid to "d<i>.pid" in the command's working folder. The shell's own last sleep carries the
// fraction of `seconds` too, so that no `sleep 1` of another program on the machine is taken
// for it.
inline DaemonForm daemon_form(std::size_t i, const std::string& seconds) {
    const auto dot = seconds.find('.');
    const std::string pause =
        "sleep 1" + (dot == std::string::npos ? std::string() : seconds.substr(dot));
    switch (i % 5) {
        case 0:
            return {"setsid sleep " + seconds, "sleep " + seconds};
        case 1:
            return {"bash -c 'setsid sleep " + seconds + " &'; " + pause, "sleep " + seconds,
                    pause};
        case 2:
            return {"setsid -f sleep " + seconds, "sleep " + seconds};
        case 3:
            return {"nohup sleep " + seconds + " >/dev/null 2>&1 &", "sleep " + seconds};
        default:
            return {"/usr/sbin/start-stop-daemon --start --background --make-pidfile --pidfile d" +
                        std::to_string(i) + ".pid --startas /bin/sleep -- " + seconds,
                    "/bin/sleep " + seconds};
    }
}

// True once the daemon of each started form (anything with `command` and `left`) runs, once,
// and the shell of every command has ended.
template <typename Started>
bool only_daemons_left(const std::vector<Started>& started) {
    for (const auto& s : started)
        if (pids_with_cmdline(s.left, true).size() != 1 ||
            !pids_with_cmdline("-c " + s.command).empty() ||
            (!s.last.empty() && !pids_with_cmdline(s.last, true).empty()))
            return false;
    return true;
}

}  // namespace vantrel::testing
