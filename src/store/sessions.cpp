/*
 * Maps rows of the sessions table to Session values and back, and gives a session its JSON form.
 * One column list feeds the SELECT and INSERT texts, and session_from_row reads its columns by
 * position, so the list, the reader and the binds of insert_session have to change together. The
 * work is done by the overloads that take a core::Db; those that take a Core get a Db through
 * with_db and pass the call on.
 */
#include "store/sessions.hpp"

#include <nlohmann/json.hpp>

#include "store/sql_row.hpp"

namespace vantrel::store {

using namespace detail;

namespace {

// The order is a contract: SELECT columns count from 0 and INSERT parameters from 1, so agent_id,
// last of the twelve, is column 11 in session_from_row and ?12 in insert_session. A column added
// in the middle shifts every number after it in both places.
#define SESSION_COLUMNS                                                                     \
    "id, title, engine, model, workdir, origin, origin_key, external_id, permission_mode, " \
    "created_at, updated_at, agent_id"

constexpr const char* kSessionLoad = "SELECT " SESSION_COLUMNS " FROM sessions WHERE id = ?1";
// Several sessions may carry the same origin key; the one updated last wins.
constexpr const char* kSessionByOriginKey =
    "SELECT " SESSION_COLUMNS
    " FROM sessions WHERE origin_key = ?1 ORDER BY updated_at "
    "DESC LIMIT 1";
constexpr const char* kSessionInsert =
    "INSERT INTO sessions(" SESSION_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr const char* kSessionList =
    "SELECT " SESSION_COLUMNS " FROM sessions ORDER BY updated_at DESC LIMIT ?1";
// Origin, origin_key and created_at are not in the list, so they keep the values they were
// inserted with, whatever the Session passed in holds.
constexpr const char* kSessionUpdate =
    "UPDATE sessions SET title = ?2, engine = ?3, model = ?4, workdir = ?5, external_id = ?6, "
    "permission_mode = ?7, updated_at = ?8, agent_id = ?9 WHERE id = ?1";

// A run's own changes: nothing else of the row, so what the user changed meanwhile stays.
constexpr const char* kSessionStampForMessage =
    "UPDATE sessions SET title = CASE WHEN ?2 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
    "messages WHERE session_id = ?1) THEN ?2 ELSE title END, agent_id = COALESCE(agent_id, ?3), "
    "updated_at = ?4 WHERE id = ?1";
constexpr const char* kSessionSetEngine =
    "UPDATE sessions SET engine = ?2, updated_at = ?3 WHERE id = ?1";

#undef SESSION_COLUMNS

Session session_from_row(const SQLite::Statement& st) {
    Session s;
    s.id = col_text(st, 0);
    s.title = col_text(st, 1);
    s.engine = col_text(st, 2);
    s.model = col_opt_text(st, 3);
    s.workdir = col_opt_text(st, 4);
    s.origin = col_text(st, 5);
    s.origin_key = col_opt_text(st, 6);
    s.external_id = col_opt_text(st, 7);
    s.permission_mode = col_text(st, 8);
    s.created_at = col_int(st, 9);
    s.updated_at = col_int(st, 10);
    s.agent_id = col_opt_text(st, 11);
    return s;
}

// Shared by the lookups that expect at most one row. The sql must take a single text parameter and
// select SESSION_COLUMNS, since the row goes to session_from_row. No matching row is a success
// holding nullopt, which callers must tell apart from a failed query.
Result<std::optional<Session>> load_one_session(core::Db& db, const char* sql,
                                                std::string_view arg) {
    return core::sql_call([&]() -> std::optional<Session> {
        StatementScope st(db.prepared(sql));
        // The view need not end in a null character, so it is copied into a string before binding.
        st->bind(1, std::string(arg));
        if (!st->executeStep()) return std::nullopt;
        return session_from_row(*st);
    });
}

}  // namespace

Result<std::optional<Session>> load_session(core::Db& db, std::string_view id) {
    return load_one_session(db, kSessionLoad, id);
}
Result<std::optional<Session>> load_session(const core::Core& core, std::string_view id) {
    return with_db(core, [&](core::Db& db) { return load_session(db, id); });
}

Result<std::optional<Session>> find_session_by_origin_key(core::Db& db, std::string_view key) {
    return load_one_session(db, kSessionByOriginKey, key);
}
Result<std::optional<Session>> find_session_by_origin_key(const core::Core& core,
                                                          std::string_view key) {
    return with_db(core, [&](core::Db& db) { return find_session_by_origin_key(db, key); });
}

// Takes every field from s as it is, timestamps included; nothing is filled in here. Empty
// optionals go through bind_opt. It opens no transaction of its own, so insert_forked_session can
// run it inside its savepoint.
Status insert_session(core::Db& db, const Session& s) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kSessionInsert));
        st->bind(1, s.id);
        st->bind(2, s.title);
        st->bind(3, s.engine);
        bind_opt(*st, 4, s.model);
        bind_opt(*st, 5, s.workdir);
        st->bind(6, s.origin);
        bind_opt(*st, 7, s.origin_key);
        bind_opt(*st, 8, s.external_id);
        st->bind(9, s.permission_mode);
        st->bind(10, static_cast<int64_t>(s.created_at));
        st->bind(11, static_cast<int64_t>(s.updated_at));
        bind_opt(*st, 12, s.agent_id);
        st->exec();
    });
}
Status insert_session(const core::Core& core, const Session& s) {
    return with_db(core, [&](core::Db& db) { return insert_session(db, s); });
}

Result<std::vector<Session>> list_sessions(core::Db& db, std::int64_t limit) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kSessionList));
        // SQLite reads a negative LIMIT as no limit, so -1 lists every session, and 0 lists none.
        st->bind(1, static_cast<int64_t>(limit));
        std::vector<Session> out;
        while (st->executeStep()) out.push_back(session_from_row(*st));
        return out;
    });
}
Result<std::vector<Session>> list_sessions(const core::Core& core, std::int64_t limit) {
    return with_db(core, [&](core::Db& db) { return list_sessions(db, limit); });
}

// Writes all the listed columns from s, so a Session loaded earlier also puts back its old title,
// model or engine over newer changes. Use stamp_session_for_message or set_session_engine where
// only their columns should move. An id without a row updates nothing and still succeeds.
Status update_session(core::Db& db, const Session& s) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kSessionUpdate));
        st->bind(1, s.id);
        st->bind(2, s.title);
        st->bind(3, s.engine);
        bind_opt(*st, 4, s.model);
        bind_opt(*st, 5, s.workdir);
        bind_opt(*st, 6, s.external_id);
        st->bind(7, s.permission_mode);
        st->bind(8, static_cast<int64_t>(s.updated_at));
        bind_opt(*st, 9, s.agent_id);
        st->exec();
    });
}
Status update_session(const core::Core& core, const Session& s) {
    return with_db(core, [&](core::Db& db) { return update_session(db, s); });
}

// Call it before the message itself is stored: first_title is taken only while the session has no
// messages, so afterwards the title would stay as it was. With first_title "Plan trip", an empty
// session gets that title; one with a message keeps its own, as does any session when first_title
// is none. The agent is written only where agent_id is still NULL, so the first one stays.
Status stamp_session_for_message(core::Db& db, std::string_view id,
                                 const std::optional<std::string>& first_title,
                                 std::string_view agent_id, std::int64_t updated_at) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kSessionStampForMessage));
        st->bind(1, std::string(id));
        bind_opt(*st, 2, first_title);
        st->bind(3, std::string(agent_id));
        st->bind(4, static_cast<int64_t>(updated_at));
        st->exec();
    });
}

// Model and external_id are left as they are; only the engine and updated_at change.
Status set_session_engine(core::Db& db, std::string_view id, std::string_view engine,
                          std::int64_t updated_at) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kSessionSetEngine));
        st->bind(1, std::string(id));
        st->bind(2, std::string(engine));
        st->bind(3, static_cast<int64_t>(updated_at));
        st->exec();
    });
}

namespace {
nlohmann::ordered_json opt_text_json(const std::optional<std::string>& v) {
    // Both branches are wrapped because the conditional needs one common type. None becomes null,
    // while an empty string stays "".
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json write_session(const Session& s) {
    // The ordered type keeps the keys in the order they are assigned below. Optional fields are
    // written as null and not dropped, so a reader finds the same twelve keys for every session.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["title"] = s.title;
    j["engine"] = s.engine;
    j["model"] = opt_text_json(s.model);
    j["workdir"] = opt_text_json(s.workdir);
    j["origin"] = s.origin;
    j["originKey"] = opt_text_json(s.origin_key);
    j["externalId"] = opt_text_json(s.external_id);
    j["permissionMode"] = s.permission_mode;
    j["createdAt"] = s.created_at;
    j["updatedAt"] = s.updated_at;
    j["agentId"] = opt_text_json(s.agent_id);
    return j;
}

}  // namespace vantrel::store
