#include "computer/launched.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "util/encoding.hpp"
#include "util/random.hpp"

namespace vantrel::computer {
namespace {

struct ProcessIds {
    pid_t parent = 0;
    pid_t session = 0;
};

// The parent and session of a process from /proc/<pid>/stat: the fields after the command
// name, which ends at the last ")" (the name itself may hold blanks and parentheses).
std::optional<ProcessIds> process_ids(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    if (!(fields >> state >> parent >> group >> session)) return std::nullopt;
    return ProcessIds{static_cast<pid_t>(parent), static_cast<pid_t>(session)};
}

bool carries_mark(pid_t pid, const std::string& mark) {
    if (mark.empty()) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string environ(1, '\0');
    environ.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    environ.push_back('\0');
    return environ.find('\0' + mark + '\0') != std::string::npos;
}

}  // namespace

std::pair<std::string, std::string> new_launch_mark() {
    return {"VANTREL_APP_LAUNCH", util::hex_encode(util::random_bytes(12))};
}

bool started_by(const Launch& launch, pid_t pid) {
    if (launch.pid <= 0 || pid <= 0) return false;
    auto ids = process_ids(pid);
    if (!ids) return false;
    if (ids->session == launch.pid) return true;
    // A descendant that started a session of its own is still below the launch, unless its
    // parent ended (it came over to the subreaper then): its environment still tells.
    auto at = ids;
    for (pid_t p = pid; at && p > 1; p = at->parent, at = process_ids(p))
        if (p == launch.pid) return true;
    return carries_mark(pid, launch.mark);
}

}  // namespace vantrel::computer
