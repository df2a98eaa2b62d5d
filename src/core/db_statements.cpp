// The per-connection statement cache of Db.
#include <SQLiteCpp/SQLiteCpp.h>

#include "core/core.hpp"

namespace vantrel::core {

SQLite::Statement& Db::prepared(std::string_view sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        auto st = std::make_unique<SQLite::Statement>(*conn, std::string(sql));
        it = statements_.emplace(std::string(sql), std::move(st)).first;
    }
    SQLite::Statement& st = *it->second;
    // SQLite's reset reports the previous step's error again; the non-throwing form keeps one
    // failed run from blocking the statement's next use.
    st.tryReset();
    st.clearBindings();
    return st;
}

}  // namespace vantrel::core
