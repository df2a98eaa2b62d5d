/*
 * Keeps the gateway's permission and chat records in SQLite and writes them as JSON for display.
 * Three tables work together: gateway_allow says who may talk to the bot, gateway_chats which
 * chats it has seen, and gateway_chat_users which user a direct chat belongs to. The last one
 * exists so that removing a user can also find that user's chats. Database work runs inside
 * core::sql_call, so an exception from SQLiteCpp or from the column checks reaches the caller as
 * an error result.
 */
#include "gateway/chat_store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/database.hpp"
#include "store/sql_row.hpp"
#include "util/random.hpp"

namespace vantrel::gateway {
namespace {

using store::detail::StatementScope;

// On a repeat only the display name changes. added_at stays, so pairing again does not move the
// user in the list, which is sorted by that time.
constexpr const char* kUpsertAllowed =
    "INSERT INTO gateway_allow(platform, user_id, display, added_at) VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT(platform, user_id) DO UPDATE SET display = excluded.display";
// A chat's kind never changes on its platform; an upsert that does not know it keeps it.
constexpr const char* kUpsertChat =
    "INSERT INTO gateway_chats(platform, chat_id, title, last_seen, is_direct) VALUES (?1, ?2, "
    "?3, ?4, ?5)\n"
    "             ON CONFLICT(platform, chat_id) DO UPDATE SET title = excluded.title, "
    "last_seen = excluded.last_seen, is_direct = COALESCE(excluded.is_direct, "
    "gateway_chats.is_direct)";

// Binds ?1 to ?3 and the current time as ?4; `more` binds the rest.
template <typename More>
Status upsert(core::Db& db, const char* sql, std::string_view a, std::string_view b,
              std::string_view c, More&& more) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(sql));
        st->bind(1, std::string(a));
        st->bind(2, std::string(b));
        st->bind(3, std::string(c));
        st->bind(4, static_cast<std::int64_t>(util::now_ms()));
        // Runs after the shared parameters and before exec, since every value has to be bound by
        // the time the statement executes.
        more(*st);
        st->exec();
    });
}

// Expects a COUNT(*) query with two text parameters. Such a query yields one row even when nothing
// matches, so the step result needs no check and no match reads as 0, hence false.
Result<bool> count_above_zero(core::Db& db, const char* sql, std::string_view a,
                              std::string_view b) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(sql));
        st->bind(1, std::string(a));
        st->bind(2, std::string(b));
        st->executeStep();
        return st->getColumn(0).getInt64() > 0;
    });
}

// A column of another type fails the whole listing (SQLite would convert it silently).
std::string text_column(SQLite::Statement& st, int i) {
    // NULL is not text either, so it is refused as well instead of being read as an empty string.
    if (!st.getColumn(i).isText())
        throw SQLite::Exception("gateway row: column " + std::to_string(i) + " is not text");
    return st.getColumn(i).getString();
}
std::int64_t integer_column(SQLite::Statement& st, int i) {
    if (!st.getColumn(i).isInteger())
        throw SQLite::Exception("gateway row: column " + std::to_string(i) + " is not an integer");
    return st.getColumn(i).getInt64();
}
std::optional<bool> flag_column(SQLite::Statement& st, int i) {
    // Tested first because integer_column would throw on NULL, while here NULL is a legal value
    // meaning the kind is not known.
    if (st.getColumn(i).isNull()) return std::nullopt;
    return integer_column(st, i) != 0;
}

}  // namespace

Status upsert_allowed_user(core::Db& db, std::string_view platform, std::string_view user_id,
                           std::string_view display) {
    // The statement has just the four shared parameters, so there is nothing more to bind.
    return upsert(db, kUpsertAllowed, platform, user_id, display, [](SQLite::Statement&) {});
}

Status upsert_bot_chat(core::Db& db, std::string_view platform, std::string_view chat_id,
                       std::string_view title, std::optional<bool> is_direct) {
    return upsert(db, kUpsertChat, platform, chat_id, title, [&](SQLite::Statement& st) {
        // With 1 stored and no kind given, COALESCE(NULL, 1) keeps the 1; a new chat has nothing
        // to fall back on and stays NULL.
        if (is_direct)
            st.bind(5, *is_direct ? 1 : 0);
        else
            st.bind(5);  // NULL
    });
}

Status record_direct_chat_user(core::Db& db, std::string_view platform, std::string_view chat_id,
                               std::string_view user_id) {
    // Platform and chat id identify the row, so a chat has one recorded user and a later one
    // replaces the earlier.
    return core::sql_call([&] {
        StatementScope st(db.prepared(
            "INSERT INTO gateway_chat_users(platform, chat_id, user_id) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(platform, chat_id) DO UPDATE SET user_id = excluded.user_id"));
        st->bind(1, std::string(platform));
        st->bind(2, std::string(chat_id));
        st->bind(3, std::string(user_id));
        st->exec();
    });
}

Result<std::vector<BotChat>> list_gateway_chats(core::Db& db) {
    return core::sql_call([&] {
        StatementScope st(
            db.prepared("SELECT platform, chat_id, title, last_seen, is_direct FROM gateway_chats "
                        "ORDER BY last_seen DESC"));
        std::vector<BotChat> out;
        // Columns are read by position and fill BotChat in field order, so the SELECT list, these
        // indexes and the struct have to change together.
        while (st->executeStep())
            out.push_back({text_column(*st, 0), text_column(*st, 1), text_column(*st, 2),
                           integer_column(*st, 3), flag_column(*st, 4)});
        return out;
    });
}

// Paired here means only that the chat has a row in gateway_chats; whether a sender may use the
// bot is the question is_allowed_user answers.
Result<bool> is_chat_paired(core::Db& db, std::string_view platform, std::string_view chat_id) {
    return count_above_zero(
        db, "SELECT COUNT(*) FROM gateway_chats WHERE platform = ?1 AND chat_id = ?2", platform,
        chat_id);
}

// A database error is a failed result, not false, so callers have to test both layers before they
// let someone in.
Result<bool> is_allowed_user(core::Db& db, std::string_view platform, std::string_view user_id) {
    return count_above_zero(
        db, "SELECT COUNT(*) FROM gateway_allow WHERE platform = ?1 AND user_id = ?2", platform,
        user_id);
}

Result<std::vector<AllowedUser>> list_allowed_users(core::Db& db) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(
            "SELECT platform, user_id, display, added_at FROM gateway_allow WHERE (?1 IS NULL OR "
            "platform = ?1) ORDER BY added_at"));
        // Binding NULL makes the first half of the condition true for each row, so all platforms
        // are listed; a platform name bound here would narrow the list to that one.
        st->bind(1);
        std::vector<AllowedUser> out;
        while (st->executeStep())
            out.push_back({text_column(*st, 0), text_column(*st, 1), text_column(*st, 2),
                           integer_column(*st, 3)});
        return out;
    });
}

Status remove_allowed_user(core::Db& db, std::string_view platform, std::string_view user_id) {
    return core::sql_call([&] {
        // The three deletes take effect together or not at all: if one throws, the transaction is
        // rolled back when it goes out of scope without a commit.
        SQLite::Transaction tx(*db);
        // Runs one delete; each of the three takes the platform as ?1 and the user as ?2.
        auto run = [&](const char* sql) {
            SQLite::Statement st(*db, sql);
            st.bind(1, std::string(platform));
            st.bind(2, std::string(user_id));
            st.exec();
        };
        run("DELETE FROM gateway_allow WHERE platform = ?1 AND user_id = ?2");
        // Has to run before the last delete, because it looks up the user's chats in
        // gateway_chat_users. Chats recorded for another user, or for none, stay.
        run("DELETE FROM gateway_chats WHERE platform = ?1 AND chat_id IN (SELECT chat_id FROM "
            "gateway_chat_users WHERE platform = ?1 AND user_id = ?2)");
        run("DELETE FROM gateway_chat_users WHERE platform = ?1 AND user_id = ?2");
        tx.commit();
    });
}

std::string write_allowed_users(const std::vector<AllowedUser>& users) {
    // The ordered variant writes keys in the order given here, where plain nlohmann::json would
    // sort them. An empty list gives "[]".
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& u : users)
        a.push_back({{"platform", u.platform},
                     {"userId", u.user_id},
                     {"display", u.display},
                     {"addedAt", u.added_at}});
    // Names come from the chat platforms, so invalid UTF-8 is replaced rather than allowed to make
    // dump throw.
    return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_bot_chats(const std::vector<BotChat>& chats) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& c : chats)
        a.push_back({{"platform", c.platform},
                     {"chatId", c.chat_id},
                     {"title", c.title},
                     {"lastSeen", c.last_seen},
                     {"isDirect", c.is_direct ? nlohmann::ordered_json(*c.is_direct) : nullptr}});
    // Replaces invalid UTF-8 for the same reason as in write_allowed_users; chat titles come from
    // outside too.
    return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantrel::gateway
