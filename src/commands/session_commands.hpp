// Bodies of the session commands: list, create, update, messages, delete, rewind, fork, search.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "store/sessions.hpp"
#include "util/app_error.hpp"

namespace vantrel::commands {

// The argument record of session_create and session_update; a missing key and JSON null
// both leave a field out.
struct SessionInput {
    std::optional<std::string> agent_id;
    std::optional<std::string> engine;
    std::optional<std::string> workdir;
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::optional<std::string> title;
};

inline constexpr std::size_t kSessionTitleMax = 120;  // characters
inline constexpr std::size_t kSessionModelMax = 100;  // bytes
inline constexpr std::int64_t kSessionListLimit = 300;
inline constexpr const char* kNewSessionTitle = "New session";
inline constexpr const char* kStopRunFirst = "Stop the running task first";
inline constexpr const char* kSessionNotFound = "Session not found";
inline constexpr const char* kNoSuchFolder = "That folder does not exist";

// The object, or the array of all six values in field order; the error is the refusal text.
Result<SessionInput> read_session_input(const nlohmann::json& v);

// The trimmed model when it is 1 to 100 bytes and does not start with "-"; else none.
std::optional<std::string> clean_session_model(std::string_view model);
// "ask", "auto" and "acceptEdits" as given; anything else is the settings' mode.
std::string clean_permission_mode(std::string_view mode, std::string_view settings_mode);
// The trimmed folder, none when blank; VALIDATION_ERROR when it names no directory.
Result<std::optional<std::string>> validate_workdir(std::string_view dir);

// What session_delete asks of the layers above: the session's browser choice and companion
// task, and (on a thread of its own) its computer-use state. Empty slots do nothing; the
// desktop layer fills them.
struct SessionDeleteHooks {
    std::function<void(const std::string& session_id)> forget_browser_state;
    std::function<void(const std::string& session_id)> forget_computer_use;
};
SessionDeleteHooks& session_delete_hooks();

struct ForkResult {
    store::Session session;
    std::string prompt;  // the chosen user message, for the composer
};
// A new desktop session holding the conversation before `message_id` (a user message of
// `id`), inserted with its messages in one transaction.
Result<ForkResult> fork_session(core::Core& core, const std::string& id, std::int64_t message_id,
                                std::string_view title);

// Finishes the rewinds that a crash, a power cut or the end of the quit's wait cut short:
// the conversation is cut (again) at once, and the files are put back on the file pool
// ahead of every command of the session. Called at start, before the first command.
void finish_cut_rewinds(const core::CoreRef& core);

void bind_session_commands();

}  // namespace vantrel::commands
