// The file tools, called with their arguments already read and their paths resolved. Each
// answers a success or an error text and never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/tool_port.hpp"
#include "rt/cancel.hpp"

namespace vantrel::tools::files {

namespace fs = std::filesystem;
using model::ToolOutput;

struct EditRecord {
    std::string old_string;
    std::string new_string;
    bool replace_all = false;
};

// One record per element of the array, in order; a non-object element gives empty texts.
std::vector<EditRecord> parse_edits(const nlohmann::json& edits);

// Only regular files are read and edited: a pipe, socket or device is refused at once. A
// read that does not end (a file system that stopped answering) answers "Stopped" when the
// token fires; so does a write into a pipe that nobody empties.
ToolOutput read_file(const fs::path& path, std::optional<std::uint64_t> offset,
                     std::optional<std::uint64_t> limit, const rt::CancelToken& cancel);
ToolOutput write_file(const fs::path& path, const std::string& content,
                      const rt::CancelToken& cancel);
ToolOutput edit_file(const fs::path& path, const std::string& old_string,
                     const std::string& new_string, bool replace_all,
                     const rt::CancelToken& cancel);
ToolOutput multi_edit(const fs::path& path, const std::vector<EditRecord>& edits,
                      const rt::CancelToken& cancel);

ToolOutput list_dir(const fs::path& path);
// glob and grep stop with "Stopped" when the token fires between two files.
ToolOutput glob_files(const std::string& pattern, const fs::path& path,
                      const rt::CancelToken& cancel);
ToolOutput grep_files(const std::string& pattern, const fs::path& path,
                      const std::optional<std::string>& glob, bool case_insensitive,
                      const rt::CancelToken& cancel);
ToolOutput move_path(const fs::path& from, const fs::path& to, bool overwrite);
// A folder's contents are removed one entry at a time; the token stops that between two
// entries (what was removed by then stays removed).
ToolOutput delete_path(const fs::path& path, bool recursive, const std::optional<fs::path>& workdir,
                       const rt::CancelToken& cancel);

// Registers the nine bodies under their tool names.
void register_file_tools();

}  // namespace vantrel::tools::files
