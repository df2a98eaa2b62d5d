// The calendar_events tool: the primary calendars of every connected account for whole
// UTC days from today, one JSON text; a failing account gets an "error" entry.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mail/accounts.hpp"
#include "rt/cancel.hpp"

namespace vantrel::mail {

// `cancel` ends the token refreshes and the providers' requests at once.
MailResult<std::string> calendar_events(const std::vector<MailAccount>& accounts,
                                        const nlohmann::json& args,
                                        const std::optional<rt::CancelToken>& cancel = {});

// [start, end) in RFC 3339 with "+00:00": today's UTC midnight and `days` later.
std::pair<std::string, std::string> calendar_window(std::int64_t now_unix_seconds,
                                                    std::int64_t days);
// The six-member summary of one provider event.
nlohmann::json summarize_event(MailProvider provider, const nlohmann::json& event);

}  // namespace vantrel::mail
