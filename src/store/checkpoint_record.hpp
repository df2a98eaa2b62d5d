// Recording a turn's files: before a tool of the native engine changes a file, a copy of it
// as it was is kept under the turn's checkpoint folder, and the manifest is written when the
// turn ends, so that a later rewind can put the files back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "rt/cancel.hpp"
#include "store/checkpoint_manifest.hpp"

namespace vantrel::store {

inline constexpr std::uint64_t kCheckpointMaxFileBytes = 10'485'760;  // 10 MiB
inline constexpr std::size_t kCheckpointMaxFiles = 500;
inline constexpr std::uint64_t kCheckpointMaxTurnBytes = 209'715'200;  // 200 MiB
// A folder walk names this many of the files it leaves without a copy; the rest are counted.
inline constexpr std::size_t kNamedSkipsPerWalk = 10;

// One per native turn. The owner keeps it behind a lock; destroying it writes the manifest.
struct TurnCheckpoint {
    TurnCheckpoint(std::filesystem::path base_dir, std::string session_id,
                   std::int64_t user_message_id, std::optional<rt::CancelToken> stop = {});
    ~TurnCheckpoint();
    TurnCheckpoint(const TurnCheckpoint&) = delete;
    TurnCheckpoint& operator=(const TurnCheckpoint&) = delete;

    std::filesystem::path base_dir;  // the application's data folder
    std::string session_id;
    std::optional<CheckpointManifest> manifest;  // none until the first file is recorded
    std::int64_t user_message_id = 0;
    std::uint64_t bytes_copied = 0;
    // Every path already in `files`, `skipped` or counted in `skipped_folders`, so the
    // first-state rule costs the same for the 100,000th path of a turn as for the first.
    std::unordered_set<std::string> recorded;
    // The places of the links already in the manifest's `links`.
    std::unordered_set<std::string> links_known;
    // The run's Stop: pressed while the turn's end hashes its files, it ends the hashing
    // (the files not hashed read "absent", so a rewind leaves them alone). A turn that was
    // stopped before its end still hashes everything.
    std::optional<rt::CancelToken> stop;
};

// The turn's checkpoint folder; none until the first file is recorded.
std::optional<std::filesystem::path> checkpoint_dir(const TurnCheckpoint& state);

// Records one path that a tool is about to change; the caller holds the checkpoint's lock.
// Never fails: problems leave the path in `skipped` or out of the checkpoint.
void checkpoint_file(TurnCheckpoint& state, const std::filesystem::path& path);
// Records a path that a tool is about to change: a file as checkpoint_file does, a folder by
// every regular file below it (hidden ones included, links not followed). An entry that
// cannot be read is recorded as not kept, with the system's reason, and the walk goes on.
// Past the first kNamedSkipsPerWalk files that a walk leaves without a copy, the others
// are counted under the walked folder. The run's Stop ends the walk.
void checkpoint_path(TurnCheckpoint& state, const std::filesystem::path& path,
                     const rt::CancelToken& cancel);
// Records a move_path call before it runs: both paths as checkpoint_path does, and what
// stands at `from` (a file, folder or link), so that a rewind can move it back.
void checkpoint_move(TurnCheckpoint& state, const std::filesystem::path& from,
                     const std::filesystem::path& to, const rt::CancelToken& cancel);
// Records that `path` (a file, or a folder that could not be walked) was not kept, and why.
void checkpoint_skip(TurnCheckpoint& state, const std::filesystem::path& path, std::string reason);
// Fills in the `after` states and writes manifest.json; errors are ignored.
void write_checkpoint_manifest(TurnCheckpoint& state);

}  // namespace vantrel::store
