/*
 * Cuts a header field value into items from left to right and builds two searches on top. next()
 * decides by one byte what stands at the position, lets the end finders measure quoted strings and
 * comments, and moves past the whole item. skip_cfws and next_separator each run a scanner of
 * their own with encoded words off, so what stands inside quotes or a comment never reaches their
 * tests.
 */
#include "mail/field_scan.hpp"

#include <cstring>

namespace vantrel::mail {

bool field_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t quoted_string_end(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        // The byte after a backslash is stepped over untested, so an escaped quote does not close
        // the string; a backslash at the very end gives the text size.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// The parenthesis at `at` itself raises depth to 1, and the one that brings it back to 0 closes
// the comment: "(a(b)c)d" from 0 gives 7.
std::size_t comment_end(std::string_view text, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return i + 1;
    }
    return text.size();
}

FieldScanner::FieldScanner(std::string_view text, bool encoded_words, std::size_t start)
    : text_(text), pos_(start), encoded_words_(encoded_words) {}

std::size_t FieldScanner::encoded_word_end(std::size_t at) {
    constexpr auto npos = std::string_view::npos;
    if (text_.substr(at, 2) != "=?") return npos;
    const std::size_t cs_end = text_.find('?', at + 2);
    if (cs_end == npos || cs_end + 2 >= text_.size() || text_[cs_end + 2] != '?') return npos;
    const char enc = text_[cs_end + 1];
    if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') return npos;
    // Searched again only when the remembered "?=" lies before this word's text; npos stays true
    // for the rest of the field. In "=?utf-8?Q?a?=" the text starts at 10, close_ is 11 and the
    // result 13.
    if (!close_known_ || (close_ != npos && close_ < cs_end + 3)) {
        close_ = text_.find("?=", cs_end + 3);
        close_known_ = true;
    }
    if (close_ == npos) return npos;
    if (!blank_known_ || (blank_ != npos && blank_ < at)) {
        blank_ = text_.find_first_of(" \t\r\n", at);
        blank_known_ = true;
    }
    // npos is the largest value, so a field with no further blank passes this test.
    return blank_ < close_ ? npos : close_ + 2;
}

FieldScanner::Item FieldScanner::next() {
    const std::size_t at = pos_;
    const char c = text_[at];
    Kind kind = Kind::Char;
    if (field_blank(c)) {
        kind = Kind::Blank;
        while (pos_ < text_.size() && field_blank(text_[pos_])) ++pos_;
    } else if (c == '(') {
        kind = Kind::Comment;
        pos_ = comment_end(text_, at);
    } else if (c == '"') {
        kind = Kind::Quoted;
        pos_ = quoted_string_end(text_, at);
    } else if (const std::size_t end =
                   encoded_words_ && word_start_ ? encoded_word_end(at) : std::string_view::npos;
               end != std::string_view::npos) {
        kind = Kind::EncodedWord;
        pos_ = end;
    } else {
        ++pos_;
    }
    // A word begins after anything but the text of an atom.
    word_start_ = kind != Kind::Char || (c != '\0' && std::strchr("()<>[]:;@\\,.\"", c));
    // strchr also matches the NUL that ends its list, hence the separate test that keeps a NUL
    // byte from starting a word.
    return {kind, at, pos_};
}

std::size_t skip_cfws(std::string_view text, std::size_t pos) {
    FieldScanner scan(text, false, pos);
    while (!scan.done()) {
        const std::size_t at = scan.position();
        const auto item = scan.next();
        if (item.kind != FieldScanner::Kind::Blank && item.kind != FieldScanner::Kind::Comment)
            return at;
    }
    return text.size();
}

std::size_t next_separator(std::string_view text, std::size_t pos) {
    FieldScanner scan(text, false, pos);
    while (!scan.done()) {
        const auto item = scan.next();
        if (item.kind == FieldScanner::Kind::Char && text[item.begin] == ';') return item.begin;
    }
    return text.size();
}

}  // namespace vantrel::mail
