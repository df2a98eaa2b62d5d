// Small linear-time matchers for the fixed HTML patterns of the web tools. Each keeps the
// leftmost-first results of the case-insensitive, dot-all regular expressions they stand
// for (Unicode mode: "s" also matches U+017F and "k" U+212A), without backtracking, so a
// hostile page cannot make them slow.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tools::web {

inline constexpr std::size_t npos = std::string_view::npos;

// End of `lit` matched at `pos`, letters compared without case; `'` in `lit` matches
// either quote character. Nothing when it does not match.
std::optional<std::size_t> ci_at(std::string_view s, std::size_t pos, std::string_view lit);

// Whether a byte can begin a match of a letter of a tag name: an ASCII letter, or the lead
// byte of U+017F or U+212A. Lets the scanners pass over "<" followed by anything else.
inline bool may_start_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\xC5' || c == '\xE2';
}

// True when a Unicode word character (letter, number or "_") starts at `pos`.
bool word_at(std::string_view s, std::size_t pos);
// Length of the Unicode white space character at `pos`, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t pos);

// End of "</name\s*>" matched at `pos`.
std::optional<std::size_t> closing_at(std::string_view s, std::size_t pos, std::string_view name);

// Sorted starts (and ends) of every match of one fixed matcher in a text.
struct Hits {
    std::vector<std::size_t> starts, ends;
    // First hit starting at or after `from`, as an index; npos when none.
    std::size_t first_from(std::size_t from) const;
    // Last hit starting in [from, to), as an index; npos when none.
    std::size_t last_in(std::size_t from, std::size_t to) const;
};
Hits find_literal(std::string_view s, std::string_view lit);
Hits find_closing(std::string_view s, std::string_view name);
// Positions of one byte.
std::vector<std::size_t> find_byte(std::string_view s, char c);
// First element >= from, npos when none.
std::size_t next_of(const std::vector<std::size_t>& v, std::size_t from);

// The matches of "<name\b.*?</name\s*>|..." for the names in order: [begin, end) pairs.
std::vector<std::pair<std::size_t, std::size_t>> lazy_blocks(std::string_view s,
                                                             const std::vector<std::string>& names);

}  // namespace vantrel::tools::web
