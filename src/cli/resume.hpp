// Resuming a coding CLI's own conversation from one turn to the next: the stored ids per
// conversation, agent and engine key, and the prompt that carries what the CLI has not seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::cli {

inline constexpr std::size_t kTranscriptMaxChars = 24'000;

// "claude-code" for the default account, else "claude-code@<account id>".
std::string engine_key(std::string_view engine, std::string_view account_id);

// The CLI's own conversation id stored for (session, agent, engine key), or none.
Result<std::optional<std::string>> load_engine_external_id(core::Db& db,
                                                           std::string_view session_id,
                                                           std::string_view agent_id,
                                                           std::string_view engine);
Status save_engine_external_id(core::Db& db, std::string_view session_id, std::string_view agent_id,
                               std::string_view engine, std::string_view external_id);
// Forgets an id the CLI no longer knows.
Status delete_engine_external_id(core::Db& db, std::string_view session_id,
                                 std::string_view agent_id, std::string_view engine);

// True when a message other than a notice or a user message came after `since_id`.
Result<bool> count_replies_since(core::Db& db, std::string_view session_id, std::int64_t since_id);

// The prompt alone, or "Conversation so far (for context):" with the messages the CLI's
// session has not seen (all of them when not resuming), cut to their last 24,000
// characters, then the prompt. Takes the database lock for its reads only.
Result<std::string> build_cli_context_prompt(const core::Core& core, std::string_view session_id,
                                             std::string_view agent_id, bool resuming,
                                             std::string_view prompt);

}  // namespace vantrel::cli
