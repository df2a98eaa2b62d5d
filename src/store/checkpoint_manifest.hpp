// The manifest of one turn's checkpoint ("manifest.json"): the records it holds, the reasons
// it gives for what it kept no copy of, and its JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::store {

inline constexpr const char* kTooLargeToKeep = "too large to keep a copy";
inline constexpr const char* kOverTurnFileLimit = "not kept: the turn changed more than 500 files";
inline constexpr const char* kOverTurnByteLimit = "not kept: the turn's copies would pass 200 MB";
// A named pipe, a device, a socket or a folder: never opened for its content, never replaced.
inline constexpr const char* kNotRegularFile = "not a regular file";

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

// A link met on the way to a recorded path, where it stood when the turn first recorded a
// path through it: a rewind follows it there, and no link it did not record.
struct LinkSnap {
    std::string path;    // bytes: the link's place, as the way to it had its links followed
    std::string target;  // bytes: what the link read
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
    // "hashLimit": files larger than this had their `after` taken from what identifies them
    // (device, inode, size, mtime), not read. None in manifests of older versions, whose digests
    // may cover a file of any size.
    std::optional<std::uint64_t> hash_limit;
    // "links": every link on the way to the recorded paths (written when set, as this version
    // does for every checkpoint it starts). None in manifests of older versions, which a
    // rewind follows as the tools did.
    std::optional<std::vector<LinkSnap>> links;
};

// The manifest's JSON text (two-space indentation, declared member order) and its reader;
// the reader answers none for anything that is not a well-formed manifest.
std::string manifest_to_text(const CheckpointManifest& manifest);
std::optional<CheckpointManifest> parse_manifest(std::string_view text);

// The reason a restore gives for a path of the manifest's `skipped`.
std::string skipped_reason(const CheckpointManifest& manifest, const std::string& path);
// The reason a restore gives for a counted folder: "<reason> (<n> more files in this folder)".
std::string skipped_folder_reason(const SkippedFolder& folder);

}  // namespace vantrel::store
