// The lexical items of a structured header field, as RFC 5322 3.2 and RFC 2045 5.1 read
// them: white space, comments, quoted strings and, where a word of a phrase may begin, RFC
// 2047 encoded words. Every reader of a structured field (the sender, the media type, the
// disposition, the transfer encoding, the parameters) asks this one scanner what is quoted,
// a comment or an encoded word, so no two readers can disagree on where one ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::mail {

// Blank, tab, CR or LF.
bool field_blank(char c);

// One past the quoted string that opens at `at` (a '"'): past its closing quote, or the end
// of the text when it is left open. A backslash takes the next character as it is.
std::size_t quoted_string_end(std::string_view text, std::size_t at);

// One past the comment that opens at `at` (a '('): parenthesised, nested, with backslash
// escapes; the end of the text when it is left open. Quotes inside it are text.
std::size_t comment_end(std::string_view text, std::size_t at);

class FieldScanner {
  public:
    enum class Kind {
        Blank,        // a run of blanks, tabs, CRs and LFs
        Comment,      // "(" ... ")", nested
        Quoted,       // '"' ... '"'
        EncodedWord,  // "=?" charset "?" B or Q "?" text "?=", no white space in it
        Char,         // any other single byte
    };
    struct Item {
        Kind kind;
        std::size_t begin, end;  // in the text
    };

    // Scans `text` from `start`. With `encoded_words` an encoded word is one item where a
    // word may begin: at the start, or after white space, a comment, a quoted string, an
    // encoded word or a special character (RFC 5322 3.2.3); elsewhere "=?" is plain text.
    FieldScanner(std::string_view text, bool encoded_words, std::size_t start = 0);

    // Encoded words stand in phrases only: a caller switches them off inside an angle
    // address and on again after it.
    void read_encoded_words(bool on) { encoded_words_ = on; }
    bool done() const { return pos_ >= text_.size(); }
    std::size_t position() const { return pos_; }
    // The item at the position; the position moves past it. Only when not done().
    Item next();

  private:
    std::size_t encoded_word_end(std::size_t at);

    std::string_view text_;
    std::size_t pos_;
    bool encoded_words_;
    bool word_start_ = true;
    // The next "?=" and the next white space, remembered: the scan only moves forward, so
    // a long field of unclosed words is still read in one pass.
    std::size_t close_ = 0, blank_ = 0;
    bool close_known_ = false, blank_known_ = false;
};

// Past white space and comments from `pos`.
std::size_t skip_cfws(std::string_view text, std::size_t pos);

// The next ';' from `pos` that stands outside quoted strings and comments, or the end of the
// text.
std::size_t next_separator(std::string_view text, std::size_t pos);

}  // namespace vantrel::mail
