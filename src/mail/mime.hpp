// MIME decoding: header blocks, RFC 2047 encoded words, transfer encodings, charsets and
// the readable text of a (multipart) body. Pure functions; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::mail {

struct MailHeader {
    std::string name;   // trimmed, ASCII lower-case
    std::string value;  // trimmed, folded lines joined with one blank
};
using HeaderList = std::vector<MailHeader>;

struct BodyText {
    bool is_plain = false;  // from text/plain (true) or made from text/html (false)
    std::string text;
};

// Header block and body: the block ends at the first empty line, or before the first line
// that is no field, continuation or envelope line; without either it is all header.
std::pair<std::string_view, std::string_view> split_header_block(std::string_view raw);
HeaderList parse_header_block(std::string_view block);
// The first header with exactly this (lower-case) name.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);
// Adjacent encoded words of one charset are read as one.
std::string decode_encoded_words(std::string_view value);
// A multipart that ends before its closing delimiter (cut short by a fetch limit) keeps the
// text of the part the end cuts.
std::optional<BodyText> mime_body_text(const HeaderList& headers, std::string_view body,
                                       std::uint8_t depth = 0);
// A parameter of a structured value (Content-Type, Content-Disposition), its value a token
// or a quoted string, or in the RFC 2231 forms; the first of that name. Comments around
// its pieces are no part of it.
std::optional<std::string> header_param(std::string_view value, std::string_view name);
// Every whole byte of the Base64 symbols up to the padding; other bytes are ignored.
std::string decode_base64_lenient(std::string_view data);
// '=' and two hex digits is one byte; '=', blanks and a line end is a soft line break; any
// other '=' stays as written. `underscore_as_blank`: the form of an encoded word, where '_' is
// a blank and a last '=' stays; in a body a last '=' is dropped.
std::string decode_quoted_printable(std::string_view data, bool underscore_as_blank);
// Text in UTF-8 from bytes in the labelled charset; unknown labels read as UTF-8.
std::string decode_charset(std::string_view data, std::string_view label);
std::string html_body_to_text(std::string_view html);

}  // namespace vantrel::mail
