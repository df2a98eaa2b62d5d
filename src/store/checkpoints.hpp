// Turn checkpoints: before a turn's tools change a file, a copy of the file as it was is kept
// under <data folder>/checkpoints/<session folder>/<checkpoint id>, with a manifest written
// when the turn ends, so that a later rewind can put the files back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rt/cancel.hpp"

namespace vantrel::store {

inline constexpr std::uint64_t kCheckpointMaxFileBytes = 10'485'760;  // 10 MiB
inline constexpr std::size_t kCheckpointMaxFiles = 500;
inline constexpr std::uint64_t kCheckpointMaxTurnBytes = 209'715'200;  // 200 MiB
inline constexpr std::size_t kCheckpointsKept = 30;
inline constexpr std::int64_t kCheckpointMaxAgeMs = 604'800'000;  // 7 days
inline constexpr const char* kAbsentHash = "absent";
inline constexpr const char* kChangedAfterTurn = "changed after the agent's turn";
inline constexpr const char* kTooLargeToKeep = "too large to keep a copy";
inline constexpr const char* kOverTurnFileLimit = "not kept: the turn changed more than 500 files";
inline constexpr const char* kOverTurnByteLimit = "not kept: the turn's copies would pass 200 MB";
inline constexpr const char* kNoSavedCopy = "no saved copy";
// A named pipe, a device, a socket or a folder: never opened for its content, never replaced.
inline constexpr const char* kNotRegularFile = "not a regular file";
// A folder walk names this many of the files it leaves without a copy; the rest are counted.
inline constexpr std::size_t kNamedSkipsPerWalk = 10;

struct FileSnap {
    std::string path;  // the path's bytes as the tool resolved it (not always UTF-8)
    bool existed = false;
    std::optional<std::string> blob;   // name of the saved copy in "blobs"
    std::optional<std::string> after;  // state at the end of the turn (see file_after_state)
};

// The files of one folder walk that were left without a copy past the first
// kNamedSkipsPerWalk, counted by reason under the folder the walk started at, so that a
// checkpoint of a turn that deleted 100,000 files stays the size of what it can restore.
struct SkippedFolder {
    std::string path;  // bytes, like FileSnap::path
    std::string reason;
    std::uint64_t count = 0;
};

// What stood at a move's source when the move was recorded, to tell at a rewind that the
// same file (or folder, or link) is still at the destination.
struct MovedThing {
    enum class Kind { file, folder, link };
    Kind kind = Kind::file;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;     // files only
    std::int64_t mtime_ns = 0;  // files only
};

// One move_path call of the turn. A rewind undoes it by moving the thing back (no copy, so
// no size limit), newest first, in its place among the turn's file entries.
struct MoveSnap {
    std::string from;  // bytes
    std::string to;    // bytes
    MovedThing moved;
    // Lengths of `files`, `skipped` and `skipped_folders` once the call's paths were
    // recorded: what comes later was recorded after the move.
    std::size_t files_at = 0;
    std::size_t skipped_at = 0;
    std::size_t folders_at = 0;
    // Nothing at or below `from` had been recorded earlier in the turn (or only `from`
    // itself, as a path that did not exist): moved back, it is as it was before the turn.
    bool whole = false;
};

struct CheckpointManifest {
    std::string id;
    std::string session_id;  // unfiltered
    std::int64_t user_message_id = 0;
    std::int64_t created_at = 0;
    std::vector<FileSnap> files;
    std::vector<std::string> skipped;  // paths whose earlier content was not kept
    // Why each path of `skipped` was not kept ("skippedReasons", written when not empty):
    // one of the texts above or the system's error text. A path without one (a manifest
    // of an older version) reads as too large.
    std::unordered_map<std::string, std::string> skipped_reasons;
    std::vector<SkippedFolder> skipped_folders;  // "skippedFolders", written when not empty
    std::vector<MoveSnap> moves;                 // "moves", written when not empty
    // "hashLimit": files larger than this had their `after` taken from size and times, not
    // read. None in manifests of older versions, whose digests may cover a file of any size.
    std::optional<std::uint64_t> hash_limit;
};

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
    // The run's Stop: pressed while the turn's end hashes its files, it ends the hashing
    // (the files not hashed read "absent", so a rewind leaves them alone). A turn that was
    // stopped before its end still hashes everything.
    std::optional<rt::CancelToken> stop;
};

// Folder name of a session's checkpoints. Ids made only of ASCII letters, digits, '_' and '-'
// are used as they are; any other id keeps its allowed characters and gets a '.' and a hash
// of the whole id, so no id maps to the shared root and no two ids share a folder.
std::string session_folder_name(std::string_view session_id);
std::filesystem::path checkpoints_dir(const std::filesystem::path& base_dir,
                                      std::string_view session_id);
std::optional<std::filesystem::path> checkpoint_dir(const TurnCheckpoint& state);
// True for ids of the form this module writes: decimal milliseconds, '-', 8 lower hex digits.
bool is_checkpoint_id(std::string_view id);

// SHA-256 of the file's content as 64 lower-case hex digits, streamed; "absent" when the file
// cannot be read for any reason, when it is no regular file (a named pipe is never waited
// on) or when `cancel` fires during the reading.
std::string file_content_hash(const std::filesystem::path& path,
                              const rt::CancelToken* cancel = nullptr);
// The state a turn's end records in `after`: the content hash of a regular file of at most
// kCheckpointMaxFileBytes; for a larger one "stat:<size>:<mtime ns>:<ctime ns>:<inode>",
// taken without reading it (a file past the copy limit is never read); "absent" otherwise.
std::string file_after_state(const std::filesystem::path& path,
                             const rt::CancelToken* cancel = nullptr);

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
// The reason a restore gives for a path of the manifest's `skipped`.
std::string skipped_reason(const CheckpointManifest& manifest, const std::string& path);
// The reason a restore gives for a counted folder: "<reason> (<n> more files in this folder)".
std::string skipped_folder_reason(const SkippedFolder& folder);
// The reason a restore gives for the destination of a move that it could not undo, when
// the moved file exists nowhere else: it is left where the agent put it.
std::string moved_here_reason(std::string_view from);
// Fills in the `after` states and writes manifest.json; errors are ignored.
void write_checkpoint_manifest(TurnCheckpoint& state);

// Every readable manifest of the session, by created_at then id. Never fails.
std::vector<CheckpointManifest> list_checkpoints(const std::filesystem::path& base_dir,
                                                 std::string_view session_id);

// The manifest's JSON text (two-space indentation, declared member order) and its reader;
// the reader answers none for anything that is not a well-formed manifest.
std::string manifest_to_text(const CheckpointManifest& manifest);
std::optional<CheckpointManifest> parse_manifest(std::string_view text);

struct RestoreReport {
    std::vector<std::string> restored;                         // sorted, no repeats
    std::vector<std::pair<std::string, std::string>> skipped;  // [path, reason], in order
};

// Undoes, newest first, the checkpoints whose user message id is at least `message_id`,
// and removes their folders. Never fails. Within a checkpoint the turn's steps are undone
// last first: a move by moving the thing back, a kept file by its copy, a created file by
// removing it. A path whose earlier content was not kept is never removed or replaced, and
// a path is reported restored only when it is as it was before the turn.
RestoreReport restore_checkpoints(const std::filesystem::path& base_dir,
                                  std::string_view session_id, std::int64_t message_id);

// Removes the session's whole checkpoints folder (when the session is deleted).
void remove_session_checkpoints(const std::filesystem::path& base_dir, std::string_view session_id);

// Removes the folder of a deleted session for good: checkpoint writes of a turn that still
// runs for it write nothing from now on, and one under way takes back what it wrote.
void drop_session_checkpoints(const std::filesystem::path& base_dir, std::string_view session_id);

// A session's screenshot folder: <workspace>/media/computer/<session folder name>, so no id
// (not even "!!" or "../") names the shared folder or another session's.
std::filesystem::path computer_media_dir(const std::filesystem::path& workspace,
                                         std::string_view session_id);

}  // namespace vantrel::store
