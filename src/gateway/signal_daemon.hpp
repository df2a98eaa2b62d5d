// The signal-cli daemon: one process-wide signal-cli started in daemon mode on a unix
// socket in the private runtime folder, its JSON-RPC link (requests matched to replies by
// id, notifications fanned out) and the last lines of its error output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rt/cancel.hpp"

namespace vantrel::platform {
class Process;
}
namespace vantrel::rt {
template <typename T>
class Oneshot;
template <typename T>
class Broadcast;
}  // namespace vantrel::rt

namespace vantrel::gateway {

inline constexpr const char* kSignalMainClass = "org.asamk.signal.Main";
inline constexpr const char* kInstallSignalStep1 = "Install Signal support first (step 1)";
inline constexpr const char* kSignalCliStopped = "signal-cli stopped";
inline constexpr const char* kSignalTimedOut = "Timed out waiting for Signal";
inline constexpr const char* kSignalDidNotStart = "signal-cli did not start in time";
inline constexpr std::size_t kSignalTailLines = 40;

// The Java program and its leading arguments: the Java option, "-cp", "<lib>/*", the class.
struct SignalCliLaunch {
    std::filesystem::path java;
    std::vector<std::string> args;
};

// The first regular file named exactly `name` in `folder`, else in its subfolders (listing
// order, each subtree whole) down to `depth` more levels. Unreadable folders count as empty.
std::optional<std::filesystem::path> find_file_below(const std::filesystem::path& folder,
                                                     std::string_view name, unsigned depth);
std::optional<std::filesystem::path> find_dir_below(const std::filesystem::path& folder,
                                                    std::string_view name, unsigned depth);
// bin java below <data>/signal/jre (depth 5) and the lib folder below <data>/signal/cli
// (depth 2); none when either is missing.
std::optional<SignalCliLaunch> find_signal_cli(const std::filesystem::path& data_dir);
// <data>/signal/data, signal-cli's own data folder.
std::filesystem::path signal_config_dir(const std::filesystem::path& data_dir);

// True when the line holds "ERROR", "Exception" or "not registered".
bool is_signal_error_line(std::string_view line);
// "signal-cli exited (<status>). " and the last three lines, newest first, joined by " / ".
std::string signal_exit_text(std::string_view status, const std::deque<std::string>& tail);

using SignalReply = std::expected<nlohmann::json, std::string>;

// The reply a line carries: none for a line that is no reply (a notification, not JSON).
struct SignalLine {
    enum class Kind { ignored, reply, notification } kind = Kind::ignored;
    std::uint64_t id = 0;
    std::shared_ptr<const nlohmann::json> value;  // the result, or the whole notification
    std::optional<std::string> error;             // the reply's error text
};
SignalLine read_signal_line(std::string_view line);

// One running signal-cli with its link; shared by the slot, the receive loop and callers.
struct SignalDaemon {
    SignalDaemon();
    ~SignalDaemon();

    std::optional<std::string> account;  // "-a"; none while linking
    rt::CancelToken stop_signal;         // the link ended or the daemon was shut down
    std::atomic<std::uint64_t> next_id{1};
    std::shared_ptr<rt::Broadcast<nlohmann::json>> notifications;  // capacity 256

    std::mutex pending_mu;
    std::map<std::uint64_t, std::shared_ptr<rt::Oneshot<SignalReply>>>
        pending;          // guarded by pending_mu
    bool closed = false;  // guarded by pending_mu; the reader ended: nothing registers any more

    std::mutex tail_mu;
    std::deque<std::string> stderr_tail;  // guarded by tail_mu; oldest first, at most 40

    std::mutex child_mu;
    std::unique_ptr<platform::Process> child;  // guarded by child_mu
    std::filesystem::path socket_path;
    std::filesystem::path pid_file;

    std::mutex writer_mu;
    int fd = -1;  // the connection; writes guarded by writer_mu, reads by the reader task only

    // The newest error line of the tail, else "signal-cli stopped".
    std::string stopped_text();
    void push_tail(std::string line);
};
using SignalDaemonRef = std::shared_ptr<SignalDaemon>;

// Reuses the running daemon of the same account, else replaces the slot's daemon with a new
// signal-cli. Starts are serialised; the wait for signal-cli is bounded by 90 s.
std::expected<SignalDaemonRef, std::string> start_signal_daemon(
    const std::filesystem::path& data_dir, const std::optional<std::string>& account);
// Takes the daemon out of the slot and shuts it down; nothing when the slot is empty.
void stop_signal_daemon();
// Ends the link and signal-cli: SIGTERM to its group, at most 10 s, then the whole tree.
void shutdown_signal_daemon(SignalDaemon& daemon);
// The slot's daemon when it runs, without waiting for a start under way.
SignalDaemonRef running_signal_daemon();
// The exit clean-up: stops the daemon and refuses every later start.
void stop_signal_for_exit();
// Tests: allows starts again after stop_signal_for_exit.
void allow_signal_starts();

// One request over the link; the result, or the text for the user.
SignalReply signal_rpc_call(SignalDaemon& daemon, std::string_view method,
                            const nlohmann::json& params, std::chrono::milliseconds timeout);

// The timestamps of the gateway's own sends, at most 200, oldest first.
struct SignalSentTimestamps {
    std::mutex mu;
    std::deque<std::int64_t> list;  // guarded by mu
};
SignalSentTimestamps& signal_sent_timestamps();
void record_signal_sent(std::int64_t timestamp);
std::vector<std::int64_t> copy_signal_sent();

// Takes `fd` as the daemon's connection and starts its reader (the start does this; tests
// hand in one end of a socket pair).
void attach_signal_link(const SignalDaemonRef& daemon, int fd);

// How long a start waits for signal-cli's socket (90 s; tests shorten it).
void set_signal_connect_limit(std::chrono::milliseconds limit);

// Tests: drops the slot's daemon the way a crash would, leaving signal-cli and its record.
void abandon_signal_daemon_for_tests();

// Where signal-cli's socket and the pid record of a running signal-cli live (0700).
// Tests may point it elsewhere; by default the application's runtime folder.
void set_signal_runtime_dir(std::optional<std::filesystem::path> dir);

}  // namespace vantrel::gateway
