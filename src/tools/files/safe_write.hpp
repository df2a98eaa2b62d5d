// Replacing a file's contents so that a failure (a full disk, a crash) leaves the old file
// whole: the bytes go to a temporary file beside the target, which takes the target's mode
// (and owner, where allowed), is flushed to disk and renamed over the target. A symbolic
// link keeps pointing where it did: its target is replaced.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vantrel::tools::files {

// Creates the file when nothing is there (mode 0666 less the umask).
std::error_code replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantrel::tools::files
