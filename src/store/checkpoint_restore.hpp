// Putting a session's files back from its checkpoints when the conversation is cut back to
// an earlier message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/checkpoint_manifest.hpp"

namespace vantrel::store {

inline constexpr const char* kChangedAfterTurn = "changed after the agent's turn";
inline constexpr const char* kNoSavedCopy = "no saved copy";
// A link that was not there when the turn recorded the path now stands on the way to it (a
// folder replaced by a link, say): nothing is written or removed through it.
inline constexpr const char* kLinkAfterTurn = "reached through a link made after the agent's turn";

// The reason a restore gives for the destination of a move that it could not undo, when
// the moved file exists nowhere else: it is left where the agent put it.
std::string moved_here_reason(std::string_view from);

// Each path once, in one of the two lists.
struct RestoreReport {
    std::vector<std::string> restored;                         // sorted
    std::vector<std::pair<std::string, std::string>> skipped;  // [path, reason], in order
};

// Undoes, newest first, the checkpoints whose user message id is at least `message_id`,
// and removes their folders. Never fails. Within a checkpoint the turn's steps are undone
// last first: a move by moving the thing back, a kept file by its copy, a created file by
// removing it. A path whose earlier content was not kept is never removed or replaced, and
// a path is reported restored only when it is as it was before the oldest of those turns
// that recorded it; otherwise with the reason of the newest turn that could not put it back.
RestoreReport restore_checkpoints(const std::filesystem::path& base_dir,
                                  std::string_view session_id, std::int64_t message_id);

// The checkpoints that a rewind onto `message_id` undoes, newest first.
std::vector<CheckpointManifest> checkpoints_to_undo(const std::filesystem::path& base_dir,
                                                    std::string_view session_id,
                                                    std::int64_t message_id);
// Undoes the checkpoints given, newest first, as restore_checkpoints does. Whatever cuts it
// (a crash, a power cut, the end of the quit's wait), the same call again ends as one whole
// call would have: each checkpoint's folder keeps what its undoing decided before it
// changed a file, copies are put in place whole, and the folders go only once every change
// is on disk.
RestoreReport undo_checkpoints(const std::filesystem::path& base_dir, std::string_view session_id,
                               const std::vector<CheckpointManifest>& newest_first);

}  // namespace vantrel::store
