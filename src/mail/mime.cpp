#include "mail/mime.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "mail/field_scan.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mail {
namespace {

constexpr std::uint8_t kMaxContainerDepth = 4;

std::string trimmed(std::string_view s) {
    return std::string(util::trim(s));
}

constexpr std::array<std::int8_t, 256> make_base64_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<std::int8_t>(i);
        t['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    return t;
}
constexpr auto kBase64 = make_base64_table();

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool utf8_label(std::string_view lower) {
    return lower.empty() || lower == "utf-8" || lower == "utf8" || lower == "us-ascii" ||
           lower == "ascii";
}

// Memoised forward search: callers scan left to right, so an answer found (or "none")
// stays valid for every later start before it; this keeps repeated unclosed words linear.
struct ForwardFind {
    std::string_view text;
    std::string_view needle;
    std::size_t found = 0;
    bool known = false;
    std::size_t from(std::size_t start) {
        if (known && (found == std::string_view::npos || found >= start)) return found;
        // memmem: glibc's is far faster than a first-byte scan when the first byte is common.
        const void* hit = start >= text.size() ? nullptr
                                               : ::memmem(text.data() + start, text.size() - start,
                                                          needle.data(), needle.size());
        found = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                    : std::string_view::npos;
        known = true;
        return found;
    }
};

}  // namespace

namespace {

// A line that may stand in a header block: a field name of visible ASCII up to a colon (the
// name may be empty), or an envelope "From " line.
bool header_line(std::string_view line) {
    if (line.starts_with("From ")) return true;
    for (char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ':') return true;
        if (c < 0x21 || c > 0x7E) return false;
    }
    return false;
}

std::string_view without_line_end(std::string_view s) {
    if (s.ends_with('\n')) s.remove_suffix(1);
    while (s.ends_with('\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::pair<std::string_view, std::string_view> split_header_block(std::string_view raw) {
    // Line by line, as mail programs read it: the block ends at the first empty line, or
    // before the first line that is neither a field, a continuation nor an envelope line
    // (a sender that left out the empty line starts the body there).
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t lf = raw.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? raw.size() : lf;
        std::string_view line = raw.substr(pos, end - pos);
        while (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) {
            const std::size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
            return {without_line_end(raw.substr(0, pos)), raw.substr(next)};
        }
        if (line[0] != ' ' && line[0] != '\t' && !header_line(line))
            return {without_line_end(raw.substr(0, pos)), raw.substr(pos)};
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    return {raw, {}};
}

HeaderList parse_header_block(std::string_view block) {
    std::string text = util::utf8_lossy(block);
    HeaderList headers;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto lf = text.find('\n', pos);
        std::string_view line(text.data() + pos,
                              (lf == std::string::npos ? text.size() : lf) - pos);
        pos = lf == std::string::npos ? text.size() + 1 : lf + 1;
        while (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!headers.empty()) {
                headers.back().value.push_back(' ');
                headers.back().value.append(util::trim(line));
            }
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.push_back({util::ascii_lower(util::trim(line.substr(0, colon))),
                           trimmed(line.substr(colon + 1))});
    }
    return headers;
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& h : headers)
        if (h.name == name) return std::string_view(h.value);
    return std::nullopt;
}

std::string decode_encoded_words(std::string_view value) {
    std::string out;
    ForwardFind next_open{value, "=?"};
    ForwardFind next_q{value, "?"};
    ForwardFind next_close{value, "?="};
    // Adjacent words of one charset are joined as bytes before their charset is read, as
    // mail programs do: a sender's program may split one character across two words.
    std::string pending;
    std::string pending_charset;
    bool previous_decoded = false;
    auto flush = [&] {
        if (!previous_decoded) return;
        out.append(decode_charset(pending, pending_charset));
        pending.clear();
        previous_decoded = false;
    };
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = next_open.from(pos);
        if (open == std::string_view::npos) {
            flush();
            out.append(value.substr(pos));
            return out;
        }
        std::string_view gap = value.substr(pos, open - pos);
        std::size_t cs_end = next_q.from(open + 2);
        std::size_t enc_end = cs_end == std::string_view::npos ? cs_end : next_q.from(cs_end + 1);
        std::size_t close =
            enc_end == std::string_view::npos ? enc_end : next_close.from(enc_end + 1);
        // Without a closing "?=" ahead no later word can be well-formed either: the rest
        // stays as written.
        if (close == std::string_view::npos) {
            flush();
            out.append(value.substr(pos));
            return out;
        }
        std::string_view encoding = value.substr(cs_end + 1, enc_end - cs_end - 1);
        bool b = encoding == "B" || encoding == "b";
        bool q = encoding == "Q" || encoding == "q";
        if (!b && !q) {
            flush();
            out.append(gap).append("=?");
            pos = open + 2;
            continue;
        }
        std::string_view charset = value.substr(open + 2, cs_end - open - 2);
        std::string label = util::ascii_lower(charset.substr(0, charset.find('*')));
        std::string_view encoded = value.substr(enc_end + 1, close - enc_end - 1);
        std::string bytes =
            b ? decode_base64_lenient(encoded) : decode_quoted_printable(encoded, true);
        // White space between two encoded words disappears.
        const bool adjacent = previous_decoded && util::trim(gap).empty();
        if (!(adjacent && label == pending_charset)) {
            flush();
            if (!adjacent) out.append(gap);
            pending_charset = std::move(label);
        }
        pending.append(bytes);
        previous_decoded = true;
        pos = close + 2;
    }
}

namespace {

std::string percent_decoded(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 &&
            hex_value(v[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2])));
            i += 2;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

struct Param {
    std::string key;    // trimmed, comments left out
    std::string value;  // a quoted string's content, or the token
};

// The parameters after the type of a structured header value (Content-Type,
// Content-Disposition), read as RFC 2045 gives them: "; attribute = value", the value a token
// or a quoted string, with white space and comments allowed around each (RFC 2045 5.1,
// "charset=us-ascii (Plain text)"). In a quoted string a ';' or a '(' is text and a backslash
// takes the next character as it is. A token ends at white space, a comment, a quote or a
// ';': a quote there opens no quoted value. What follows a value up to the next ';' is no
// part of it, a quoted string or comment in it included. A quoted string or comment left
// open runs to the end. An attribute that holds a quote is none.
std::vector<Param> read_params(std::string_view value) {
    std::vector<Param> params;
    std::size_t pos = next_separator(value, 0);
    while (pos < value.size()) {
        ++pos;  // the ';'
        Param p;
        bool key_ok = true;
        while (pos < value.size() && value[pos] != '=' && value[pos] != ';') {
            if (value[pos] == '(') {
                pos = comment_end(value, pos);
                p.key.push_back(' ');
            } else if (value[pos] == '"') {
                pos = quoted_string_end(value, pos);
                key_ok = false;
            } else {
                p.key.push_back(value[pos++]);
            }
        }
        if (pos >= value.size() || value[pos] == ';') continue;  // an attribute without a value
        p.key = util::trim(p.key);
        pos = skip_cfws(value, pos + 1);
        if (pos < value.size() && value[pos] == '"') {
            const std::size_t end = quoted_string_end(value, pos);
            for (std::size_t i = pos + 1; i < end; ++i) {
                if (value[i] == '\\' && i + 1 < end)
                    ++i;
                else if (value[i] == '"')
                    break;
                p.value.push_back(value[i]);
            }
            pos = end;
        } else {
            while (pos < value.size() && !field_blank(value[pos]) && value[pos] != '(' &&
                   value[pos] != '"' && value[pos] != ';')
                p.value.push_back(value[pos++]);
        }
        pos = next_separator(value, pos);
        if (key_ok) params.push_back(std::move(p));
    }
    return params;
}

// A parameter in the RFC 2231 forms: name*=charset'language'percent-encoded text, or split
// into sections name*0, name*1, ... of which those with a trailing '*' are encoded the same
// way (the charset standing in the first section only).
std::optional<std::string> extended_param(const std::vector<Param>& params, std::string_view name) {
    std::optional<std::string_view> whole;
    std::vector<std::pair<std::size_t, std::pair<bool, std::string_view>>> sections;
    for (const auto& p : params) {
        std::string_view key = p.key;
        if (key.size() <= name.size() || !util::iequals_ascii(key.substr(0, name.size()), name) ||
            key[name.size()] != '*')
            continue;
        std::string_view tail = key.substr(name.size() + 1);
        if (tail.empty()) {
            if (!whole) whole = p.value;
            continue;
        }
        bool encoded = tail.back() == '*';
        if (encoded) tail.remove_suffix(1);
        if (tail.empty() || tail.size() > 3) continue;
        std::size_t n = 0;
        bool digits = true;
        for (char c : tail) {
            if (c < '0' || c > '9') digits = false;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (!digits) continue;
        sections.push_back({n, {encoded, p.value}});
    }
    std::string charset = "utf-8";
    auto charset_and_text = [&](std::string_view v) {
        auto q1 = v.find('\'');
        auto q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
        if (q2 == std::string_view::npos) return v;
        if (q1 > 0) charset = std::string(v.substr(0, q1));
        return v.substr(q2 + 1);
    };
    if (whole) return decode_charset(percent_decoded(charset_and_text(*whole)), charset);
    if (sections.empty()) return std::nullopt;
    std::sort(sections.begin(), sections.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string bytes;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].first != i) break;  // sections count up from 0 without a gap
        auto [encoded, v] = sections[i].second;
        if (encoded && i == 0) v = charset_and_text(v);
        bytes += encoded ? percent_decoded(v) : std::string(v);
    }
    if (sections.front().first != 0) return std::nullopt;
    return decode_charset(bytes, charset);
}

// RFC 2045 5.1: a token is any US-ASCII character but controls, the blank and tspecials.
bool token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

// What a structured value holds before its parameters: its tokens and the other characters
// between them, each apart, ASCII lower-case. White space and comments separate and are no
// part of either, so "base 64" and "base(x)64" are two tokens, "(c) base64" is one; a quoted
// string stands as one '"'.
struct Head {
    std::vector<std::string> items;
    bool has_params = false;  // a ';' ended the head
};

Head structured_head(std::string_view value) {
    Head head;
    bool in_token = false;
    FieldScanner scan(value, false);
    while (!scan.done()) {
        const auto item = scan.next();
        const char c = value[item.begin];
        if (item.kind == FieldScanner::Kind::Char && c == ';') {
            head.has_params = true;
            break;
        }
        if (item.kind == FieldScanner::Kind::Char && token_char(c)) {
            if (!in_token) head.items.emplace_back();
            head.items.back().push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                                             : c);
            in_token = true;
            continue;
        }
        in_token = false;
        if (item.kind == FieldScanner::Kind::Char || item.kind == FieldScanner::Kind::Quoted)
            head.items.emplace_back(1, c);
        if (head.items.size() > 3) break;  // more than any reader below takes
    }
    return head;
}

bool is_token(const std::string& item) {
    return !item.empty() && token_char(item[0]);
}

// type "/" subtype, or text/plain when the value does not parse that way (RFC 2045 5.2):
// "multi part/mixed" and "text/ht ml" are plain text.
std::string media_type(std::string_view content_type) {
    const Head head = structured_head(content_type);
    const auto& t = head.items;
    if (t.size() == 3 && is_token(t[0]) && t[1] == "/" && is_token(t[2])) return t[0] + "/" + t[2];
    return "text/plain";
}

// The disposition type; nothing when the value before its parameters is not one token.
std::optional<std::string> disposition_type(std::string_view value) {
    const Head head = structured_head(value);
    if (head.items.size() == 1 && is_token(head.items[0])) return head.items[0];
    return std::nullopt;
}

// The mechanism, one token and nothing else (RFC 2045 6.1); "" (7bit) when it is not.
std::string transfer_encoding(std::string_view value) {
    const Head head = structured_head(value);
    if (head.items.size() == 1 && is_token(head.items[0]) && !head.has_params) return head.items[0];
    return "";
}

}  // namespace

std::optional<std::string> header_param(std::string_view value, std::string_view name) {
    const std::vector<Param> params = read_params(value);
    for (const auto& p : params)
        if (util::iequals_ascii(p.key, name)) return p.value;
    return extended_param(params, name);
}

std::string decode_base64_lenient(std::string_view data) {
    // As RFC 2045 section 6.8 reads Base64, and as mail programs decode what a sender's
    // program wrote: a byte outside the alphabet (line ends, blanks, a stray '.' or '*', the
    // URL-safe '-' and '_') is ignored; padding that completes a group of four ends the data
    // (a '=' too early in its group is ignored like any other stray byte); the bits at the
    // end that make no whole byte are dropped, so a group cut short keeps the bytes it holds.
    std::string out(data.size() / 4 * 3 + 3, '\0');
    char* o = out.data();
    std::uint32_t acc = 0;
    int bits = 0;      // in acc, not yet written
    int in_group = 0;  // symbols of the current group of four
    int pads = 0;      // '=' in a row after at least two symbols of the group
    for (char ch : data) {
        const int v = kBase64[static_cast<unsigned char>(ch)];
        if (v < 0) {
            if (ch == '=' && in_group >= 2 && in_group + ++pads >= 4) break;
            continue;
        }
        pads = 0;
        in_group = (in_group + 1) % 4;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string decode_quoted_printable(std::string_view data, bool underscore_as_blank) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        char c = data[i];
        if (c == '=') {
            // A soft line break: the '=', the blanks that a transport may have added behind
            // it, and the line end.
            std::size_t end = i + 1;
            while (end < data.size() && (data[end] == ' ' || data[end] == '\t')) ++end;
            if (end < data.size() && data[end] == '\n') {
                i = end;
                continue;
            }
            if (end + 1 < data.size() && data[end] == '\r' && data[end + 1] == '\n') {
                i = end + 1;
                continue;
            }
            // A body's last '=' is a soft line break that lost its line end; an encoded
            // word keeps it as written.
            if (end == data.size() && !underscore_as_blank) break;
            // Only '=' and two hex digits is an escape; any other '=' stays as written.
            if (i + 2 < data.size() && hex_value(data[i + 1]) >= 0 && hex_value(data[i + 2]) >= 0) {
                out.push_back(
                    static_cast<char>(hex_value(data[i + 1]) * 16 + hex_value(data[i + 2])));
                i += 2;
                continue;
            }
            out.push_back('=');
            continue;
        }
        out.push_back(c == '_' && underscore_as_blank ? ' ' : c);
    }
    return out;
}

std::string decode_charset(std::string_view data, std::string_view label) {
    std::string lower = util::ascii_lower(util::trim(label));
    if (utf8_label(lower)) return util::utf8_lossy(data);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(lower.c_str(), &status);
    if (U_FAILURE(status) || !conv) {
        if (conv) ucnv_close(conv);
        return util::utf8_lossy(data);
    }
    std::u16string wide(data.size() * 2 + 16, u'\0');
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), data.data(),
                              static_cast<int32_t>(data.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        wide.resize(static_cast<std::size_t>(n) + 1);
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(conv);
        n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), data.data(),
                          static_cast<int32_t>(data.size()), &status);
    }
    ucnv_close(conv);
    if (U_FAILURE(status)) return util::utf8_lossy(data);
    std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                       reinterpret_cast<const UChar*>(wide.data()), n, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return util::utf8_lossy(data);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::string html_body_to_text(std::string_view html) {
    std::string lower = util::ascii_lower(html);
    std::string_view low(lower);
    std::string out;
    out.reserve(html.size());
    bool in_tag = false;
    for (std::size_t i = 0; i < html.size();) {
        char c = html[i];
        if (c == '<') {
            std::string_view at = low.substr(i);
            if (at.starts_with("<style") || at.starts_with("<script")) {
                std::string_view close = at.starts_with("<style") ? "</style>" : "</script>";
                auto end = low.find(close, i);
                if (end == std::string_view::npos) break;
                i = end + close.size();
                continue;
            }
            if (at.starts_with("<br") || at.starts_with("<p") || at.starts_with("<div") ||
                at.starts_with("</p"))
                out.push_back('\n');
            in_tag = true;
            ++i;
            continue;
        }
        if (c == '>') {
            in_tag = false;
            ++i;
            continue;
        }
        if (!in_tag) out.push_back(c);
        ++i;
    }
    // Entities in one pass; equal to replacing them one after the other, "&amp;" last,
    // because no replacement character can begin or complete another entity.
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&nbsp;", ' '}, {"&lt;", '<'},   {"&gt;", '>'},
        {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
    std::string text;
    text.reserve(out.size());
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] == '&') {
            std::string_view at = std::string_view(out).substr(i);
            bool replaced = false;
            for (auto [entity, ch] : kEntities) {
                if (at.starts_with(entity)) {
                    text.push_back(ch);
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        text.push_back(out[i++]);
    }
    return text;
}

std::optional<BodyText> mime_body_text(const HeaderList& headers, std::string_view body,
                                       std::uint8_t depth) {
    std::string_view content_type = find_header(headers, "content-type").value_or("text/plain");
    const std::string media = media_type(content_type);
    if (media.starts_with("multipart/") && depth <= kMaxContainerDepth) {
        auto boundary = header_param(content_type, "boundary");
        if (!boundary) return std::nullopt;
        std::string delimiter = "--" + *boundary;
        // Delimiter lines: at the start of the body or right after an LF, the delimiter, an
        // optional "--", optional blanks and the line end (or the end of the body). A line
        // that goes on with anything else is text of the part.
        struct Mark {
            std::size_t start, end;  // of its line
            bool closing;
        };
        std::vector<Mark> marks;
        std::size_t pos = 0;
        while ((pos = body.find(delimiter, pos)) != std::string_view::npos) {
            if (pos != 0 && body[pos - 1] != '\n') {
                ++pos;
                continue;
            }
            std::size_t q = pos + delimiter.size();
            const bool closing = body.substr(q).starts_with("--");
            if (closing) q += 2;
            while (q < body.size() && (body[q] == ' ' || body[q] == '\t')) ++q;
            if (q < body.size() && body[q] == '\r' && (q + 1 == body.size() || body[q + 1] == '\n'))
                ++q;
            if (q < body.size() && body[q] != '\n') {
                pos += delimiter.size();
                continue;
            }
            if (q < body.size()) ++q;
            marks.push_back({pos, q, closing});
            // The closing delimiter ends the parts: what follows is the epilogue, also when
            // it holds lines that look like this boundary (a nested multipart reusing it).
            if (closing) break;
            pos = q;
        }
        // In a digest a part without a type is a whole message (RFC 2046 5.1.5), not text
        // of the sender's.
        const bool digest = media == "multipart/digest";
        std::optional<BodyText> html;
        for (std::size_t k = 0; k < marks.size() && !marks[k].closing; ++k) {
            // Without a closing delimiter the last part runs to the end of the data: a
            // message cut short keeps the text of the part it cuts.
            const bool last = k + 1 == marks.size();
            const std::size_t until = last ? body.size() : marks[k + 1].start;
            std::string_view part = body.substr(marks[k].end, until - marks[k].end);
            auto [head, content] = split_header_block(part);
            HeaderList part_headers = parse_header_block(head);
            if (digest && !find_header(part_headers, "content-type")) continue;
            if (auto d = find_header(part_headers, "content-disposition");
                d && disposition_type(*d).value_or("").starts_with("attachment"))
                continue;
            auto text = mime_body_text(part_headers, content, static_cast<std::uint8_t>(depth + 1));
            if (!text) continue;
            if (text->is_plain) return text;
            if (!html) html = std::move(text);
        }
        return html;
    }
    std::string charset = header_param(content_type, "charset").value_or("utf-8");
    // A structured field too (RFC 2045 6.1): "base64 (encoded)" is Base64; "base 64" is
    // no mechanism, the body is read as it stands.
    const std::string encoding =
        transfer_encoding(find_header(headers, "content-transfer-encoding").value_or(""));
    std::string decoded;
    std::string_view content = body;
    if (encoding == "base64") {
        decoded = decode_base64_lenient(body);
        content = decoded;
    } else if (encoding == "quoted-printable") {
        decoded = decode_quoted_printable(body, false);
        content = decoded;
    }
    if (media == "text/plain") {
        // A decoded UTF-8 body that is already valid is handed over without another copy.
        if (!decoded.empty() && utf8_label(util::ascii_lower(util::trim(charset))) &&
            util::utf8_valid(decoded))
            return BodyText{true, std::move(decoded)};
        return BodyText{true, decode_charset(content, charset)};
    }
    if (media == "text/html")
        return BodyText{false, html_body_to_text(decode_charset(content, charset))};
    return std::nullopt;
}

}  // namespace vantrel::mail
