// Bodies of run_send, run_cancel, run_list, approval_answer, attachments_add and
// attachments_paste: the window's way to drive agent runs.
#pragma once

#include <string>
#include <vector>

#include "store/attachments.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::commands {

void bind_run_commands();

inline constexpr std::size_t kMaxRunAgents = 8;

// The checks of run_send in their order (busy, count, each attachment, empty); on success the
// attachment records rebuilt from the files themselves. Nothing is started or written.
Result<std::vector<store::Attachment>> check_run_send(
    core::Core& core, const std::string& session_id, const std::string& prompt,
    const std::vector<store::Attachment>& attachments);

// One attachment as sent: accepted only for a regular file inside the attachments folder.
Result<store::Attachment> resolve_attachment(const store::Attachment& given,
                                             const std::filesystem::path& workspace);

}  // namespace vantrel::commands
