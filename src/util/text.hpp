// Unicode-aware text operations (ICU underneath): case mapping and White_Space trimming.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::util {

std::string to_lower(std::string_view s);  // full Unicode lower-case mapping
std::string to_upper(std::string_view s);
// Trims code points with the Unicode White_Space property from both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_white_space(char32_t cp);
// ASCII-only helpers for protocol text.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace vantrel::util
