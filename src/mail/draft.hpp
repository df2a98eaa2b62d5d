// A draft message: RFC 5322 text with a plain UTF-8 body, threaded under its parent when
// it answers one. Stored with IMAP APPEND as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::mail {

struct DraftReply {
    std::string parent_message_id;
    std::string parent_references;
};

std::string compose_draft(std::string_view from, std::string_view to, std::string_view subject,
                          std::string_view body, const std::optional<DraftReply>& reply,
                          std::string_view date, std::string_view message_id);

// "Thu, 17 Dec 2026 05:23:26 +0100": English names, whatever the process locale.
std::string rfc2822_date(std::int64_t unix_seconds, int utc_offset_seconds);
// The current local time in that form.
std::string rfc2822_now();

}  // namespace vantrel::mail
