// The one reader for JSON text of outside origin (the command channel, stored settings rows,
// stream event data, tool and server bodies). It refuses text nested deeper than
// kMaxJsonDepth while parsing, so no later recursive walk (dump, compare, copy) of the value
// can exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/app_error.hpp"

namespace vantrel::util {

inline constexpr std::size_t kMaxJsonDepth = 256;

// VALIDATION_ERROR (400) on failure, with one of two stable messages:
//   "JSON nested deeper than 256 levels"
//   "Invalid JSON at byte N"   (N: 1-based offset where the text stops being JSON)
// Strings in the value are valid UTF-8 (text with ill-formed UTF-8 is refused as invalid).
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The message of a refusal for depth, for callers that match on it.
std::string json_depth_message(std::size_t max_depth = kMaxJsonDepth);

}  // namespace vantrel::util
