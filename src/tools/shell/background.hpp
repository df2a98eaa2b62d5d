// Background shell processes: one process-wide registry of bash commands started with
// `background` true, read and stopped by the agent ("shell_output", "shell_kill") and by the
// window (the bg_* commands). Every start, end and dismissal calls core::notify_bg_change().
// A command runs while any process of its tree lives: what it left running when bash ended
// (a job, a daemon) keeps it running, and stopping it ends all of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/tool_port.hpp"
#include "platform/process.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::tools::shell {

inline constexpr std::size_t kMaxRunning = 16;
inline constexpr std::size_t kOutputMax = 200'000;     // bytes kept per process
inline constexpr std::size_t kOutputTailMax = 20'000;  // what bg_output answers
inline constexpr const char* kRegistryUnavailable = "process registry is unavailable";
inline constexpr const char* kStatusUnavailable = "status unavailable";
inline constexpr const char* kNoNewOutput = "(no new output)";
inline constexpr const char* kNoBackgroundProcesses = "No background processes.";
inline constexpr const char* kStillRunningCode = "BG_RUNNING";
// The longest a stop waits for the tree to end (the kill itself takes moments).
inline constexpr std::chrono::seconds kStopWait{15};

// "No background process <id>".
std::string no_such_process(std::string_view id);

// Starts the command as a background process; the new id ("bg" and 8 hex digits), or the
// error text.
std::expected<std::string, std::string> start_background_shell(
    std::string command, const std::optional<std::filesystem::path>& cwd,
    const std::string& session_id);
// Takes over a process started elsewhere that runs on by itself (a coding CLI that gave its
// answer while a task it started keeps it alive): listed, read, stopped and ended at exit
// like a command started here, under the session that started it, its output streams
// captured from where their reader left them. The new id; when the registry cannot take
// it, the process's tree is ended and the error text given.
std::expected<std::string, std::string> adopt_background_process(
    platform::Process process, std::optional<platform::PipeReader> out,
    std::optional<platform::PipeReader> err, std::string command,
    const std::optional<std::filesystem::path>& cwd, const std::string& session_id);
// The tool answer of a start.
model::ToolOutput background_started_text(const std::expected<std::string, std::string>& r);

// "[<id>] <command> (<status>)\n<new text>"; moves the read position to the end.
model::ToolOutput shell_output(std::string_view id, bool all);
// One line "<id> | <status> | <command>" per process, sorted; never an error.
model::ToolOutput list_background_processes();
// Stops the process's whole tree and answers once none of it is left: "Stopping <id>
// (<command>)" (also for one that had ended already). What still runs after the stop (a
// process of another user that this one may not signal) is an error that names each of them
// ("Could not stop <id> (<command>): still running: <pid> <arguments>, ..."), BG_RUNNING 409;
// an unknown id is NOT_FOUND 404; the token (the run's Stop) ends the wait, CANCELLED.
Result<std::string> stop_background_process(std::string_view id,
                                            const rt::CancelToken* cancel = nullptr);
// The same as a tool answer.
model::ToolOutput shell_kill(std::string_view id, const rt::CancelToken* cancel = nullptr);

// For the window: the processes newest first as {id, command, sessionId, cwd, startedAt,
// running, exitCode, endedAt}; the last 20,000 bytes of an output; forgetting an ended one.
std::string bg_list_text();  // the JSON text, keys in this order
Result<std::string> bg_output(std::string_view id);
// bg_kill waits as a stop does, on a task of its own; `quit` ends the wait (CANCELLED).
Status bg_kill(std::string_view id, const rt::CancelToken* quit = nullptr);
Status bg_dismiss(std::string_view id);

// At exit: stops every tree and waits for all of them, at most `limit` in all (longer
// only while a tree has not yet been sent its kill); also the trees of entries that were
// pruned or dismissed, and every process group that an ended command (foreground or
// background) left running.
void stop_all_background_processes(std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace vantrel::tools::shell
