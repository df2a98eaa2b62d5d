// The ways to a checkpoint's paths (internal): what a turn records of the links on the way to
// each path it records, and how a rewind reaches a path through those links and no other, so
// that a link made after the turn (a folder replaced by a link to somewhere else) never leads
// a rewind's writes or removals out of where the agent worked.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fd.hpp"
#include "store/checkpoint_manifest.hpp"

namespace vantrel::store::detail {

// Where a recorded path leads as the tools' writes follow it.
struct RecordedWay {
    std::string real;           // the path with each link on the way followed
    bool through_link = false;  // its last part is a link (followed to `real`)
    bool exists = false;        // something stands at `real`
};
// Follows `path` from the root, as the kernel does, and adds each link met that is not in
// `known` to `links` (its place and what it reads).
RecordedWay record_way(const std::filesystem::path& path, std::vector<LinkSnap>& links,
                       std::unordered_set<std::string>& known);

// The links of a manifest, by place.
using LinkTable = std::unordered_map<std::string, std::string>;
LinkTable link_table(const std::vector<LinkSnap>& links);

// A path reached: the last part in a real folder, held open so that nothing on the way can
// change under the operation that follows.
struct Reached {
    platform::Fd folder;  // the folder that holds the last part (opened as a path only)
    std::string name;     // the last part
    std::string place;    // the path that leads there, with its links followed
    // "/proc/self/fd/<folder>/<name>": the last part in that very folder, for the calls that
    // take a path.
    std::filesystem::path at() const;
};

struct ReachOptions {
    bool follow_last = true;         // a recorded link at the last part is followed
    bool make_folders = false;       // folders missing on the way are made
    bool restore_last_link = false;  // a recorded link missing at the last part is made again
};

enum class NotReached {
    missing,   // a folder on the way is missing, or is no folder
    new_link,  // a link that the checkpoint did not record is on the way
    error,     // the system's error `ec`
};
struct ReachFailure {
    NotReached kind = NotReached::error;
    std::error_code ec;
};

// Reaches `path` from the root, part by part, following no link that `links` does not hold
// where it stands with the same target. Without `links` (a manifest of an older version) every
// link is followed, as the tools did.
std::expected<Reached, ReachFailure> reach(const std::string& path, const LinkTable* links,
                                           ReachOptions options = {});

}  // namespace vantrel::store::detail
