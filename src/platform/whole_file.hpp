// Files written whole: a reader, a crash or a power cut sees the file as it was or as it was
// written, never a part of it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vantrel::platform {

// The prefix of the hidden names under which write_whole_file makes a file beside its target
// before renaming it over the target; what a crash left under one is no file of the user's.
inline constexpr std::string_view kWholeFileTempMark = ".vantrel-whole-";

// How the written file's permission bits are chosen.
enum class WholeFileMode {
    keep,    // a file that was there keeps its bits (and its owner, where the user may give
             // it); a new one gets the mode given, less the umask
    always,  // the mode given, less the umask, whatever was there
};

// Writes `bytes` to `path` (whose folder must exist): under a hidden name of its own in the
// same folder, put on disk, then renamed over `path`, and the rename put on disk. Nothing at
// `path` changes when it fails.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode = 0666, WholeFileMode how = WholeFileMode::keep);

}  // namespace vantrel::platform
