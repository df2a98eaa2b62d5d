#include "core/database.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

namespace vantrel::core {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  engine TEXT NOT NULL,
  model TEXT,
  workdir TEXT,
  origin TEXT NOT NULL DEFAULT 'desktop',
  origin_key TEXT,
  external_id TEXT,
  permission_mode TEXT NOT NULL DEFAULT 'acceptEdits',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  agent_id TEXT
);
CREATE INDEX IF NOT EXISTS sessions_updated ON sessions(updated_at DESC);
CREATE INDEX IF NOT EXISTS sessions_origin_key ON sessions(origin_key);

CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  payload TEXT,
  created_at INTEGER NOT NULL,
  agent_id TEXT
);
CREATE INDEX IF NOT EXISTS messages_session ON messages(session_id, id);

CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(content, content='messages', content_rowid='id');
CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', old.id, old.content);
END;

CREATE TABLE IF NOT EXISTS memories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  target TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS schedules (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  prompt TEXT NOT NULL,
  kind TEXT NOT NULL,
  interval_min INTEGER,
  time_hhmm TEXT,
  weekdays INTEGER,
  engine TEXT NOT NULL,
  workdir TEXT,
  deliver TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  last_run_at INTEGER,
  next_run_at INTEGER,
  last_status TEXT,
  created_at INTEGER NOT NULL,
  agent_id TEXT,
  kit_id TEXT,
  kit_inputs TEXT
);

CREATE TABLE IF NOT EXISTS agents (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  instructions TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL,
  priority TEXT NOT NULL,
  permission_mode TEXT NOT NULL DEFAULT 'acceptEdits',
  workdir TEXT,
  sort INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS agent_engine_state (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL,
  engine TEXT NOT NULL,
  external_id TEXT NOT NULL,
  PRIMARY KEY (session_id, agent_id, engine)
);

CREATE TABLE IF NOT EXISTS gateway_allow (
  platform TEXT NOT NULL,
  user_id TEXT NOT NULL,
  display TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (platform, user_id)
);

CREATE TABLE IF NOT EXISTS gateway_chats (
  platform TEXT NOT NULL,
  chat_id TEXT NOT NULL,
  title TEXT NOT NULL,
  last_seen INTEGER NOT NULL,
  is_direct INTEGER,
  PRIMARY KEY (platform, chat_id)
);

-- The user a direct chat belongs to, so removing the user forgets the chat too.
CREATE TABLE IF NOT EXISTS gateway_chat_users (
  platform TEXT NOT NULL,
  chat_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (platform, chat_id)
);

CREATE TABLE IF NOT EXISTS agent_tasks (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  title TEXT NOT NULL,
  origin TEXT NOT NULL,
  status TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  updated_at INTEGER NOT NULL,
  services TEXT NOT NULL DEFAULT '[]',
  steps TEXT NOT NULL DEFAULT '[]',
  note TEXT,
  waiting TEXT,
  tool_count INTEGER NOT NULL DEFAULT 0,
  error_count INTEGER NOT NULL DEFAULT 0,
  input_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens INTEGER NOT NULL DEFAULT 0,
  after_task_id TEXT
);
CREATE INDEX IF NOT EXISTS agent_tasks_started ON agent_tasks(started_at);
CREATE INDEX IF NOT EXISTS agent_tasks_status ON agent_tasks(status);

CREATE TABLE IF NOT EXISTS agent_task_samples (
  task_id TEXT NOT NULL REFERENCES agent_tasks(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  status TEXT NOT NULL,
  tool_count INTEGER NOT NULL,
  error_count INTEGER NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  step TEXT,
  PRIMARY KEY (task_id, at)
);
)SQL";

// The columns that older databases lack (a new one gets them from the schema above, with
// no ALTER TABLE and its reading of the whole schema).
struct Migration {
    const char* table;
    const char* column;
    const char* type;
    const char* fill = nullptr;  // run once, right after the column was added
};

constexpr Migration kMigrations[] = {
    {"sessions", "agent_id", "TEXT"},
    {"messages", "agent_id", "TEXT"},
    {"schedules", "agent_id", "TEXT"},
    {"schedules", "kit_id", "TEXT"},
    {"schedules", "kit_inputs", "TEXT"},
    // Whether a known chat is a one-to-one chat, as its platform said when the chat was
    // seen: 1 direct, 0 a group, NULL not known (a chat brought back from a bundle). The
    // direct chats recorded before the column existed are the ones with an owner row.
    {"gateway_chats", "is_direct", "INTEGER",
     "UPDATE gateway_chats SET is_direct = 1 WHERE EXISTS (SELECT 1 FROM gateway_chat_users u "
     "WHERE u.platform = gateway_chats.platform AND u.chat_id = gateway_chats.chat_id)"},
};

}  // namespace

const char* schema_sql() {
    return kSchema;
}

AppError sqlite_error(const std::exception& e) {
    return AppError::from_sqlite(e.what());
}

Status apply_schema(SQLite::Database& db) {
    return sql_call([&] { db.exec(kSchema); });
}

Status apply_column_migrations(SQLite::Database& db) {
    return sql_call([&] {
        for (const auto& m : kMigrations) {
            // Table names come from the fixed table above, never from outside input.
            SQLite::Statement info(db, std::string("PRAGMA table_info(") + m.table + ")");
            bool present = false;
            while (info.executeStep()) {
                if (info.getColumn(1).getString() == m.column) present = true;
            }
            if (!present) {
                // A savepoint, not a transaction: the column and its fill land together
                // whether or not the caller has a transaction open (opening the database
                // runs the whole set-up in one).
                db.exec("SAVEPOINT add_column");
                try {
                    db.exec(std::string("ALTER TABLE ") + m.table + " ADD COLUMN " + m.column +
                            " " + m.type);
                    if (m.fill) db.exec(m.fill);
                    db.exec("RELEASE add_column");
                } catch (...) {
                    db.exec("ROLLBACK TO add_column; RELEASE add_column");
                    throw;
                }
            }
        }
    });
}

namespace {

Result<std::unique_ptr<SQLite::Database>> open_connection(const std::filesystem::path& file,
                                                          bool unsynced) {
    return sql_call([&] {
        auto d = std::make_unique<SQLite::Database>(file.string(),
                                                    SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        if (unsynced) d->exec("PRAGMA synchronous=OFF");
        d->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;");
        return d;
    });
}

}  // namespace

Result<std::unique_ptr<SQLite::Database>> open_database(const std::filesystem::path& file) {
    // A database made now holds nothing yet: its switch to WAL and its schema are written
    // without waiting for the disk (six syncs, most of a first start's time on a busy disk).
    // A crash before they reach the disk leaves an empty file or a log whose frames fail
    // their checksums, and the next start makes the database again. Then the connection
    // has SQLite's own durability: a commit (a message the user was told is saved) has
    // reached the disk when it returns, so a power loss cannot undo it.
    std::error_code ec;
    const bool made_now = !std::filesystem::exists(std::filesystem::symlink_status(file, ec));
    auto db = VTRY(open_connection(file, made_now));
    // The schema and its later columns in one transaction: one commit, and SQLite reads the
    // changed schema once instead of after every statement (most of a first start's time).
    {
        auto tx = VTRY(sql_call([&] { return std::make_unique<SQLite::Transaction>(*db); }));
        VTRY_VOID(apply_schema(*db));
        VTRY_VOID(apply_column_migrations(*db));
        VTRY_VOID(sql_call([&] { tx->commit(); }));
    }
    if (!made_now) return db;
    // Back to the setting a connection to this file starts with (WAL's own default
    // included), as SQLite was built: read from a second connection rather than assumed.
    VTRY_VOID(sql_call([&] {
        SQLite::Database probe(file.string(), SQLite::OPEN_READWRITE);
        db->exec("PRAGMA synchronous=" +
                 std::to_string(probe.execAndGet("PRAGMA synchronous").getInt()));
    }));
    return db;
}

}  // namespace vantrel::core
