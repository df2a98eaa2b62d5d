// Bodies of the agent, agent-document and CLI-account commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace vantrel::commands {

void bind_agent_commands();

inline constexpr std::size_t kMaxAgentDocs = 100;
inline constexpr std::uint64_t kMaxAgentDocBytes = 20ull * 1024 * 1024;
inline constexpr std::size_t kDocNameMaxBytes = 200;

// A document name trimmed, or VALIDATION_ERROR "Invalid file name".
Result<std::string> check_doc_name(std::string_view name);

// Copies `source` into `dir` under `name`, or "<stem> (n)<ext>" for the first free n from 2.
// The copy is made whole under no name of its own (an unnamed file of the folder, or a
// hidden partial name where the file system has none or `allow_unnamed` is false) and then
// linked to the first name not taken: a document is whole or absent, and no existing file is
// ever replaced.
Result<std::filesystem::path> copy_to_free_name(const std::filesystem::path& source,
                                                const std::filesystem::path& dir,
                                                const std::string& name, bool allow_unnamed = true);

// Deletes one document of an agent ("knowledge" or "files"); never removes a folder.
Status remove_agent_doc(const std::filesystem::path& base, std::string_view id,
                        std::string_view kind, std::string_view name);

}  // namespace vantrel::commands
