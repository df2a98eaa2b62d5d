// What a turn's end records of a file it changed (`after`), and whether the file is still in
// that state when a rewind comes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "rt/cancel.hpp"

namespace vantrel::store {

inline constexpr const char* kAbsentHash = "absent";

// SHA-256 of the file's content as 64 lower-case hex digits, streamed; "absent" when the file
// cannot be read for any reason, when it is no regular file (a named pipe is never waited
// on) or when `cancel` fires during the reading.
std::string file_content_hash(const std::filesystem::path& path,
                              const rt::CancelToken* cancel = nullptr);
// The state a turn's end records in `after`: the content hash of a regular file of at most
// kCheckpointMaxFileBytes; for a larger one what identifies it,
// "identity:<device>:<inode>:<size>:<mtime ns>", taken without reading it (a file past the
// copy limit is never read); "absent" otherwise.
std::string file_after_state(const std::filesystem::path& path,
                             const rt::CancelToken* cancel = nullptr);
// Whether the file at `path` is still in the state that `after` recorded. Bounded: a file
// past the limit of the manifest is never read (its digest, when one was recorded, was of a
// smaller file), nor is one whose recorded state is "absent". A rename or a chmod leaves a
// file past the copy limit as it was; so does it in the "stat:<size>:<mtime ns>:<ctime ns>:
// <inode>" form that an earlier version recorded (its ctime is not compared).
bool unchanged_since_turn(const std::filesystem::path& path, const std::string& after,
                          std::optional<std::uint64_t> hash_limit);

}  // namespace vantrel::store
