// Replacing a file's contents so that a failure (a full disk, a crash) leaves the old file
// whole, and the outcome is what writing the file from a shell would give:
// - a file the user may not write (read-only, on a read-only file system) is refused with
//   the system's reason, before anything is made;
// - the new text is first written whole to a temporary file beside the target and flushed;
// - that file then takes the target's place by a rename when it can carry the target's mode,
//   owner, group and extended attributes (ACLs) and the target has no other names;
// - otherwise (other hard links, an owner or group the user cannot give, attributes, a folder
//   the user may not create files in) the text is copied into the file itself, after the
//   space for it has been reserved where the file system allows, so every link sees it.
// A symbolic link keeps pointing where it did: its target is written. Devices and pipes are
// written in place, opened without waiting for a reader; a pipe nobody reads is refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "rt/cancel.hpp"

namespace vantrel::tools::files {

struct WriteFailure {
    std::error_code code;
    // Set when the file may have been left part written: the new text is kept whole in
    // this file beside it.
    std::filesystem::path kept_at;
    explicit operator bool() const { return static_cast<bool>(code); }
    // The system's reason, and where the new text was kept when that applies.
    std::string message() const;
};

// Creates the file when nothing is there (mode 0666 less the umask). A write into a pipe or
// device that cannot go on stops when `cancel` fires (ECANCELED).
WriteFailure replace_file_contents(const std::filesystem::path& path, std::string_view bytes,
                                   const rt::CancelToken* cancel = nullptr);

}  // namespace vantrel::tools::files
