// The process-wide computer-use record: the program's own identity, the records shared
// with the input watcher, and the lock-protected state (the operating conversation and one
// record per conversation with its last screenshot and grants).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "computer/backend.hpp"
#include "computer/types.hpp"

namespace vantrel::computer {

// What a later action needs of the conversation's latest screenshot.
struct ScreenshotRecord {
    DisplayInfo display;
    std::uint32_t width = 0;  // of the saved image
    std::uint32_t height = 0;
    std::uint64_t layout_signature = 0;
    bool operator==(const ScreenshotRecord&) const = default;
};

struct ConversationRecord {
    std::optional<ScreenshotRecord> last_screenshot;
    std::unordered_map<std::string, AppGrant> grants;  // by lower-case exe
};

// Read and written by the input watcher's threads. X events carry no mark of their
// sender, so the worker announces the presses it is about to inject and the target of
// each move; the watcher takes one announced press per XTEST press.
struct WatchState {
    std::atomic<std::int32_t> agent_x{0};  // where the agent last put the pointer
    std::atomic<std::int32_t> agent_y{0};
    std::atomic<std::int32_t> target_x{0};  // the move being injected
    std::atomic<std::int32_t> target_y{0};
    std::atomic<bool> paused{false};
    std::atomic<bool> position_known{false};
    std::atomic<std::int32_t> own_presses{0};
    std::atomic<std::int64_t> announced_at{0};  // steady clock, ns
    // Bumped as each move of the agent starts and as it has been made.
    std::atomic<std::uint64_t> moves{0};

    // Announced presses lapse after this long without a new announcement.
    static constexpr std::int64_t kPressesLapseNs = 1'000'000'000;

    void announce_presses(int n, std::int64_t now_ns);
    void announce_presses(int n);
    // One announced press, if any is left and not lapsed.
    bool take_own_press(std::int64_t now_ns);
    bool take_own_press();
    // Drops what is left of the announcements: presses a stopped watcher never read
    // must not hide the user's first presses of the next run.
    void forget_presses();
    // The pointer at (x, y) is the user's: over 8 px from both the reference and the
    // target. Without a reference it becomes the reference.
    bool pointer_is_users(std::int32_t x, std::int32_t y);
    // The same for a position read after `moves_before` was taken from `moves`: one read
    // while a move of the agent began or ended may show where the pointer was before it,
    // so it is nobody's and the next look decides.
    bool pointer_is_users(std::int32_t x, std::int32_t y, std::uint64_t moves_before);
    // Around each injected move.
    void begin_move(std::int32_t x, std::int32_t y);
    void end_move(std::int32_t x, std::int32_t y);
};

struct ComputerUseState {
    std::optional<std::function<void()>> input_watcher;  // stops the running watcher
    std::optional<std::string> operating;
    // Bumped whenever `operating` is set or cleared, so a begin that started the watcher
    // without the lock can tell whether its claim still stands.
    std::uint64_t operating_epoch = 0;
    std::unordered_map<std::string, ConversationRecord> conversations;

    // The conversation's record, created empty when missing.
    ConversationRecord& record(const std::string& session_id);
    // The record, none when the conversation has none.
    const ConversationRecord* find(const std::string& session_id) const;
};

struct StopHandlerSlot {
    std::mutex mu;
    StopHandler handler;  // guarded by mu
};

struct ControlListenerSlot {
    std::mutex mu;
    std::shared_ptr<const ControlListener> listener;  // guarded by mu
};

struct ComputerUseGlobals {
    std::string own_exe_name;  // lower case; empty when unknown
    std::uint32_t own_pid = 0;
    std::chrono::nanoseconds step_pause{12'000'000};
    std::shared_ptr<WatchState> watch_state = std::make_shared<WatchState>();
    std::shared_ptr<std::atomic<bool>> interrupted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<StopHandlerSlot> stop_handler = std::make_shared<StopHandlerSlot>();
    std::mutex state_mu;
    ComputerUseState state;  // guarded by state_mu
    ControlListenerSlot control_listener;
};

// Created on first use, kept for the process.
ComputerUseGlobals& globals();

// Exclusive access to the state until the guard goes.
struct StateGuard {
    std::unique_lock<std::mutex> lock;
    ComputerUseState& state;
    ComputerUseState* operator->() { return &state; }
};
StateGuard lock_computer_state();

// The file name of /proc/self/exe, lower case (full Unicode); empty when unreadable.
std::string read_own_exe_name();

// The program's own executable (ASCII case ignored) or, when given, its own process.
bool is_own_app(std::string_view exe, std::optional<std::uint32_t> pid);
// On-screen keyboards of every system, ASCII case and surrounding blanks ignored.
bool is_on_screen_keyboard(std::string_view exe);

// The record removal of a deleted conversation.
void forget_conversation_state(const std::string& session_id);

// "The user took over the mouse or keyboard, or pressed the stop shortcut. ..."
inline constexpr const char* kUserInterruptedText =
    "The user took over the mouse or keyboard, or pressed the stop shortcut. Stop and wait for "
    "the user.";
inline constexpr const char* kAnotherOperatingText =
    "Another conversation is controlling the computer right now. Try again after it finishes.";

}  // namespace vantrel::computer
