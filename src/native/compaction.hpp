// Keeping a long OpenAI-compatible conversation inside the model's context window: a
// summary of everything before the latest user message, stored as a marker row that later
// history loads use in place of the rows it covers, and the clearing of old tool outputs.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/run_context.hpp"
#include "model/model_types.hpp"
#include "store/history.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::native {

inline constexpr std::size_t kCompactionThreshold = 480'000;
inline constexpr std::size_t kImageWeight = 6'400;
inline constexpr std::size_t kClearedOutputMinBytes = 2'001;
inline constexpr int kMaxOverflowRecoveries = 2;

inline constexpr std::string_view kCompactionPrompt =
    "You compress an agent conversation so it can continue with less context. Write a dense "
    "summary that keeps: the user's goals and constraints, decisions made, files and commands "
    "involved (with paths), results of tool calls that still matter, open problems, and the "
    "next steps. Do not invent anything. Write plain text, no preamble.";
inline constexpr std::string_view kCompactionRequest = "Summarize the conversation above now.";
inline constexpr std::string_view kSummaryContent = "Earlier conversation summarized";

// Summarises the session's rows before its latest user message with one request to the
// turn's model and stores the marker row; false when there was nothing to summarise or the
// summary came back blank. A stop of the run ends the request with CANCELLED.
Result<bool> compact_conversation(core::Core& core, const core::RunContext& ctx,
                                  const model::ModelBackend& backend);

// The size check: 6,400 per image the OpenAI-compatible form would send, plus the bytes of
// the system prompt and of each message as compact JSON. Image files are not read.
std::size_t context_estimate(std::span<const store::HistoryMessage> history,
                             std::string_view system_prompt);

// A model error that clearing or compaction may cure: OpenAI-compatible backend, status 400
// or 413 and a context-overflow phrase in the message. Never for CANCELLED.
bool is_context_overflow(const AppError& error, const model::ModelBackend& backend);

// Replaces the text of every tool result but the most recent whose text is 2,001 bytes or
// longer by a short placeholder; answers the bytes freed.
std::size_t clear_old_tool_outputs(std::vector<store::HistoryMessage>& history);

}  // namespace vantrel::native
