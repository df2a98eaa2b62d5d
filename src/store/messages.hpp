// Messages: the rows of a conversation, each with text content and an optional JSON payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "store/json_value.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

struct Message {
    std::int64_t id = 0;
    std::string session_id;
    std::string role;  // "user", "assistant", "tool", "notice", "summary"; any text is kept
    std::string content;
    std::optional<JsonValue> payload;  // none = NULL column; JSON null is a value
    std::int64_t created_at = 0;
    std::optional<std::string> agent_id;
    bool operator==(const Message&) const = default;
};

// Stores the row and moves the session's updated_at to the same instant, in one
// transaction: either both happen or neither does. `agent_id` marks a row stored outside a
// turn of its agent as that agent's.
Result<Message> insert_message(core::Db& db, std::string_view session_id, std::string_view role,
                               std::string_view content, std::optional<JsonValue> payload,
                               std::optional<std::string> agent_id = std::nullopt);
Result<Message> insert_message(const core::Core& core, std::string_view session_id,
                               std::string_view role, std::string_view content,
                               std::optional<JsonValue> payload);

// All messages of the session in id order.
Result<std::vector<Message>> load_session_messages(core::Db& db, std::string_view session_id);
Result<std::vector<Message>> load_session_messages(const core::Core& core,
                                                   std::string_view session_id);

// The largest message id of the session, 0 when it has none.
Result<std::int64_t> last_message_id(core::Db& db, std::string_view session_id);
Result<std::int64_t> last_message_id(const core::Core& core, std::string_view session_id);

// Stored payload text to JSON; text that does not parse as one JSON value gives none.
std::optional<JsonValue> parse_payload(const std::optional<std::string>& text);

// The JSON form: id, sessionId, role, content, payload (the value or null), createdAt, agentId.
nlohmann::ordered_json write_message(const Message& m);

}  // namespace vantrel::store
