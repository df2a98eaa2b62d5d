// Sessions: one conversation each, rows of the sessions table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

struct Session {
    std::string id;
    std::string title;
    std::string engine;
    std::optional<std::string> model;
    std::optional<std::string> workdir;
    std::string origin = "desktop";
    std::optional<std::string> origin_key;
    std::optional<std::string> external_id;
    std::string permission_mode = "acceptEdits";
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> agent_id;
    bool operator==(const Session&) const = default;
};

// Each operation has a form on the locked connection and one that takes the lock itself.
Result<std::optional<Session>> load_session(core::Db& db, std::string_view id);
Result<std::optional<Session>> load_session(const core::Core& core, std::string_view id);

// The most recently updated session with this origin key.
Result<std::optional<Session>> find_session_by_origin_key(core::Db& db, std::string_view key);
Result<std::optional<Session>> find_session_by_origin_key(const core::Core& core,
                                                          std::string_view key);

// Inserts every field as given; a duplicate id is the database's constraint error.
Status insert_session(core::Db& db, const Session& s);
Status insert_session(const core::Core& core, const Session& s);

// Newest first by updated_at.
Result<std::vector<Session>> list_sessions(core::Db& db, std::int64_t limit);
Result<std::vector<Session>> list_sessions(const core::Core& core, std::int64_t limit);

// Writes everything except origin, origin_key and created_at; a missing id changes nothing.
Status update_session(core::Db& db, const Session& s);
Status update_session(const core::Core& core, const Session& s);

// What a run writes with the user's message, and nothing more: `first_title` when the
// session has no message yet, `agent_id` when it has no agent, and the time. A rename or a
// permission mode the user saved after the run read the row is kept.
Status stamp_session_for_message(core::Db& db, std::string_view id,
                                 const std::optional<std::string>& first_title,
                                 std::string_view agent_id, std::int64_t updated_at);

// The engine that answered, with the time; the rest of the row stays as stored.
Status set_session_engine(core::Db& db, std::string_view id, std::string_view engine,
                          std::int64_t updated_at);

// The twelve keys in declared order, nulls for absent fields.
nlohmann::ordered_json write_session(const Session& s);

}  // namespace vantrel::store
