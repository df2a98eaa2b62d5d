// What tests of process trees look at: which processes are still alive in /proc (a zombie
// counts as gone), and waiting on a condition a user would see, with a limit.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

// A /proc file's text, or "" once the process is gone (its files then fail to read with
// ESRCH, which a stream iterator would throw).
inline std::string read_proc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

inline bool process_alive(pid_t pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

inline std::vector<pid_t> alive_of(const std::vector<pid_t>& pids) {
    std::vector<pid_t> out;
    for (pid_t p : pids)
        if (process_alive(p)) out.push_back(p);
    return out;
}

// Processes whose command line (arguments joined by blanks) contains `needle`, or with
// `exact`, is `needle`.
inline std::vector<pid_t> pids_with_cmdline(const std::string& needle, bool exact = false) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string args = read_proc_file(it->path() / "cmdline");
        if (!args.empty() && args.back() == '\0') args.pop_back();
        std::replace(args.begin(), args.end(), '\0', ' ');
        if (exact ? args == needle : args.find(needle) != std::string::npos)
            out.push_back(std::stoi(name));
    }
    return out;
}

// One line of /proc/<pid>/stat: what tells a process, its parent and its session.
struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t sid = 0;
    unsigned long long start = 0;  // start time: a pid used again later has another
    char state = '?';
};

inline std::optional<ProcStat> proc_stat(pid_t pid) {
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> f;
    std::size_t at = close + 2;
    while (at < text.size() && f.size() < 20) {
        const auto end = text.find(' ', at);
        f.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (f.size() < 20) return std::nullopt;
    return ProcStat{pid, std::stoi(f[1]), std::stoi(f[3]), std::stoull(f[19]), f[0][0]};
}

inline std::vector<ProcStat> all_processes() {
    std::vector<ProcStat> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto st = proc_stat(std::stoi(name))) out.push_back(*st);
    }
    return out;
}

// Everything `root` started that is still there: its descendants, and every process in a
// session that one of its children leads (what left the tree by a double fork stays there).
inline std::vector<ProcStat> started_by(pid_t root) {
    const auto procs = all_processes();
    std::vector<pid_t> sessions;
    for (const auto& p : procs)
        if (p.ppid == root && p.sid == p.pid) sessions.push_back(p.pid);
    std::vector<ProcStat> out;
    auto listed = [&](pid_t pid) {
        return std::any_of(out.begin(), out.end(), [&](const ProcStat& p) { return p.pid == pid; });
    };
    for (const auto& p : procs)
        if (std::find(sessions.begin(), sessions.end(), p.sid) != sessions.end()) out.push_back(p);
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : procs)
            if (!listed(p.pid) && (p.ppid == root || listed(p.ppid))) out.push_back(p), grew = true;
    }
    return out;
}

// Those of `procs` still alive: the same pid with the same start time, not a zombie.
inline std::vector<ProcStat> still_alive(const std::vector<ProcStat>& procs) {
    std::vector<ProcStat> out;
    for (const auto& p : procs) {
        auto now = proc_stat(p.pid);
        if (now && now->start == p.start && now->state != 'Z' && now->state != 'X')
            out.push_back(p);
    }
    return out;
}

// What marks the processes of this run on their command lines: the test program's pid, seven
// digits wide (pid_max is at most 2^22), so that no mark is the start of another and another
// copy of the suite on the machine, running the same tests at the same time, has marks of
// its own. A helper program that a test starts is handed its parent's mark.
inline std::string run_mark(pid_t pid = ::getpid()) {
    char text[16];
    std::snprintf(text, sizeof text, "%07d", static_cast<int>(pid));
    return text;
}

// A sleep of about `seconds` (a whole number) whose command line only this run has:
// "sleep <seconds>.<mark>". The tests tell their processes apart by such command lines.
inline std::string own_seconds(int seconds, const std::string& mark = run_mark()) {
    return std::to_string(seconds) + "." + mark;
}
inline std::string own_sleep(int seconds, const std::string& mark = run_mark()) {
    return "sleep " + own_seconds(seconds, mark);
}

// True once exactly `times` processes run each of the command lines.
inline bool each_running(const std::vector<std::string>& cmdlines, std::size_t times = 1) {
    for (const auto& c : cmdlines)
        if (pids_with_cmdline(c, true).size() != times) return false;
    return true;
}

// Checks `done` every 20 ms until it holds or `limit` has passed; answers the last check.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace vantrel::testing
