// The mark of a rewind under way: written in the session's checkpoint folder before the
// conversation is cut, removed once every file is back. A mark found at start belongs to a
// rewind that a crash, a power cut or the end of the quit's wait cut short; it says what is
// needed to finish it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "store/checkpoint_restore.hpp"

namespace vantrel::store {

struct RewindMark {
    std::string session_id;
    std::int64_t message_id = 0;           // the chosen user message: it and all after it go
    std::int64_t last_message_id = 0;      // the session's newest message when the rewind began
    std::vector<std::string> checkpoints;  // ids of the checkpoints it undoes, newest first
};

// On disk when it returns; an error when it could not be written.
std::error_code write_rewind_mark(const std::filesystem::path& base_dir, const RewindMark& mark);
// Removed, and the removal on disk.
void clear_rewind_mark(const std::filesystem::path& base_dir, std::string_view session_id);
// The marks of every session, in no particular order; one that cannot be read is left out.
std::vector<RewindMark> pending_rewinds(const std::filesystem::path& base_dir);
// Undoes what is left of the mark's checkpoints, newest first, as the rewind began to;
// removes its folders (one that the cut left half removed too) and then the mark. The
// conversation is the caller's to cut.
RestoreReport finish_rewind(const std::filesystem::path& base_dir, const RewindMark& mark);

}  // namespace vantrel::store
