// Small readers of untrusted JSON documents: lookups never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel::native {

// The value at a JSON pointer such as "/choices/0/message", or null when any step is missing.
const nlohmann::json* json_at(const nlohmann::json& doc, std::string_view pointer);
const std::string* json_string_at(const nlohmann::json& doc, std::string_view pointer);
// A member of an object, or null.
const nlohmann::json* json_member(const nlohmann::json& obj, std::string_view key);
const std::string* json_string_member(const nlohmann::json& obj, std::string_view key);
// A non-negative JSON integer; anything else is nothing.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json* v);
// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> json_signed(const nlohmann::json* v);
// Parses text; nothing when it is not JSON or is nested deeper than util::kMaxJsonDepth.
std::optional<nlohmann::json> parse_json(std::string_view text);

}  // namespace vantrel::native
