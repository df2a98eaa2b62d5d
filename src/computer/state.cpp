/*
 * Keeps what computer use shares across the process: the conversation records behind one lock, and
 * atomics that tell the agent's own presses and pointer moves from the user's. Own presses are
 * announced as a count and taken off one by one, while begin_move and end_move bracket a pointer
 * move. It also recognises this app and on-screen keyboards, which planning refuses to control.
 */
#include "computer/state.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {

ConversationRecord& ComputerUseState::record(const std::string& session_id) {
    return conversations[session_id];
}

const ConversationRecord* ComputerUseState::find(const std::string& session_id) const {
    auto it = conversations.find(session_id);
    return it == conversations.end() ? nullptr : &it->second;
}

namespace {
std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// True beyond 8 pixels: an offset of (8, 0) gives 64 and is near, (8, 1) gives 65 and is far.
// Widening first keeps the subtraction from overflowing.
bool far(std::int32_t ax, std::int32_t ay, std::int32_t x, std::int32_t y) {
    const std::int64_t dx = std::int64_t{ax} - x, dy = std::int64_t{ay} - y;
    return dx * dx + dy * dy >= 65;
}
}  // namespace

void WatchState::announce_presses(int n, std::int64_t now_ns) {
    // Leftovers older than the lapse are dropped before the new presses are added, so they do not
    // swell the new count.
    if (now_ns - announced_at.load() > kPressesLapseNs) own_presses.store(0);
    announced_at.store(now_ns);
    own_presses.fetch_add(n);
}
void WatchState::announce_presses(int n) { announce_presses(n, steady_ns()); }

bool WatchState::take_own_press(std::int64_t now_ns) {
    if (now_ns - announced_at.load() > kPressesLapseNs) {
        own_presses.store(0);
        return false;
    }
    std::int32_t left = own_presses.load();
    while (left > 0)
        if (own_presses.compare_exchange_weak(left, left - 1)) return true;
    return false;
}
bool WatchState::take_own_press() { return take_own_press(steady_ns()); }

void WatchState::forget_presses() {
    own_presses.store(0);
    announced_at.store(0);
}

// The first reading only sets the baseline. After that the pointer is the user's when it is far
// from both the agent's last position and its target: during a move from (100, 100) to (500, 500),
// a reading at either end counts as the agent's.
bool WatchState::pointer_is_users(std::int32_t x, std::int32_t y) {
    if (!position_known.load()) {
        agent_x.store(x);
        agent_y.store(y);
        target_x.store(x);
        target_y.store(y);
        position_known.store(true);
        return false;
    }
    return far(agent_x.load(), agent_y.load(), x, y) && far(target_x.load(), target_y.load(), x, y);
}

bool WatchState::pointer_is_users(std::int32_t x, std::int32_t y, std::uint64_t moves_before) {
    // A changed counter means a move began or ended since the caller noted it, so this reading is
    // not held against the user.
    if (moves.load() != moves_before) return false;
    return pointer_is_users(x, y);
}

void WatchState::begin_move(std::int32_t x, std::int32_t y) {
    target_x.store(x);
    target_y.store(y);
    moves.fetch_add(1);
}

void WatchState::end_move(std::int32_t x, std::int32_t y) {
    agent_x.store(x);
    agent_y.store(y);
    position_known.store(true);
    moves.fetch_add(1);
}

std::string read_own_exe_name() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return util::to_lower(util::utf8_lossy(exe.filename().string()));
}

ComputerUseGlobals& globals() {
    static ComputerUseGlobals* g = [] {
        auto* p = new ComputerUseGlobals();  // lives for the process: used from detached threads
        p->own_exe_name = read_own_exe_name();
        p->own_pid = static_cast<std::uint32_t>(::getpid());
        return p;
    }();
    return *g;
}

StateGuard lock_computer_state() {
    auto& g = globals();
    return StateGuard{std::unique_lock(g.state_mu), g.state};
}

bool is_own_app(std::string_view exe, std::optional<std::uint32_t> pid) {
    const auto& g = globals();
    if (pid && *pid == g.own_pid) return true;
    // The name also catches another process running an executable of the same name. If it could
    // not be read it is empty, and the process id alone decides.
    return !g.own_exe_name.empty() && util::iequals_ascii(exe, g.own_exe_name);
}

bool is_on_screen_keyboard(std::string_view exe) {
    static constexpr std::array<std::string_view, 8> kKeyboards{
        "osk.exe", "tabtip.exe", "textinputhost.exe", "com.apple.assistivecontrol",
        "onboard", "florence", "matchbox-keyboard", "squeekboard"};
    const std::string e = util::ascii_lower(util::trim(exe));
    return std::ranges::find(kKeyboards, e) != kKeyboards.end();
}

void forget_conversation_state(const std::string& session_id) {
    auto guard = lock_computer_state();
    // The grants and the last screenshot go with the record, so planning for this id refuses until
    // a new grant is recorded.
    guard->conversations.erase(session_id);
}

}  // namespace vantrel::computer
