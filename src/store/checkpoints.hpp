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

struct FileSnap {
    std::string path;
    bool existed = false;
    std::optional<std::string> blob;   // name of the saved copy in "blobs"
    std::optional<std::string> after;  // SHA-256 hex at the end of the turn, or "absent"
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
    // Every path text already in `files` or `skipped`, so the first-state rule costs the
    // same for the 100,000th path of a turn as for the first.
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

// Records one path that a tool is about to change; the caller holds the checkpoint's lock.
// Never fails: problems leave the path in `skipped` or out of the checkpoint.
void checkpoint_file(TurnCheckpoint& state, const std::filesystem::path& path);
// Records that `path` (a file, or a folder that could not be walked) was not kept, and why.
void checkpoint_skip(TurnCheckpoint& state, const std::filesystem::path& path, std::string reason);
// The reason a restore gives for a path of the manifest's `skipped`.
std::string skipped_reason(const CheckpointManifest& manifest, const std::string& path);
// Fills in the `after` digests and writes manifest.json; errors are ignored.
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
// and removes their folders. Never fails.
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
