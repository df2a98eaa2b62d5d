// The file steps that recording a turn's files and putting them back share (internal): a
// regular file opened without ever waiting on a pipe, and the copies between files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/fd.hpp"
#include "platform/regular_file.hpp"

namespace vantrel::store::detail {

using platform::open_regular;
using platform::Opened;

// A path's own bytes: a name that is not UTF-8 keeps them, so that a rewind puts back and
// removes the very file the tool changed (the manifest carries such bytes in base64).
inline const std::string& path_text(const std::filesystem::path& path) {
    return path.native();
}

inline std::int64_t ns_of(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

inline std::error_code errno_code(int e) {
    return {e, std::generic_category()};
}

// `path` is `folder` or lies below it (path texts, compared byte by byte).
inline bool is_at_or_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' ||
           (!folder.empty() && folder.back() == '/');
}

// Something other than a regular file stands at the path (a dangling link or nothing at
// all does not count).
bool is_other_than_regular(const std::filesystem::path& path);

// Copies the open file's content into `out` from its start, with the kernel's copy where
// it can, and gives `out` the source's permission bits.
std::error_code copy_contents(const Opened& in, const platform::Fd& out);

// Copies on their way to the disk: each one's writing is started at once, and the oldest is
// waited for while more than a few MiB are under way. What a rewind puts back so reaches the
// disk as it goes, and the wait that makes it safe before the saved copies go (which a quit
// at that moment must sit out) stays short however much was put back.
class WriteBehind {
  public:
    WriteBehind() = default;
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    // `fd` written whole; it is kept open until its bytes are on disk.
    void add(platform::Fd fd, std::uint64_t bytes);
    // Waits until every copy added is on disk.
    void drain();

  private:
    void wait_oldest();
    std::deque<std::pair<platform::Fd, std::uint64_t>> under_way_;
    std::uint64_t bytes_ = 0;
};

// Told of a copy written into the target itself rather than renamed over it: `starting`
// before its first byte, `done` once it is on disk. A cut in between leaves the target part
// written, which only the one told can know.
struct InPlaceNotice {
    std::function<void()> starting;
    std::function<void()> done;
};

// Writes the saved copy over `target` (created when missing), whole or not at all: made
// beside it under `temp_name` and renamed over it. A file with other names (hard links), a
// link to a file, and a file in a folder that allows no new name (read-only, immutable) are
// written in place instead: they stay one file, and the last can be put back at all. A
// target that is no regular file, also one that turned into one after the first look,
// answers not_supported without having been truncated or waited on.
std::error_code copy_over(const std::filesystem::path& blob, const std::filesystem::path& target,
                          std::string_view temp_name, WriteBehind* behind = nullptr,
                          const InPlaceNotice* notice = nullptr);

// The name, in the target's folder, under which copy_over makes a copy before renaming it
// over the target; what a cut left there under it is no file of the user's. `place` is the
// target's path with its links followed.
inline constexpr std::string_view kRestoreTempPrefix = ".vantrel-restore-";
std::string restore_temp_name(std::string_view place);

// The saved copy's bytes and permission bits at `target`, as copy_over puts them; a target
// that holds those bytes already only gets the bits, so it keeps its modification time (by
// which the move of an earlier turn knows the file).
std::error_code put_back(const std::filesystem::path& blob, const std::filesystem::path& target,
                         std::string_view temp_name, WriteBehind* behind = nullptr,
                         const InPlaceNotice* notice = nullptr);

// Both regular files with the same bytes (a file of at most the copy limit and its copy).
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Writes `text` to `file` whole and on disk before the call returns: a crash or a power cut
// leaves the old file or the new one. Its folder must exist.
std::error_code write_file_durably(const std::filesystem::path& file, std::string_view text);
// Removes `file` and puts the removal on disk.
std::error_code remove_file_durably(const std::filesystem::path& file);
// Puts on disk what was written below `folder` and on its whole file system.
void sync_file_system(const std::filesystem::path& folder);
// Puts the folder's entries (names made, renamed or removed in it) on disk.
void sync_folder(const std::filesystem::path& folder);

}  // namespace vantrel::store::detail
