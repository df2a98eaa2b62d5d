/*
 * Writes and reads the rows of the messages table and turns messages into JSON. An insert adds the
 * row and moves the session's timestamp under one savepoint, then returns a Message assembled from
 * its arguments and the new row id. Loading goes the other way: message_from_row repairs the text
 * and parse_payload turns the stored payload back into JSON. The Core overloads obtain a
 * connection and forward to the Db overloads, where sql_call wraps the work into a Result.
 */
#include "store/messages.hpp"

#include <nlohmann/json.hpp>

#include "store/sql_row.hpp"
#include "util/json_parse.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {

using namespace detail;

namespace {

constexpr const char* kMessageInsert =
    "INSERT INTO messages(session_id, role, content, payload, created_at, agent_id) VALUES (?1, "
    "?2, ?3, ?4, ?5, ?6)";
constexpr const char* kMessageTouchSession = "UPDATE sessions SET updated_at = ?2 WHERE id = ?1";
// The column order must match the indexes that message_from_row reads.
constexpr const char* kMessageLoad =
    "SELECT id, session_id, role, content, payload, created_at, agent_id FROM messages WHERE "
    "session_id = ?1 ORDER BY id";
// MAX over no rows is NULL, which COALESCE turns into 0. An aggregate without GROUP BY yields
// exactly one row, so last_message_id can read it after a single step.
constexpr const char* kMessageLastId =
    "SELECT COALESCE(MAX(id), 0) FROM messages WHERE session_id = ?1";
// A savepoint rather than BEGIN, so the insert also works inside a caller's transaction.
constexpr const char* kMessageSavepoint = "SAVEPOINT insert_message";
constexpr const char* kMessageRelease = "RELEASE insert_message";
// ROLLBACK TO undoes the work but leaves the savepoint open, so a RELEASE has to follow it.
constexpr const char* kMessageRollback = "ROLLBACK TO insert_message";

Message message_from_row(const SQLite::Statement& st) {
    Message m;
    m.id = col_int(st, 0);
    m.session_id = col_text(st, 1);
    m.role = col_text(st, 2);
    // Rows written by older versions or from raw tool output may hold bytes that are not
    // UTF-8; they read as U+FFFD so every later dump and slice of the text is sound.
    m.content = col_text(st, 3);
    if (!util::utf8_valid(m.content)) m.content = util::utf8_lossy(m.content);
    // A NULL column and text that does not parse both end up as no payload, so a damaged payload
    // does not stop the session from loading.
    m.payload = parse_payload(col_opt_text(st, 4));
    m.created_at = col_int(st, 5);
    m.agent_id = col_opt_text(st, 6);
    return m;
}

void run_fixed(core::Db& db, const char* sql) {
    StatementScope st(db.prepared(sql));
    st->exec();
}

}  // namespace

// The stored text null gives a JsonValue holding JSON null, which is distinct from the nullopt for
// a NULL column.
std::optional<JsonValue> parse_payload(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = util::parse_json(*text);
    if (!v) return std::nullopt;
    return JsonValue(std::move(*v));
}

Result<Message> insert_message(core::Db& db, std::string_view session_id, std::string_view role,
                               std::string_view content, std::optional<JsonValue> payload,
                               std::optional<std::string> agent_id) {
    // One clock reading serves the row, the session and the returned Message, so all three carry
    // the same time.
    const std::int64_t now = util::now_ms();
    // Stays empty without a payload, which leaves the column NULL; a payload of JSON null is
    // stored as the text null instead.
    std::optional<std::string> text;
    // Invalid UTF-8 from a tool's output becomes U+FFFD instead of an exception.
    if (payload) text = util::json_read::dump_compact(**payload);
    auto inserted = core::sql_call([&] {
        run_fixed(db, kMessageSavepoint);
        try {
            {
                // The inner block ends this statement's scope before the next statement and the
                // release run.
                StatementScope st(db.prepared(kMessageInsert));
                st->bind(1, std::string(session_id));
                st->bind(2, std::string(role));
                st->bind(3, std::string(content));
                bind_opt(*st, 4, text);
                st->bind(5, static_cast<int64_t>(now));
                bind_opt(*st, 6, agent_id);
                st->exec();
            }
            // Taken on the same connection right after the insert, before another statement runs.
            const std::int64_t id = db->getLastInsertRowid();
            {
                StatementScope st(db.prepared(kMessageTouchSession));
                st->bind(1, std::string(session_id));
                st->bind(2, static_cast<int64_t>(now));
                st->exec();
            }
            // With no transaction around it, releasing the outermost savepoint commits; inside a
            // caller's transaction the changes wait for the caller's commit.
            run_fixed(db, kMessageRelease);
            return id;
        } catch (...) {
            // The rollback removes a row inserted ahead of a failed session update; the release
            // then closes the savepoint so that it does not stay open on the connection. Only
            // after both does the error go on to sql_call.
            run_fixed(db, kMessageRollback);
            run_fixed(db, kMessageRelease);
            throw;
        }
    });
    if (!inserted) return fail(std::move(inserted).error());
    return Message{*inserted,          std::string(session_id),
                   std::string(role),  std::string(content),
                   std::move(payload), now,
                   std::move(agent_id)};
}

Result<Message> insert_message(const core::Core& core, std::string_view session_id,
                               std::string_view role, std::string_view content,
                               std::optional<JsonValue> payload) {
    return with_db(core, [&](core::Db& db) {
        // agent_id keeps its default, so a row stored this way names no agent. The payload is
        // moved out, so this lambda is good for one call.
        return insert_message(db, session_id, role, content, std::move(payload));
    });
}

Result<std::vector<Message>> load_session_messages(core::Db& db, std::string_view session_id) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kMessageLoad));
        st->bind(1, std::string(session_id));
        std::vector<Message> out;
        while (st->executeStep()) out.push_back(message_from_row(*st));
        return out;
    });
}
Result<std::vector<Message>> load_session_messages(const core::Core& core,
                                                   std::string_view session_id) {
    return with_db(core, [&](core::Db& db) { return load_session_messages(db, session_id); });
}

Result<std::int64_t> last_message_id(core::Db& db, std::string_view session_id) {
    return core::sql_call([&]() -> std::int64_t {
        StatementScope st(db.prepared(kMessageLastId));
        st->bind(1, std::string(session_id));
        st->executeStep();
        return col_int(*st, 0);
    });
}
Result<std::int64_t> last_message_id(const core::Core& core, std::string_view session_id) {
    return with_db(core, [&](core::Db& db) { return last_message_id(db, session_id); });
}

nlohmann::ordered_json write_message(const Message& m) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = m.id;
    j["sessionId"] = m.session_id;
    j["role"] = m.role;
    j["content"] = m.content;
    // No payload and a payload of JSON null look the same in this form: both come out as null.
    j["payload"] = m.payload ? nlohmann::ordered_json(**m.payload) : nlohmann::ordered_json();
    j["createdAt"] = m.created_at;
    j["agentId"] = m.agent_id ? nlohmann::ordered_json(*m.agent_id) : nlohmann::ordered_json();
    return j;
}

}  // namespace vantrel::store
