/*
 * Keeps agent records in SQLite and lists each agent's document folders on disk. The database
 * functions come in pairs: the overload taking a Core gets a connection through with_db and hands
 * it to the overload taking a Db, which runs its prepared statement inside core::sql_call. The
 * folder functions work from a base path and an id alone, without the database, and report no
 * errors: what cannot be read is left out of the answer.
 */
#include "store/agents.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "store/sql_row.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// The order of these names is a contract: agent_from_row reads them by index from 0 and
// insert_agent binds them from 1, so workdir, the eighth, is column 7 there and parameter 8 here.
// A column put in the middle shifts all later numbers in both places.
#define AGENT_COLUMNS                                                                        \
    "id, name, description, instructions, color, priority, permission_mode, workdir, sort, " \
    "created_at, updated_at"

constexpr const char* kAgentList = "SELECT " AGENT_COLUMNS " FROM agents ORDER BY sort, created_at";
constexpr const char* kAgentLoad = "SELECT " AGENT_COLUMNS " FROM agents WHERE id = ?1";
// The update leaves created_at out, so ?10 counts only for a new row, and an agent saved again
// keeps its place among agents of equal sort.
constexpr const char* kAgentInsert =
    "INSERT INTO agents(" AGENT_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
    "                 ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = "
    "excluded.description,\n"
    "                   instructions = excluded.instructions, color = excluded.color, priority = "
    "excluded.priority,\n"
    "                   permission_mode = excluded.permission_mode, workdir = excluded.workdir, "
    "sort = excluded.sort,\n"
    "                   updated_at = excluded.updated_at";
// In SQL, NULL NOT IN (...) over a list with entries is NULL and not true, so rows without an
// agent need their own test; the second half finds ids whose agent is gone.
constexpr const char* kAdoptSessions =
    "UPDATE sessions SET agent_id = ?1 WHERE agent_id IS NULL OR agent_id NOT IN (SELECT id FROM "
    "agents)";
constexpr const char* kAdoptSchedules =
    "UPDATE schedules SET agent_id = ?1 WHERE agent_id IS NULL OR agent_id NOT IN (SELECT id FROM "
    "agents)";

#undef AGENT_COLUMNS

// Exactly a JSON array of strings, else empty.
std::vector<std::string> parse_priority(const std::string& text) {
    // With exceptions off, broken text parses to a discarded value, which is not an array and so
    // ends in the empty list.
    auto v = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!v.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& e : v) {
        // One wrong element drops the whole list: ["a", 1] gives an empty order, not ["a"].
        if (!e.is_string()) return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

Agent agent_from_row(const SQLite::Statement& st) {
    Agent a;
    a.id = col_text(st, 0);
    a.name = col_text(st, 1);
    a.description = col_text(st, 2);
    a.instructions = col_text(st, 3);
    a.color = col_text(st, 4);
    a.priority = parse_priority(col_text(st, 5));
    a.permission_mode = col_text(st, 6);
    a.workdir = col_opt_text(st, 7);
    a.sort = col_int(st, 8);
    a.created_at = col_int(st, 9);
    a.updated_at = col_int(st, 10);
    return a;
}

std::int64_t doc_unix_ms(fs::file_time_type t) {
    // The epoch of file_clock is left to the library, so the time is moved to the system clock
    // before it is counted from 1970.
    auto sys = std::chrono::file_clock::to_sys(t);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

}  // namespace

Result<std::vector<Agent>> list_agents(core::Db& db) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kAgentList));
        std::vector<Agent> out;
        while (st->executeStep()) out.push_back(agent_from_row(*st));
        return out;
    });
}
Result<std::vector<Agent>> list_agents(const core::Core& core) {
    return with_db(core, [&](core::Db& db) { return list_agents(db); });
}

Result<std::optional<Agent>> load_agent(core::Db& db, std::string_view id) {
    // The return type is spelled out because the two returns, nullopt and an Agent, would
    // otherwise be deduced as different types.
    return core::sql_call([&]() -> std::optional<Agent> {
        StatementScope st(db.prepared(kAgentLoad));
        st->bind(1, std::string(id));
        if (!st->executeStep()) return std::nullopt;
        return agent_from_row(*st);
    });
}
Result<std::optional<Agent>> load_agent(const core::Core& core, std::string_view id) {
    return with_db(core, [&](core::Db& db) { return load_agent(db, id); });
}

Status insert_agent(core::Db& db, const Agent& a) {
    return core::sql_call([&] {
        StatementScope st(db.prepared(kAgentInsert));
        st->bind(1, a.id);
        st->bind(2, a.name);
        st->bind(3, a.description);
        st->bind(4, a.instructions);
        st->bind(5, a.color);
        // The order is stored as JSON text in one column; an empty list becomes "[]", which
        // parse_priority reads back as empty.
        st->bind(6, nlohmann::json(a.priority).dump());
        st->bind(7, a.permission_mode);
        bind_opt(*st, 8, a.workdir);
        st->bind(9, static_cast<int64_t>(a.sort));
        st->bind(10, static_cast<int64_t>(a.created_at));
        st->bind(11, static_cast<int64_t>(a.updated_at));
        st->exec();
    });
}
Status insert_agent(const core::Core& core, const Agent& a) {
    return with_db(core, [&](core::Db& db) { return insert_agent(db, a); });
}

// The agent should already be stored: rows given an id that is not in the agents table still match
// the NOT IN test on the next call.
Status adopt_orphans(core::Db& db, std::string_view agent_id) {
    return core::sql_call([&] {
        for (const char* sql : {kAdoptSessions, kAdoptSchedules}) {
            StatementScope st(db.prepared(sql));
            st->bind(1, std::string(agent_id));
            st->exec();
        }
    });
}
Status adopt_orphans(const core::Core& core, std::string_view agent_id) {
    return with_db(core, [&](core::Db& db) { return adopt_orphans(db, agent_id); });
}

nlohmann::ordered_json write_agent(const Agent& a) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = a.id;
    j["name"] = a.name;
    j["description"] = a.description;
    j["instructions"] = a.instructions;
    j["color"] = a.color;
    j["priority"] = a.priority;
    j["permissionMode"] = a.permission_mode;
    // A missing folder is written as null, so the key is present in each answer.
    j["workdir"] = a.workdir ? nlohmann::ordered_json(*a.workdir) : nlohmann::ordered_json();
    j["sort"] = a.sort;
    j["createdAt"] = a.created_at;
    j["updatedAt"] = a.updated_at;
    return j;
}

nlohmann::ordered_json write_agent_docs(const AgentDocs& d) {
    auto docs = [](const std::vector<Doc>& list) {
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (const auto& doc : list) {
            nlohmann::ordered_json o = nlohmann::ordered_json::object();
            o["name"] = doc.name;
            o["size"] = doc.size;
            o["modified"] = doc.modified;
            arr.push_back(std::move(o));
        }
        return arr;
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["knowledge"] = docs(d.knowledge);
    j["files"] = docs(d.files);
    j["knowledgeDir"] = d.knowledge_dir;
    j["filesDir"] = d.files_dir;
    return j;
}

// The caller keeps pos between calls, and it moves past skipped agents too. With ids a, b, c and
// id "b", starting at 0: the first call gives a and leaves pos at 1, the second skips b, gives c
// and leaves 3, the third gives nothing.
std::optional<Agent> next_other_agent(std::span<const Agent> agents, std::size_t& pos,
                                      std::string_view id) {
    while (pos < agents.size()) {
        const Agent& a = agents[pos++];
        if (a.id != id) return a;
    }
    return std::nullopt;
}

fs::path agent_dir(const fs::path& base, std::string_view id) {
    return base / "agents" / std::string(id);
}
fs::path agent_knowledge_dir(const fs::path& base, std::string_view id) {
    return agent_dir(base, id) / "knowledge";
}
fs::path agent_files_dir(const fs::path& base, std::string_view id) {
    return agent_dir(base, id) / "files";
}

void agent_dirs(const fs::path& base, std::string_view id) {
    std::error_code ec;
    fs::create_directories(agent_knowledge_dir(base, id), ec);
    fs::create_directories(agent_files_dir(base, id), ec);
}

std::vector<Doc> list_agent_docs(const fs::path& dir) {
    std::vector<std::pair<std::string, Doc>> keyed;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    // An error while moving on ends the walk, and the files found up to then are still answered.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        const std::string file_name = e.path().filename().string();
        if (file_name.starts_with(kPartialDocPrefix)) continue;
        // A separate error code per entry, so a file that vanishes during the walk is skipped
        // without ending the loop.
        std::error_code eec;
        // symlink_status does not follow links; status would report the target, and a link to a
        // file would pass as a plain file.
        auto st = e.symlink_status(eec);
        if (eec || fs::is_directory(st) || fs::is_symlink(st)) continue;
        auto size = e.file_size(eec);
        if (eec) continue;
        auto mtime = e.last_write_time(eec);
        if (eec) continue;
        std::string name = util::utf8_lossy(file_name);
        // The key has to be made before name is moved into the Doc below.
        std::string key = util::to_lower(name);
        keyed.push_back({std::move(key), Doc{std::move(name), size, doc_unix_ms(mtime)}});
    }
    // Names that differ only in case, such as "A.txt" and "a.txt", have equal keys and keep the
    // order the folder gave them.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Doc> out;
    out.reserve(keyed.size());
    for (auto& [key, doc] : keyed) out.push_back(std::move(doc));
    return out;
}

// The paths are gathered first and removed after the walk, because what a directory iterator shows
// of entries removed meanwhile is unspecified. A file that cannot be removed does not stop the
// others.
void remove_partial_docs(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> partial;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().starts_with(kPartialDocPrefix))
            partial.push_back(it->path());
    }
    for (const auto& p : partial) fs::remove(p, ec);
}

AgentDocs agent_documents(const fs::path& base, std::string_view id) {
    agent_dirs(base, id);
    AgentDocs d;
    fs::path k = agent_knowledge_dir(base, id);
    fs::path f = agent_files_dir(base, id);
    d.knowledge = list_agent_docs(k);
    d.files = list_agent_docs(f);
    // JSON text must be valid UTF-8 and dump() throws by default when it is not, so the paths are
    // converted for the answer; the listing above used the real ones.
    d.knowledge_dir = util::utf8_lossy(k.string());
    d.files_dir = util::utf8_lossy(f.string());
    return d;
}

}  // namespace vantrel::store
