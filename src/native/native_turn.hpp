// The native engine: one agent turn answered by calling a model API directly and running
// the tool loop here. The run entry stores the user's message first; the turn reads the
// whole conversation from the database, streams each reply as "textDelta" events, stores
// every reply and every batch of tool results, and repeats until the model stops asking
// for tools, a limit is reached or the run is stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_context.hpp"
#include "core/settings.hpp"
#include "model/model_types.hpp"
#include "store/memories.hpp"
#include "store/sessions.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::native {

// Token and credit totals of one turn, its sub-agents included.
struct UsageTotals {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<std::int64_t> credits;  // absent until a reply reports credits
    bool operator==(const UsageTotals&) const = default;
};

// Builds the turn's whole system prompt from what only the turn setup knows: the user's
// memories (newest update first) and whether the hosted connector's tools are offered.
// The run entry's prompt builder supplies the rest (base text from settings.soul, working
// folder, skills, environment).
using SystemPromptBuilder =
    std::function<std::string(const std::vector<store::Memory>& memories, bool cloud_services)>;

// What the run entry hands a native turn.
struct NativeTurnInput {
    std::shared_ptr<core::Core> core;
    // The agent turn's context: session id, the run's cancel token, observer, attended
    // flag, permission mode, working folder and origin. The turn's events and every tool
    // call of the turn use (a copy of) it; user_mcp is filled by the turn setup.
    core::ToolContext context;
    store::Session session;    // the turn's session copy (id, workdir)
    std::string agent_id;      // the answering agent; the run entry attributes its rows
    core::AppConfig settings;  // the turn's copy; soul holds the composed base prompt
    model::ModelBackend backend;  // already resolved for the engine id
    // Null gives settings.soul as the system prompt.
    SystemPromptBuilder system_prompt;
};

struct NativeTurnOutcome {
    enum class Status { Done, Error, Cancelled };
    Status status = Status::Done;
    // Done: the text of the most recent reply whose text was not blank ("" when none).
    std::string text;
    // Error: the error that ended the turn; Cancelled: CANCELLED "Stopped" 499.
    std::optional<AppError> error;
    UsageTotals usage;
    // True once the turn stored any row (reply, tool results, summary, notice). A turn
    // that failed before storing anything may be passed over for the next engine.
    bool stored_rows = false;
};

// Runs one native turn on the calling thread and returns when it ends. Never throws.
NativeTurnOutcome run_native_turn(NativeTurnInput input);

}  // namespace vantrel::native
