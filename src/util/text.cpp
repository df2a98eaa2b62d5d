/*
 * Maps case through ICU and trims Unicode white space, with separate byte-wise helpers for ASCII.
 * Case mapping goes through a UTF-16 copy and returns a new string, in which ill-formed input
 * becomes U+FFFD. The trim functions return views into the caller's buffer, which must outlive
 * them.
 */
#include "util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace vantrel::util {

std::string to_lower(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

std::string_view trim_start(std::string_view s) {
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        // Ill-formed bytes give a negative c and count as text, so trimming stops at them. start
        // is the offset before U8_NEXT moved i.
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return s.substr(static_cast<size_t>(start));
    }
    return s.substr(s.size());
}

std::string_view trim_end(std::string_view s) {
    int32_t i = static_cast<int32_t>(s.size());
    while (i > 0) {
        int32_t end = i;
        UChar32 c;
        U8_PREV(s.data(), 0, i, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return s.substr(0, static_cast<size_t>(end));
    }
    return s.substr(0, 0);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and stay unchanged.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace vantrel::util
