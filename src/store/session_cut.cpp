/*
 * Edits a conversation at a message id: cuts it there, copies what comes before it into another
 * session, or removes it whole. Each change runs its statements in a named savepoint inside
 * core::sql_call, so a statement that throws first has the savepoint undone, and the exception
 * then travels on to sql_call, whose result the caller gets. The lookup of a user message only
 * reads and takes no savepoint.
 */
#include "store/session_cut.hpp"

#include <stdexcept>

#include "store/sql_row.hpp"

namespace vantrel::store {

using namespace detail;

namespace {

constexpr const char* kUserMessageText =
    "SELECT content FROM messages WHERE session_id = ?1 AND id = ?2 AND role = 'user'";
// The bound is inclusive here and exclusive in kForkCopy: with ids 3, 5 and 8 in a session and 5
// chosen, the cut removes 5 and 8, while a fork copies 3 alone.
constexpr const char* kCutMessages = "DELETE FROM messages WHERE session_id = ?1 AND id >= ?2";
constexpr const char* kCutEngineState = "DELETE FROM agent_engine_state WHERE session_id = ?1";
constexpr const char* kCutSession =
    "UPDATE sessions SET external_id = NULL, updated_at = ?2 WHERE id = ?1";
constexpr const char* kDeleteMessages = "DELETE FROM messages WHERE session_id = ?1";
constexpr const char* kDeleteSession = "DELETE FROM sessions WHERE id = ?1";
// The id column is left out, so the copies get ids of their own; ORDER BY inserts them in the
// source's order, which counts because a conversation is read back by id.
constexpr const char* kForkCopy =
    "INSERT INTO messages(session_id, role, content, payload, created_at, agent_id)\n"
    "             SELECT ?2, role, content, payload, created_at, agent_id FROM messages WHERE "
    "session_id = ?1 AND id < ?3 ORDER BY id";

// A savepoint rather than BEGIN, so each operation also works inside a caller's transaction.
template <typename F>
void in_savepoint(core::Db& db, const char* name, F&& body) {
    const std::string n(name);
    db->exec("SAVEPOINT " + n);
    try {
        body();
        db->exec("RELEASE " + n);
    } catch (...) {
        // ROLLBACK TO undoes the changes but keeps the savepoint open. Without the RELEASE after
        // it, an outermost savepoint would leave its transaction open on the connection.
        db->exec("ROLLBACK TO " + n);
        db->exec("RELEASE " + n);
        throw;
    }
}

}  // namespace

Result<std::optional<std::string>> load_user_message_text(core::Db& db,
                                                          std::string_view session_id,
                                                          std::int64_t message_id) {
    return core::sql_call([&]() -> std::optional<std::string> {
        StatementScope st(db.prepared(kUserMessageText));
        st->bind(1, std::string(session_id));
        st->bind(2, static_cast<int64_t>(message_id));
        if (!st->executeStep()) return std::nullopt;
        return col_text(*st, 0);
    });
}

Status cut_session_messages(core::Db& db, std::string_view session_id, std::int64_t message_id,
                            std::int64_t now) {
    return core::sql_call([&] {
        in_savepoint(db, "cut_session", [&] {
            {
                StatementScope st(db.prepared(kCutMessages));
                st->bind(1, std::string(session_id));
                st->bind(2, static_cast<int64_t>(message_id));
                st->exec();
            }
            {
                // The session row survives a cut, so no cascade clears its engine state; it has to
                // be deleted explicitly.
                StatementScope st(db.prepared(kCutEngineState));
                st->bind(1, std::string(session_id));
                st->exec();
            }
            StatementScope st(db.prepared(kCutSession));
            st->bind(1, std::string(session_id));
            st->bind(2, static_cast<int64_t>(now));
            st->exec();
        });
    });
}

Status insert_forked_session(core::Db& db, const Session& fork, std::string_view source_id,
                             std::int64_t before_id) {
    return core::sql_call([&] {
        in_savepoint(db, "fork_session", [&] {
            // insert_session reports a failure in its result and does not throw. Turning it into
            // an exception is what makes in_savepoint roll back; a plain return would release the
            // savepoint as if all had gone well.
            if (auto inserted = insert_session(db, fork); !inserted)
                throw std::runtime_error(inserted.error().message);
            StatementScope st(db.prepared(kForkCopy));
            st->bind(1, std::string(source_id));
            st->bind(2, fork.id);
            st->bind(3, static_cast<int64_t>(before_id));
            st->exec();
        });
    });
}

Status delete_session_rows(core::Db& db, std::string_view session_id) {
    return core::sql_call([&] {
        in_savepoint(db, "delete_session", [&] {
            for (const char* sql : {kDeleteMessages, kDeleteSession}) {
                StatementScope st(db.prepared(sql));
                st->bind(1, std::string(session_id));
                st->exec();
            }
        });
    });
}

}  // namespace vantrel::store
