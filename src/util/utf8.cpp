/*
 * Checks, repairs, counts, cuts, decodes and encodes UTF-8. utf8_valid and utf8_lossy share
 * seq_len, which does the strict check. The counting, cutting and decoding functions look only at
 * lead and continuation bits, so they expect text that is already well-formed. The cut functions
 * return views into their argument.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantrel::util {
namespace {

// Length of the well-formed sequence at s[i], or 0 when ill-formed; `bad` gets the
// length of the maximal ill-formed subpart to replace.
size_t seq_len(std::string_view s, size_t i, size_t& bad) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    size_t need;
    // lo and hi bound only the second byte, where overlong forms (E0 80), surrogates (ED A0) and
    // values above U+10FFFF (F4 90) show themselves; later bytes take the full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC)
        need = 2;
    else if (c == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF)
        need = 2;
    else if (c == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else
        return 0;
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) {
            // The offending byte is not counted, so it is read again as a possible start: E2 28
            // gives bad 1, and 28 survives as a parenthesis.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool utf8_valid(std::string_view s) {
    size_t bad;
    for (size_t i = 0; i < s.size();) {
        // A run of ASCII, eight bytes at a time (most text is ASCII).
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // A set high bit in one of the eight bytes means non-ASCII; the mask is the same for
            // each byte, so byte order does not matter.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The ASCII run may reach the end, and seq_len reads s[i] without a check.
        if (i == s.size()) break;
        size_t n = seq_len(s, i, bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t bad;
    for (size_t i = 0; i < s.size();) {
        size_t n = seq_len(s, i, bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

std::size_t utf8_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view utf8_cut_bytes(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // s[end] is the first byte dropped; if it is a continuation byte, the cut is inside a
    // character. "aé" cut to 2 bytes backs up to 1 and gives "a".
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

std::string_view utf8_cut_chars(std::string_view s, std::size_t max_chars) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == max_chars) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

// Needs i below s.size() and at the start of a well-formed character; i ends up just after it. For
// C3 A9, 03 shifted left by six and joined with 29 gives U+00E9.
char32_t utf8_next(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

void utf8_append(std::string& out, char32_t cp) {
    // Surrogates have no UTF-8 form; values above U+10FFFF get the same replacement in the last
    // branch.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

}  // namespace vantrel::util
