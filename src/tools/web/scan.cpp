/*
 * Matches fixed HTML patterns on raw bytes, with every position a byte offset into the caller's
 * text. The matchers test one offset and report where the match ends or how long it is, and the
 * collectors run them across a whole text. Collected offsets come out in ascending order, which
 * the binary searches depend on. lazy_blocks joins both halves: it gathers the closing tags of all
 * names first, then walks the opening tags and looks up the nearest closing one.
 */
#include "tools/web/scan.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::web {
namespace {

char32_t decode_at(std::string_view s, std::size_t pos) {
    std::size_t i = pos;
    return util::utf8_next(s, i);
}

}  // namespace

std::optional<std::size_t> ci_at(std::string_view s, std::size_t pos, std::string_view lit) {
    // Letters in `lit` must be lower case, since an upper-case one falls through to the exact byte
    // comparison. The end can lie further on than pos + lit.size(): "script" written with U+017F
    // takes 7 bytes, not 6.
    for (char l : lit) {
        if (pos >= s.size()) return std::nullopt;
        const char c = s[pos];
        if (l >= 'a' && l <= 'z') {
            if ((c | 0x20) == l && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                ++pos;
            } else if (l == 's' && s.substr(pos, 2) == "\xC5\xBF") {  // U+017F long s
                pos += 2;
            } else if (l == 'k' && s.substr(pos, 3) == "\xE2\x84\xAA") {  // U+212A Kelvin
                pos += 3;
            } else {
                return std::nullopt;
            }
        } else if (l == '\'') {
            // Each quote is matched on its own, so an opening and a closing quote may differ.
            if (c != '\'' && c != '"') return std::nullopt;
            ++pos;
        } else {
            if (c != l) return std::nullopt;
            ++pos;
        }
    }
    return pos;
}

// Stands in for the "\b" after a tag name: a word character there means the name goes on, as
// "header" does after "head". The end of the text counts as a boundary.
bool word_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return false;
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80)
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
               b == '_';
    const char32_t cp = decode_at(s, pos);
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

std::size_t space_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) return (b == ' ' || (b >= '\t' && b <= '\r')) ? 1 : 0;
    std::size_t i = pos;
    const char32_t cp = util::utf8_next(s, i);
    // U+180E is accepted besides what is_white_space reports; newer Unicode versions no longer
    // class it as white space.
    return (util::is_white_space(cp) || cp == 0x180E) ? i - pos : 0;
}

std::optional<std::size_t> closing_at(std::string_view s, std::size_t pos, std::string_view name) {
    if (pos + 1 >= s.size() || s[pos] != '<' || s[pos + 1] != '/') return std::nullopt;
    auto e = ci_at(s, pos + 2, name);
    if (!e) return std::nullopt;
    // Only white space may stand between the name and ">", so neither "</script x>" nor
    // "</scripts>" closes "script".
    std::size_t i = *e;
    while (std::size_t n = space_at(s, i)) i += n;
    if (i < s.size() && s[i] == '>') return i + 1;
    return std::nullopt;
}

std::size_t Hits::first_from(std::size_t from) const {
    auto it = std::lower_bound(starts.begin(), starts.end(), from);
    return it == starts.end() ? npos : static_cast<std::size_t>(it - starts.begin());
}

std::size_t Hits::last_in(std::size_t from, std::size_t to) const {
    // With starts {3, 9, 20} and the range [5, 20), the search lands on 20 and the step back gives
    // 9, index 1. With from = 10 the 9 is too early and the result is npos.
    auto it = std::lower_bound(starts.begin(), starts.end(), to);
    if (it == starts.begin()) return npos;
    --it;
    if (*it < from) return npos;
    return static_cast<std::size_t>(it - starts.begin());
}

Hits find_literal(std::string_view s, std::string_view lit) {
    Hits h;
    for (std::size_t p = 0; p < s.size(); ++p) {
        if (auto e = ci_at(s, p, lit)) {
            h.starts.push_back(p);
            h.ends.push_back(*e);
        }
    }
    return h;
}

Hits find_closing(std::string_view s, std::string_view name) {
    Hits h;
    for (std::size_t p = s.find("</"); p != npos; p = s.find("</", p + 1)) {
        if (p + 2 >= s.size() || !may_start_name(s[p + 2])) continue;
        if (auto e = closing_at(s, p, name)) {
            h.starts.push_back(p);
            h.ends.push_back(*e);
        }
    }
    return h;
}

std::vector<std::size_t> find_byte(std::string_view s, char c) {
    std::vector<std::size_t> out;
    for (std::size_t p = s.find(c); p != npos; p = s.find(c, p + 1)) out.push_back(p);
    return out;
}

std::size_t next_of(const std::vector<std::size_t>& v, std::size_t from) {
    auto it = std::lower_bound(v.begin(), v.end(), from);
    return it == v.end() ? npos : *it;
}

std::vector<std::pair<std::size_t, std::size_t>> lazy_blocks(
    std::string_view s, const std::vector<std::string>& names) {
    // One pass over the closing tags for all names.
    std::vector<Hits> closings(names.size());
    for (std::size_t p = s.find("</"); p != npos; p = s.find("</", p + 1)) {
        if (p + 2 >= s.size() || !may_start_name(s[p + 2])) continue;
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (auto e = closing_at(s, p, names[k])) {
                closings[k].starts.push_back(p);
                closings[k].ends.push_back(*e);
                // A name listed twice would collect closing tags only at its first place.
                break;
            }
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = s.find('<');
    while (i != npos) {
        std::size_t next = i + 1;
        const bool name_next = i + 1 < s.size() && may_start_name(s[i + 1]);
        for (std::size_t k = 0; name_next && k < names.size(); ++k) {
            auto e = ci_at(s, i + 1, names[k]);
            if (!e || word_at(s, *e)) continue;
            // The search starts right after the name and knows nothing of attributes or nesting:
            // in "<nav>a<nav>b</nav>c</nav>" the block ends at the first "</nav>".
            const std::size_t c = closings[k].first_from(*e);
            // An opening tag without a later closing tag makes no block, and the scan goes on at
            // the next "<".
            if (c == npos) continue;
            out.emplace_back(i, closings[k].ends[c]);
            // Going on after the block keeps the pairs ascending and free of overlap.
            next = closings[k].ends[c];
            break;
        }
        i = s.find('<', next);
    }
    return out;
}

}  // namespace vantrel::tools::web
