// Bodies of the memory, skill and skills-gallery commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/app_error.hpp"

namespace vantrel::core {
struct Db;
}

namespace vantrel::commands {

// memory_save's rule: the content trimmed, 1 to 600 characters; with an id only that
// memory's content changes (its target stays), else a new memory of target "user" when
// `target` is exactly "user" and "memory" otherwise.
Status save_memory_input(core::Db& db, std::optional<std::int64_t> id, std::string_view target,
                         std::string_view content);

void bind_memory_commands();

}  // namespace vantrel::commands
