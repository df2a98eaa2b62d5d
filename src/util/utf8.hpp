// UTF-8 helpers that work on bytes; no locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::util {

bool utf8_valid(std::string_view s);
// Replaces every ill-formed sequence with U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view s);
// Number of Unicode scalar values; s must be valid UTF-8.
std::size_t utf8_count(std::string_view s);
// Longest prefix of at most max_bytes bytes that ends on a scalar boundary.
std::string_view utf8_cut_bytes(std::string_view s, std::size_t max_bytes);
// Prefix holding the first max_chars scalar values.
std::string_view utf8_cut_chars(std::string_view s, std::size_t max_chars);
// Decodes the scalar value at s[i] and advances i past it; s must be valid UTF-8.
char32_t utf8_next(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of a scalar value (surrogates become U+FFFD).
void utf8_append(std::string& out, char32_t cp);

}  // namespace vantrel::util
