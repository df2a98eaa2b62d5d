// Strict column reading and statement helpers shared by the store modules (internal).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/core.hpp"
#include "core/database.hpp"

namespace vantrel::store::detail {

// A column of an unexpected storage type; sql_call maps it to INTERNAL like any database error.
struct ColumnTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_column_type(const SQLite::Statement& st, int i);

inline std::string col_text(const SQLite::Statement& st, int i) {
    SQLite::Column c = st.getColumn(i);
    if (!c.isText()) throw_column_type(st, i);
    return std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.size()));
}

inline std::optional<std::string> col_opt_text(const SQLite::Statement& st, int i) {
    if (st.getColumn(i).isNull()) return std::nullopt;
    return col_text(st, i);
}

inline std::int64_t col_int(const SQLite::Statement& st, int i) {
    SQLite::Column c = st.getColumn(i);
    if (!c.isInteger()) throw_column_type(st, i);
    return c.getInt64();
}

inline void bind_opt(SQLite::Statement& st, int i, const std::optional<std::string>& v) {
    if (v) {
        st.bind(i, *v);
    } else {
        st.bind(i);
    }
}

// Resets a cached statement when the operation that used it ends, so no read stays open.
class StatementScope {
  public:
    explicit StatementScope(SQLite::Statement& st) : st_(st) {}
    StatementScope(const StatementScope&) = delete;
    ~StatementScope() { st_.tryReset(); }
    SQLite::Statement& operator*() const { return st_; }
    SQLite::Statement* operator->() const { return &st_; }

  private:
    SQLite::Statement& st_;
};

// Locks the database of Core and runs fn(Db&) inside sql_call.
template <typename F>
auto with_db(const core::Core& c, F&& fn) -> decltype(fn(std::declval<core::Db&>())) {
    auto guard = c.lock_db();
    if (!guard) return fail(std::move(guard).error());
    return fn(**guard);
}

}  // namespace vantrel::store::detail
