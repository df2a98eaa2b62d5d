// Where a session's checkpoints live (<data folder>/checkpoints/<session folder>/<id>), their
// listing, pruning and removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "store/checkpoint_manifest.hpp"

namespace vantrel::store {

inline constexpr std::size_t kCheckpointsKept = 30;
inline constexpr std::int64_t kCheckpointMaxAgeMs = 604'800'000;  // 7 days

// Folder name of a session's checkpoints. Ids made only of ASCII letters, digits, '_' and '-'
// are used as they are; any other id keeps its allowed characters and gets a '.' and a hash
// of the whole id, so no id maps to the shared root and no two ids share a folder.
std::string session_folder_name(std::string_view session_id);
std::filesystem::path checkpoints_dir(const std::filesystem::path& base_dir,
                                      std::string_view session_id);
// True for ids of the form this module writes: decimal milliseconds, '-', 8 lower hex digits.
bool is_checkpoint_id(std::string_view id);

// Every readable manifest of the session, by created_at then id. Never fails.
std::vector<CheckpointManifest> list_checkpoints(const std::filesystem::path& base_dir,
                                                 std::string_view session_id);

// Removes the session's whole checkpoints folder (when the session is deleted).
void remove_session_checkpoints(const std::filesystem::path& base_dir, std::string_view session_id);

// Removes the folder of a deleted session for good: checkpoint writes of a turn that still
// runs for it write nothing from now on, and one under way takes back what it wrote.
void drop_session_checkpoints(const std::filesystem::path& base_dir, std::string_view session_id);

// A session's screenshot folder: <workspace>/media/computer/<session folder name>, so no id
// (not even "!!" or "../") names the shared folder or another session's.
std::filesystem::path computer_media_dir(const std::filesystem::path& workspace,
                                         std::string_view session_id);

namespace detail {

// Deletes the checkpoints past the newest kCheckpointsKept and those older than
// kCheckpointMaxAgeMs (when a new checkpoint of the session starts).
void prune_checkpoints(const std::filesystem::path& base_dir, std::string_view session_id);
// Lets the next pruning take the manifest's id and time without reading it again.
void remember_head(const std::filesystem::path& manifest_path, const CheckpointManifest& m);
// Removes one checkpoint's folder; an id not of the form this module writes is left alone.
void remove_checkpoint_folder(const std::filesystem::path& session_dir, std::string_view id);
// The session of that checkpoints folder was deleted (drop_session_checkpoints).
bool is_dropped(const std::filesystem::path& session_dir);

}  // namespace detail

}  // namespace vantrel::store
