// The one-line text of a tool call, shown in "toolStart" events, approval requests, the
// computer tool's action line and the native loop's step list. Pure.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::native {

inline constexpr std::size_t kSummaryMaxChars = 160;

// The telling argument of a call, line breaks turned into blanks, cut to 160 characters
// plus "…".
std::string tool_call_summary(std::string_view name, const nlohmann::json& input);

}  // namespace vantrel::native
