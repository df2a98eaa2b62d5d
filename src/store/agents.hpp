// Agents: named personas with instructions, colour, engine order, permission mode and working
// folder; and each agent's two document folders ("knowledge" and "files") on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

struct Agent {
    std::string id;  // lower-case UUID v4, made by the creator
    std::string name;
    std::string description;
    std::string instructions;
    std::string color;
    std::vector<std::string> priority;  // engine ids, tried in order
    std::string permission_mode = "acceptEdits";
    std::optional<std::string> workdir;
    std::int64_t sort = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const Agent&) const = default;
};

struct Doc {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // Unix ms of the last write, 0 before 1970
    bool operator==(const Doc&) const = default;
};

struct AgentDocs {
    std::vector<Doc> knowledge;
    std::vector<Doc> files;
    std::string knowledge_dir;
    std::string files_dir;
};

// By sort, then oldest first.
Result<std::vector<Agent>> list_agents(core::Db& db);
Result<std::vector<Agent>> list_agents(const core::Core& core);

Result<std::optional<Agent>> load_agent(core::Db& db, std::string_view id);
Result<std::optional<Agent>> load_agent(const core::Core& core, std::string_view id);

// Inserts, or updates every column but id and created_at of an existing id.
Status insert_agent(core::Db& db, const Agent& a);
Status insert_agent(const core::Core& core, const Agent& a);

// Gives sessions and schedules without a valid agent to agent_id.
Status adopt_orphans(core::Db& db, std::string_view agent_id);
Status adopt_orphans(const core::Core& core, std::string_view agent_id);

// The JSON form, keys in declared order (camelCase).
nlohmann::ordered_json write_agent(const Agent& a);
nlohmann::ordered_json write_agent_docs(const AgentDocs& d);

// One step over agents: a copy of the next one from pos on whose id differs from id.
std::optional<Agent> next_other_agent(std::span<const Agent> agents, std::size_t& pos,
                                      std::string_view id);

// <base>/agents/<id>, and its "knowledge" and "files" folders. No file-system access.
std::filesystem::path agent_dir(const std::filesystem::path& base, std::string_view id);
std::filesystem::path agent_knowledge_dir(const std::filesystem::path& base, std::string_view id);
std::filesystem::path agent_files_dir(const std::filesystem::path& base, std::string_view id);

// Creates both folders with their parents; failures are ignored.
void agent_dirs(const std::filesystem::path& base, std::string_view id);

// How the name of a document copy begins while it is not whole yet, where the file system
// gives it no unnamed file: such a file is never listed, and the next add removes it.
inline constexpr std::string_view kPartialDocPrefix = ".vantrel-partial-";

// The plain files of a folder (no folders, no links, no partial copies), by lower-cased name;
// empty when the folder cannot be listed.
std::vector<Doc> list_agent_docs(const std::filesystem::path& dir);
// Removes the partial copies a crash left in a folder; failures are ignored.
void remove_partial_docs(const std::filesystem::path& dir);

// Creates the folders, then lists both.
AgentDocs agent_documents(const std::filesystem::path& base, std::string_view id);

}  // namespace vantrel::store
