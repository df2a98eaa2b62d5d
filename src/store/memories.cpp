/*
 * Stores notes in the memories table and renders a list of them as one size-limited section of
 * prompt text. Each database operation has two forms: the Core overload obtains a connection
 * through with_db and hands it to the Db overload, which runs a prepared statement inside sql_call
 * and returns a Result. Rendering touches no database and relies on its caller for the order:
 * given the newest-first list that the query produces, it keeps the newest entries that fit and
 * shows them by ascending id.
 */
#include "store/memories.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "store/sql_row.hpp"
#include "util/random.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {

using namespace detail;

namespace {

constexpr const char* kMemoryList =
    "SELECT id, target, content, updated_at FROM memories ORDER BY updated_at DESC";
// ?3 fills both time columns, so a new row starts with created_at equal to updated_at.
constexpr const char* kMemoryAdd =
    "INSERT INTO memories(target, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)";
// Leaves created_at alone and moves updated_at, so an edited memory rises in the newest-first
// list.
constexpr const char* kMemoryUpdate =
    "UPDATE memories SET content = ?2, updated_at = ?3 WHERE id = ?1";
constexpr const char* kMemoryDelete = "DELETE FROM memories WHERE id = ?1";

Memory memory_from_row(const SQLite::Statement& st) {
    return Memory{col_int(st, 0), col_text(st, 1), col_text(st, 2), col_int(st, 3)};
}

}  // namespace

Result<std::vector<Memory>> list_memories(core::Db& db) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kMemoryList));
        std::vector<Memory> out;
        while (st->executeStep()) out.push_back(memory_from_row(*st));
        return out;
    });
}
Result<std::vector<Memory>> list_memories(const core::Core& core) {
    return with_db(core, [&](core::Db& db) { return list_memories(db); });
}

Result<Memory> add_memory(core::Db& db, std::string_view target, std::string_view content) {
    const std::int64_t now = util::now_ms();
    return core::sql_call([&] {
        StatementScope st(db.prepared(kMemoryAdd));
        st->bind(1, std::string(target));
        st->bind(2, std::string(content));
        st->bind(3, static_cast<int64_t>(now));
        st->exec();
        // Built from the arguments and the new rowid, without reading the row back.
        return Memory{db->getLastInsertRowid(), std::string(target), std::string(content), now};
    });
}
Result<Memory> add_memory(const core::Core& core, std::string_view target,
                          std::string_view content) {
    return with_db(core, [&](core::Db& db) { return add_memory(db, target, content); });
}

Result<bool> update_memory(core::Db& db, std::int64_t id, std::string_view content) {
    const std::int64_t now = util::now_ms();
    return core::sql_call([&] {
        StatementScope st(db.prepared(kMemoryUpdate));
        st->bind(1, static_cast<int64_t>(id));
        st->bind(2, std::string(content));
        st->bind(3, static_cast<int64_t>(now));
        // exec() gives the number of changed rows, so an unknown id is a result of false and not
        // an error.
        return st->exec() > 0;
    });
}
Result<bool> update_memory(const core::Core& core, std::int64_t id, std::string_view content) {
    return with_db(core, [&](core::Db& db) { return update_memory(db, id, content); });
}

Result<bool> delete_memory(core::Db& db, std::int64_t id) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kMemoryDelete));
        st->bind(1, static_cast<int64_t>(id));
        return st->exec() > 0;
    });
}
Result<bool> delete_memory(const core::Core& core, std::int64_t id) {
    return with_db(core, [&](core::Db& db) { return delete_memory(db, id); });
}

nlohmann::ordered_json write_memory(const Memory& m) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = m.id;
    j["target"] = m.target;
    j["content"] = m.content;
    j["updatedAt"] = m.updated_at;
    return j;
}

std::string render_memory_section(std::string_view title, const std::vector<Memory>& entries) {
    if (entries.empty()) return {};
    struct Shown {
        std::int64_t id;
        std::string line;
    };
    std::vector<Shown> shown;
    std::size_t used = 0;
    std::size_t omitted = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string content = entries[i].content;
        // Line breaks become spaces so that one entry stays one list line.
        std::replace(content.begin(), content.end(), '\n', ' ');
        std::string line = "- [" + std::to_string(entries[i].id) + "] " + content + "\n";
        // The whole line counts, not just the content: id 12 with content "tea" gives "- [12] tea"
        // and a line break, 11 characters.
        std::size_t n = util::utf8_count(util::utf8_lossy(line));
        if (used + n > kMemorySectionBudget) {
            // The first entry that does not fit ends the loop, even if a shorter one follows, so
            // the omitted ones are the tail of the list: with 5 entries and i = 3, 2 are omitted.
            // A line that lands exactly on the budget still fits.
            omitted = entries.size() - i;
            break;
        }
        used += n;
        shown.push_back({entries[i].id, std::move(line)});
    }
    // Entries were picked newest first but are shown by id, so editing a memory does not move its
    // line among the others.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Shown& a, const Shown& b) { return a.id < b.id; });
    // `used` covers the entry lines alone; this heading and the note about omitted entries come on
    // top of the budget.
    std::string out = "## " + std::string(title) + " (" + std::to_string(used) + "/" +
                      std::to_string(kMemorySectionBudget) + " chars)\n";
    for (const auto& s : shown) out += s.line;
    if (omitted > 0) {
        out += "- (" + std::to_string(omitted) +
               " older entries are not shown because this section is full. Merge or remove "
               "entries with the memory tool to make room.)\n";
    }
    out += "\n";
    return out;
}

}  // namespace vantrel::store
