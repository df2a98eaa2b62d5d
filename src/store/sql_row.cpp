#include "store/sql_row.hpp"

namespace vantrel::store::detail {

namespace {
const char* type_name(int t) {
    if (t == SQLite::INTEGER) return "Integer";
    if (t == SQLite::FLOAT) return "Real";
    if (t == SQLite::TEXT) return "Text";
    if (t == SQLite::BLOB) return "Blob";
    return "Null";
}
}  // namespace

void throw_column_type(const SQLite::Statement& st, int i) {
    SQLite::Column c = st.getColumn(i);
    throw ColumnTypeError(std::string("Invalid column type ") + type_name(c.getType()) +
                          " at index: " + std::to_string(i) + ", name: " + c.getName());
}

}  // namespace vantrel::store::detail
