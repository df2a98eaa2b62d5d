// Memories: short durable notes every agent sees in its system prompt, for the targets
// "user" (facts about the user) and "memory" (the agents' own notes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

struct Memory {
    std::int64_t id = 0;
    std::string target;
    std::string content;
    std::int64_t updated_at = 0;
    bool operator==(const Memory&) const = default;
};

inline constexpr std::size_t kMemorySectionBudget = 2200;  // characters per section

// Most recently written first.
Result<std::vector<Memory>> list_memories(core::Db& db);
Result<std::vector<Memory>> list_memories(const core::Core& core);

Result<Memory> add_memory(core::Db& db, std::string_view target, std::string_view content);
Result<Memory> add_memory(const core::Core& core, std::string_view target,
                          std::string_view content);

// False when no memory has the id; the target never changes.
Result<bool> update_memory(core::Db& db, std::int64_t id, std::string_view content);
Result<bool> update_memory(const core::Core& core, std::int64_t id, std::string_view content);

Result<bool> delete_memory(core::Db& db, std::int64_t id);
Result<bool> delete_memory(const core::Core& core, std::int64_t id);

// id, target, content, updatedAt.
nlohmann::ordered_json write_memory(const Memory& m);

// A system-prompt section of the entries (newest first) that fit the budget, shown oldest
// first; empty text for no entries.
std::string render_memory_section(std::string_view title, const std::vector<Memory>& entries);

}  // namespace vantrel::store
