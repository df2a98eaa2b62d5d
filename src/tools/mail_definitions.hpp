// The definitions of the four mail and calendar tools: fixed data, offered whether or not
// an account is connected. The mail layer installs them with their executor.
#pragma once

#include <vector>

#include "store/json_value.hpp"

namespace vantrel::tools {

// mail_search, mail_read, mail_draft, calendar_events; a fresh list every call.
std::vector<store::JsonValue> mail_tool_definitions();

}  // namespace vantrel::tools
