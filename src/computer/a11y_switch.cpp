#include "computer/a11y_switch.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/atspi/atspi.hpp"
#include "platform/paths.hpp"

namespace vantrel::computer {
namespace {

namespace fs = std::filesystem;

// The launcher keeps the switch in the desktop's settings: a loaded machine can take a
// while to answer.
constexpr std::chrono::milliseconds kSwitchLimit{2000};

// A session bus that can be reached without starting one (GLib would autolaunch a bus
// when it finds none).
bool session_bus_known() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return run && *run && fs::exists(fs::path(run) / "bus", ec);
}

std::optional<std::uint32_t> marker_owner(const fs::path& marker) {
    std::ifstream in(marker);
    std::uint64_t pid = 0;
    if (!(in >> pid) || pid == 0 || pid > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

bool write_marker(const fs::path& marker, std::uint32_t pid) {
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    std::ofstream out(marker, std::ios::trunc);
    out << pid << "\n";
    return static_cast<bool>(out.flush());
}

}  // namespace

A11ySwitchPorts desktop_a11y_switch_ports() {
    A11ySwitchPorts p;
    p.read = []() -> std::optional<bool> {
        if (!session_bus_known()) return std::nullopt;
        auto on = platform::atspi::a11y_enabled(kSwitchLimit);
        if (!on) return std::nullopt;
        return *on;
    };
    p.write = [](bool on) {
        return platform::atspi::set_a11y_enabled(on, kSwitchLimit).has_value();
    };
    p.marker = platform::app_paths().config / "accessibility-switched-on";
    p.own_pid = static_cast<std::uint32_t>(::getpid());
    p.alive = [](std::uint32_t pid) {
        return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    };
    return p;
}

A11ySwitch::A11ySwitch(A11ySwitchPorts ports) : ports_(std::move(ports)) {}

void A11ySwitch::sync(const std::function<bool()>& wanted) {
    std::lock_guard lock(mu_);
    const bool want = wanted();
    if (!want) {
        // Put back; when that fails the marker stays, for a later run to put it back.
        if (held_ == Held::Ours && ports_.write(false)) {
            std::error_code ec;
            fs::remove(ports_.marker, ec);
        }
        held_ = Held::Idle;
        return;
    }
    if (held_ != Held::Idle) return;
    held_ = Held::Theirs;  // unless shown otherwise below: left as it is
    const auto on = ports_.read();
    if (!on) return;
    const auto owner = marker_owner(ports_.marker);
    if (*on) {
        // On already: the user's (or another running copy's), unless a run of this program
        // that is gone left it on.
        if (owner && *owner != ports_.own_pid && !ports_.alive(*owner) &&
            write_marker(ports_.marker, ports_.own_pid))
            held_ = Held::Ours;
        return;
    }
    // The marker first: if the program ends before it puts the switch back, the next run
    // knows the switch was its to put back.
    const bool marked = write_marker(ports_.marker, ports_.own_pid);
    if (ports_.write(true)) {
        held_ = Held::Ours;
    } else if (marked) {
        std::error_code ec;
        fs::remove(ports_.marker, ec);
    }
}

A11ySwitch& a11y_switch() {
    static auto* s = new A11ySwitch(desktop_a11y_switch_ports());  // used from run clean-ups
    return *s;
}

}  // namespace vantrel::computer
