// Going back to an earlier user message: reading it, cutting the conversation there, and
// copying the conversation before it into a new session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/core.hpp"
#include "store/sessions.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

// The content of the message with this id in this session when its role is "user"; none for
// any other id.
Result<std::optional<std::string>> load_user_message_text(core::Db& db,
                                                          std::string_view session_id,
                                                          std::int64_t message_id);

// In one transaction: removes the message and every later one, the engines' resumption state
// of the session, and its external id; updated_at becomes `now`. Nothing changes on an error.
Status cut_session_messages(core::Db& db, std::string_view session_id, std::int64_t message_id,
                            std::int64_t now);

// In one transaction: inserts `fork` and copies the source's messages older than
// `before_id` into it, in order, keeping their role, content, payload, time and agent. A
// failed copy leaves no new session behind.
Status insert_forked_session(core::Db& db, const Session& fork, std::string_view source_id,
                             std::int64_t before_id);

// In one transaction: the session's messages, then its row (the engines' resumption state
// goes with it by cascade). A session that does not exist changes nothing.
Status delete_session_rows(core::Db& db, std::string_view session_id);

}  // namespace vantrel::store
