// The folder walk of the glob and grep tools: depth first in the order the folder lists
// its entries, at most 24 levels below the start (its entries are level 1), no link
// followed, hidden names (a leading ".", unless an ignore file's "!" line keeps them) and
// unreadable entries skipped, regular files only. Ignore files: ".ignore" everywhere, ".gitignore"
// and ".git/info/exclude" inside a git repository (a ".git" at the start or above, or in a folder
// on the way down), also those of the start's parent folders; the user's global excludes are not
// read. Per kind the deepest file with a matching line decides; ".ignore" beats ".gitignore" beats
// the exclude file. An ignored folder is not entered, so nothing below it comes back.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace vantrel::tools::files::walk {

inline constexpr int kMaxWalkDepth = 24;

struct WalkedFile {
    std::string_view path;  // absolute
    std::string_view rel;   // relative to the start, "/"-separated
};

// Calls `visit` for every file in walk order until it answers false. A start that is not a
// readable folder yields nothing.
void walk_files(const std::filesystem::path& start,
                const std::function<bool(const WalkedFile&)>& visit);

}  // namespace vantrel::tools::files::walk
