/*
 * Opens database files in temporary directories and checks what open_database leaves behind: the
 * full schema in a new file, the added columns in an old one, and the connection settings. Old
 * files are made by hand with a plain SQLite connection, which is closed before open_database sees
 * the file. The last test then works on the rows to check that deletes reach the dependent tables
 * and the full-text index.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "core/database.hpp"

namespace fs = std::filesystem;
using namespace vantrel::core;

namespace {

// A directory of its own for one test, removed with everything in it at the end. Declare it before
// the database, so that the connection closes before its file is deleted.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps test programs that run side by side apart, and the counter keeps
        // directories within one process apart.
        path = fs::temp_directory_path() /
               ("vantrel-db-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    static int& counter() {
        static int c = 0;
        return c;
    }
};

// Puts the whole schema into one text, in a fixed order, so that two states can be compared.
// SQLite stores no SQL for the indexes it makes itself, and joining NULL with || would turn the
// whole line into NULL, hence the IFNULL.
std::string schema_text(SQLite::Database& db) {
    SQLite::Statement q(db,
                        "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master "
                        "ORDER BY type, name");
    std::string out;
    while (q.executeStep()) out += q.getColumn(0).getString() + "\n";
    return out;
}

// Lists the schema's own objects of one type and drops SQLite's internal ones and the helper
// tables behind the full-text index. In LIKE an underscore stands for exactly one character, so
// the second pattern needs at least 13 of them and messages_fts itself, with 12, stays in the
// list.
std::vector<std::string> names(SQLite::Database& db, const char* type) {
    SQLite::Statement q(db,
                        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE "
                        "'sqlite_%' AND name NOT LIKE 'messages_fts_%' ORDER BY name");
    q.bind(1, type);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

}  // namespace

TEST(Database, FreshFileGetsTheWholeSchemaAndASecondRunChangesNothing) {
    TempDir dir;
    auto db = open_database(dir.path / "agent.db");
    ASSERT_TRUE(db) << db.error().message;
    std::string first = schema_text(**db);
    // Both steps have to be repeatable: on a finished database they must succeed and leave each
    // object's SQL text as it was.
    ASSERT_TRUE(apply_schema(**db));
    ASSERT_TRUE(apply_column_migrations(**db));
    EXPECT_EQ(schema_text(**db), first);

    EXPECT_EQ((*db)->execAndGet("PRAGMA journal_mode").getString(), "wal");
    // Unlike the journal mode, which is kept in the file, this setting and the busy timeout belong
    // to the connection and have to be set at each open. Without foreign keys switched on, the
    // cascades tested below would not run.
    EXPECT_EQ((*db)->execAndGet("PRAGMA foreign_keys").getInt(), 1);
    EXPECT_EQ((*db)->execAndGet("PRAGMA busy_timeout").getInt(), 5000);
    // A new file's schema is written without syncs; then, and on every later open, the
    // durability is SQLite's own: what a plain connection to the same file has.
    {
        // The synchronous setting is also per connection, so this one shows SQLite's built-in
        // value. Comparing with it avoids a fixed number, which could differ between builds of
        // SQLite.
        SQLite::Database plain((dir.path / "agent.db").string(), SQLite::OPEN_READONLY);
        const int builtin = plain.execAndGet("PRAGMA synchronous").getInt();
        EXPECT_EQ((*db)->execAndGet("PRAGMA synchronous").getInt(), builtin);
        auto again = open_database(dir.path / "agent.db");
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ((*again)->execAndGet("PRAGMA synchronous").getInt(), builtin);
    }

    EXPECT_EQ(names(**db, "table"),
              (std::vector<std::string>{"agent_engine_state", "agent_task_samples", "agent_tasks",
                                        "agents", "gateway_allow", "gateway_chat_users",
                                        "gateway_chats", "memories", "messages", "messages_fts",
                                        "schedules", "sessions", "settings"}));
    EXPECT_EQ(
        names(**db, "index"),
        (std::vector<std::string>{"agent_tasks_started", "agent_tasks_status", "messages_session",
                                  "sessions_origin_key", "sessions_updated"}));
    EXPECT_EQ(names(**db, "trigger"), (std::vector<std::string>{"messages_ad", "messages_ai"}));
    for (auto [table, col] : {std::pair{"sessions", "agent_id"},
                              {"messages", "agent_id"},
                              {"schedules", "agent_id"},
                              {"schedules", "kit_id"},
                              {"schedules", "kit_inputs"},
                              {"gateway_chats", "is_direct"}}) {
        SQLite::Statement q(**db, std::string("SELECT COUNT(*) FROM pragma_table_info('") + table +
                                      "') WHERE name = '" + col + "'");
        ASSERT_TRUE(q.executeStep());
        EXPECT_EQ(q.getColumn(0).getInt(), 1) << table << "." << col;
    }
}

TEST(Database, OldDatabaseGainsMigratedColumnsAndKeepsItsData) {
    TempDir dir;
    auto file = dir.path / "agent.db";
    {
        // A sessions table without agent_id and with one row. The block ends the connection before
        // the file is opened again.
        SQLite::Database old(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(
            "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL, engine TEXT NOT "
            "NULL, model TEXT, workdir TEXT, origin TEXT NOT NULL DEFAULT 'desktop', origin_key "
            "TEXT, external_id TEXT, permission_mode TEXT NOT NULL DEFAULT 'acceptEdits', "
            "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
            "INSERT INTO sessions (id, title, engine, created_at, updated_at) VALUES "
            "('s1', 'Old', 'codex', 1, 2);");
    }
    auto db = open_database(file);
    ASSERT_TRUE(db) << db.error().message;
    // The row must survive the migration, and its new column must be NULL because nothing is known
    // about its agent.
    SQLite::Statement q(**db, "SELECT title, agent_id IS NULL FROM sessions WHERE id = 's1'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "Old");
    EXPECT_EQ(q.getColumn(1).getInt(), 1);

    // The migrated table has the columns of a new database, in the same order.
    TempDir fresh_dir;
    auto fresh = open_database(fresh_dir.path / "agent.db");
    ASSERT_TRUE(fresh) << fresh.error().message;
    // SQLite appends a column added with ALTER TABLE at the end of the table. A new schema that
    // placed it elsewhere would give a different list here.
    const char* columns = "SELECT group_concat(name) FROM pragma_table_info('sessions')";
    EXPECT_EQ((*db)->execAndGet(columns).getString(), (*fresh)->execAndGet(columns).getString());
}

TEST(Database, KnownChatsOfAnOldDatabaseLearnWhichAreDirect) {
    TempDir dir;
    auto file = dir.path / "agent.db";
    {
        // Two chats from before is_direct existed. Only chat 42 has a row in gateway_chat_users,
        // and that is what tells the two apart.
        SQLite::Database old(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(
            "CREATE TABLE gateway_chats (platform TEXT NOT NULL, chat_id TEXT NOT NULL, title "
            "TEXT NOT NULL, last_seen INTEGER NOT NULL, PRIMARY KEY (platform, chat_id));"
            "CREATE TABLE gateway_chat_users (platform TEXT NOT NULL, chat_id TEXT NOT NULL, "
            "user_id TEXT NOT NULL, PRIMARY KEY (platform, chat_id));"
            "INSERT INTO gateway_chats VALUES ('telegram', '42', 'Me', 2), "
            "('telegram', '-100', 'Group', 1);"
            "INSERT INTO gateway_chat_users VALUES ('telegram', '42', '7');");
    }
    // After the first pass the user row is moved to chat -100. If the fill ran again on the second
    // open, -100 would turn into a direct chat and the same expected rows would no longer match.
    for (int opened = 0; opened < 2; ++opened) {  // the fill runs once, with the column
        auto db = open_database(file);
        ASSERT_TRUE(db) << db.error().message;
        // NULL is shown as -1 so that unknown differs from a stored 0. Ordering by last_seen puts
        // -100, seen at 1, before 42, seen at 2.
        SQLite::Statement q(
            **db, "SELECT chat_id, IFNULL(is_direct, -1) FROM gateway_chats ORDER BY last_seen");
        std::vector<std::pair<std::string, int>> rows;
        while (q.executeStep())
            rows.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getInt());
        EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{{"-100", -1}, {"42", 1}}));
        (*db)->exec("UPDATE gateway_chat_users SET chat_id = '-100'");
    }
}

TEST(Database, CascadesAndFullTextFollowTheRows) {
    TempDir dir;
    auto db = open_database(dir.path / "agent.db");
    ASSERT_TRUE(db);
    auto& d = **db;
    // Parents go in before the rows that refer to them, the session before its message and the
    // task before its sample, because foreign keys are enforced on this connection.
    d.exec(
        "INSERT INTO sessions (id, title, engine, created_at, updated_at) VALUES ('s', 't', 'e', "
        "1, 1);"
        "INSERT INTO messages (session_id, role, content, created_at) VALUES ('s', 'user', "
        "'zebra crossing', 1);"
        "INSERT INTO agent_engine_state VALUES ('s', 'a', 'codex', 'x');"
        "INSERT INTO agent_tasks (id, agent_id, session_id, title, origin, status, started_at, "
        "updated_at) VALUES ('t', 'a', 's', 'T', 'desktop', 'done', 1, 1);"
        "INSERT INTO agent_task_samples VALUES ('t', 1, 'done', 0, 0, 0, 0, NULL);");
    // Asks the index and not the messages table, so it shows whether the triggers keep the index
    // in step.
    auto hits = [&] {
        return d.execAndGet("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'zebra'")
            .getInt();
    };
    EXPECT_EQ(hits(), 1);
    // The cascade deletes the message, and the delete trigger on messages then takes its text out
    // of the index. The engine state goes with the session, but the task stays, so tasks outlive
    // the session they ran in.
    d.exec("DELETE FROM sessions WHERE id = 's'");
    EXPECT_EQ(hits(), 0);
    EXPECT_EQ(d.execAndGet("SELECT COUNT(*) FROM agent_engine_state").getInt(), 0);
    EXPECT_EQ(d.execAndGet("SELECT COUNT(*) FROM agent_tasks").getInt(), 1);
    // Samples hang on the task, not on the session, so they go only now.
    d.exec("DELETE FROM agent_tasks");
    EXPECT_EQ(d.execAndGet("SELECT COUNT(*) FROM agent_task_samples").getInt(), 0);
}
