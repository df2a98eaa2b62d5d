// Opening "agent.db", its schema and column migrations.
#pragma once

#include <filesystem>
#include <memory>

#include "util/app_error.hpp"

namespace SQLite {
class Database;
}

namespace vantrel::core {

// Opens (creating when missing) the database with WAL, foreign keys and busy_timeout 5000,
// then applies the schema batch and the column migrations.
Result<std::unique_ptr<SQLite::Database>> open_database(const std::filesystem::path& file);

Status apply_schema(SQLite::Database& db);
Status apply_column_migrations(SQLite::Database& db);

// The schema batch as one SQL text, in the order it is run.
const char* schema_sql();

// Runs `fn` and maps a SQLiteCpp exception to the INTERNAL record.
template <typename F>
auto sql_call(F&& fn) -> Result<decltype(fn())>;

AppError sqlite_error(const std::exception& e);

template <typename F>
auto sql_call(F&& fn) -> Result<decltype(fn())> {
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            return {};
        } else {
            return fn();
        }
    } catch (const std::exception& e) {
        return fail(sqlite_error(e));
    }
}

}  // namespace vantrel::core
