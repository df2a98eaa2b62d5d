// What tests of process trees look at: which processes are still alive in /proc (a zombie
// counts as gone), and waiting on a condition a user would see, with a limit.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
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
