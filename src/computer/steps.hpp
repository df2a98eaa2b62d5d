// The small steps the computer tools share: blocking jobs with their uniform error texts,
// the app in front, approvals, beginning to operate, the conversation's grants, the set of
// conversations that used the tools, and the takeover notice.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "computer/backend.hpp"
#include "computer/types.hpp"
#include "core/run_context.hpp"
#include "rt/task.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::computer {

inline constexpr const char* kStoppedUnexpectedly = "The computer tool stopped unexpectedly: ";
inline constexpr const char* kDeniedText =
    "The user denied this action. Do not retry it; explain what you needed instead.";
inline constexpr const char* kInterruptedCode = "USER_INTERRUPTED";
inline constexpr const char* kTakeoverByInput =
    "Stopped: you used the mouse or keyboard while the agent was controlling the computer.";
inline constexpr const char* kTakeoverByShortcut =
    "Stopped: the stop shortcut was pressed while the agent was controlling the computer.";

// A value, or the final error text of the call.
template <typename T>
using StepResult = std::expected<T, std::string>;

// Runs the job on the blocking pool and waits for it. A ComputerError becomes its text
// form; an exception (or a pool failure) "The computer tool stopped unexpectedly: ...".
template <typename F>
auto run_blocking(F job) -> StepResult<typename std::invoke_result_t<F>::value_type> {
    using T = typename std::invoke_result_t<F>::value_type;
    try {
        auto out = rt::BlockingPool::global().run(std::move(job)).get();
        if (!out) return std::unexpected(out.error().text());
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*out);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(kStoppedUnexpectedly) + e.what());
    } catch (...) {
        return std::unexpected(std::string(kStoppedUnexpectedly) + "unknown failure");
    }
}

// The window in front, or none (also when it cannot be read).
std::optional<WindowInfo> capture_front_app();

// Asks the user (with takeover detection paused for the operating conversation); after a
// yes the app to restore is brought back to the front.
StepResult<void> ask_computer_approval(const std::optional<WindowInfo>& restore, core::Core& core,
                                       const core::ToolContext& run, std::string_view tool,
                                       std::string_view text);

// The stop handler of one operating period: the takeover notice for this run, at most once.
StopHandler make_stop_handler(std::shared_ptr<core::Core> core, core::ToolContext run);

// Makes the conversation the operating one, with a new stop handler.
StepResult<void> begin_operating_step(const std::shared_ptr<core::Core>& core,
                                      const core::ToolContext& run);

// The conversation's grants, by executable name (UTF-8 byte order).
std::vector<AppGrant> list_conversation_grants(const std::string& session_id);

// Records that the conversation used the computer tools in its current run.
void mark_computer_conversation(const std::string& session_id);
// The end of the conversation's run: ends its operating state when it was marked.
void release_computer_conversation(const std::string& session_id);

// The non-blank strings of a JSON array, trimmed, in order, repeats kept.
std::vector<std::string> collect_app_names(const nlohmann::json& array);

// Publishes the notice, stores it as a "notice" message, then cancels the run.
void emit_takeover_notice(const core::ToolContext& run, core::Core& core, bool by_shortcut);

}  // namespace vantrel::computer
