/*
 * Reads JSON text on demand in one forward pass, building a tree only in read_value. A caller
 * opens a container, asks for the next key or element, consumes one value before asking again, and
 * ends with finish(). The methods share the cursor pos_, the stack first_ with an entry per open
 * container, and the first recorded error, which stops later reads. The token parsers start with
 * the cursor on the token's first byte, white space already skipped by peek(), and on success
 * leave it just behind the token.
 */
#include "util/json_pull.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace vantrel::util {

// Keeps a view and not a copy, so the text must outlive the reader.
JsonPull::JsonPull(std::string_view text, std::size_t max_depth)
    : text_(text), max_depth_(max_depth) {}

void JsonPull::skip_ws() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Consumes the white space but not the byte it returns, so peeking again gives the same answer.
char JsonPull::peek() {
    skip_ws();
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool JsonPull::at_end() {
    skip_ws();
    return pos_ >= text_.size();
}

// failed() takes an empty error_ for no error, so an empty text is replaced by "error" or the
// failure would go unnoticed. The position is taken from pos_ with the first error only; callers
// that step over the offending byte before calling make the column count it.
bool JsonPull::fail(std::string_view text) {
    if (error_.empty()) {
        error_ = text.empty() ? "error" : std::string(text);
        error_pos_ = pos_;
    }
    return false;
}

std::string JsonPull::message() const {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < error_pos_ && i < text_.size(); ++i)
        if (text_[i] == '\n') {
            ++line;
            start = i + 1;
        }
    return error_ + " at line " + std::to_string(line) + " column " +
           std::to_string(error_pos_ - start);
}

// Call with the opening bracket already consumed. A limit of 127 lets 127 containers be open at
// once and refuses the 128th. next_in pops the entry at the closing bracket, so the size of first_
// is the current depth and not a running total.
bool JsonPull::enter() {
    if (first_.size() + 1 > max_depth_) return fail("recursion limit exceeded");
    first_.push_back(true);
    return true;
}

bool JsonPull::parse_ident(std::string_view word) {
    // The first letter is already known to match.
    for (char expected : word) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a value");
        if (text_[pos_] != expected) {
            // Stepping over the wrong byte first makes "nulx" report column 4, where the x stands.
            ++pos_;
            return fail("expected ident");
        }
        ++pos_;
    }
    // What follows the word is not looked at: in "nullx" the x is left for the next call to
    // refuse.
    return true;
}

// When something else stands next, the answer is true with is_null false and the value unread, so
// the caller can go on to read it. is_null is set from the first letter alone and counts only when
// the answer is true.
bool JsonPull::take_null(bool& is_null) {
    if (failed()) return false;
    const char c = peek();
    if (c == '\0' && at_end()) return fail("EOF while parsing a value");
    is_null = c == 'n';
    return !is_null || parse_ident("null");
}

// Plain stretches are copied in one piece: run marks the first byte not yet copied, and a stretch
// is flushed at an escape or at the closing quote. After a failure out may hold a partial text.
bool JsonPull::parse_string(std::string& out) {
    // At the opening quote.
    ++pos_;
    out.clear();
    std::size_t run = pos_;
    for (;;) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out.append(text_.substr(run, pos_ - run));
            ++pos_;
            // Checked once over the whole decoded text, because the loop lets bytes from 0x80 up
            // pass unexamined.
            if (!utf8_valid(out)) return fail("invalid unicode code point");
            return true;
        }
        if (c < 0x20) {
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            ++pos_;
            continue;
        }
        out.append(text_.substr(run, pos_ - run));
        ++pos_;
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Takes exactly four hex digits of either case, highest first: 00e9 runs through
                // 0, 0 and 14 to 14 * 16 + 9 = 233.
                auto hex4 = [&](std::uint32_t& v) {
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
                        const char h = text_[pos_++];
                        int d = (h >= '0' && h <= '9')   ? h - '0'
                                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                         : -1;
                        if (d < 0) return fail("invalid escape");
                        v = v * 16 + static_cast<std::uint32_t>(d);
                    }
                    return true;
                };
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
                        return fail("unexpected end of hex escape");
                    }
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    // Each half of the pair carries ten bits: d83d and de00 give 0x10000 + (0x3d
                    // << 10) + 0x200 = 0x1f600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8_append(out, static_cast<char32_t>(cp));
                break;
            }
            default: return fail("invalid escape");
        }
        // The next plain stretch starts behind the escape; otherwise the escape's own bytes would
        // be copied as well.
        run = pos_;
    }
}

// Walks the JSON grammar before converting, since the conversion functions would also take forms
// that JSON forbids, such as "01" or "1.". The cursor must already stand on a minus sign or a
// digit, as the first byte is read without a bounds check.
bool JsonPull::parse_number(Number& n) {
    const std::size_t start = pos_;
    const bool neg = text_[pos_] == '-';
    if (neg) ++pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (!digit()) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a value");
        return fail("invalid number");
    }
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit()) {
            ++pos_;
            return fail("invalid number");
        }
    } else {
        while (digit()) ++pos_;
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (!digit()) return pos_ >= text_.size() ? fail("EOF while parsing a value") : fail("invalid number");
        while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit()) return pos_ >= text_.size() ? fail("EOF while parsing a value") : fail("invalid number");
        while (digit()) ++pos_;
    }
    const std::string_view lit = text_.substr(start, pos_ - start);
    // Whole literals are tried in 64 bits first so that large ones keep every digit:
    // 18446744073709551615 stays an unsigned integer, while for 18446744073709551616 from_chars
    // reports an overflow and the code falls through to the double below.
    if (!is_float) {
        if (!neg) {
            auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n.u);
            if (r.ec == std::errc{}) {
                n.kind = NumKind::unsigned_int;
                return true;
            }
        } else {
            auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n.i);
            if (r.ec == std::errc{}) {
                n.kind = NumKind::signed_int;
                return true;
            }
        }
    }
    // Fractions, exponents and whole numbers beyond 64 bits are floating point.
    n.kind = NumKind::floating;
    // strtod needs a terminated string and lit is a view into the text, hence the copy.
    n.f = std::strtod(std::string(lit).c_str(), nullptr);
    // A literal too large for a double, such as 1e400, comes back as infinity and is refused here.
    if (!std::isfinite(n.f)) return fail("number out of range");
    return true;
}

namespace {
// Uses the shortest digits that read back as the same double, and adds ".0" only when nothing else
// marks the text as floating point: 5.0 gives "5" and then "5.0", while 1e30 gives "1e+30" and is
// left alone.
std::string float_text(double f) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

// Consumes a scalar whole, but only the opening bracket of an array or object, without entering
// it; that is enough because type_error records an error right after. A malformed scalar fails
// with its own syntax error, which then stands in place of the type error.
bool JsonPull::describe_next(std::string& found) {
    const char c = peek();
    switch (c) {
        case '\0':
            // A NUL byte inside the text also peeks as 0; it leaves the switch and is refused
            // below as "expected value".
            if (at_end()) return fail("EOF while parsing a value");
            break;
        case 'n': if (!parse_ident("null")) return false; found = "null"; return true;
        case 't': if (!parse_ident("true")) return false; found = "boolean `true`"; return true;
        case 'f': if (!parse_ident("false")) return false; found = "boolean `false`"; return true;
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            found = "string " + json_read::debug_string(s);
            return true;
        }
        case '[': found = "sequence"; ++pos_; return true;
        case '{': found = "map"; ++pos_; return true;
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n{};
        if (!parse_number(n)) return false;
        if (n.kind == NumKind::unsigned_int) found = "integer `" + std::to_string(n.u) + "`";
        else if (n.kind == NumKind::signed_int) found = "integer `" + std::to_string(n.i) + "`";
        else found = "floating point `" + float_text(n.f) + "`";
        return true;
    }
    ++pos_;
    return fail("expected value");
}

// The value is described, and so consumed, before the error is recorded, which puts the position
// behind it: a lone true where a string is wanted is reported at column 4.
bool JsonPull::type_error(std::string_view expected) {
    if (failed()) return false;
    std::string found;
    if (!describe_next(found)) return false;
    return fail("invalid type: " + found + ", expected " + std::string(expected));
}

bool JsonPull::length_error(std::size_t n, std::string_view expected) {
    return fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// After success, call next_key until has is false: that is where the entry pushed by enter() is
// removed.
bool JsonPull::begin_object(std::string_view expected) {
    if (failed()) return false;
    if (peek() != '{') return type_error(expected);
    ++pos_;
    return enter();
}

bool JsonPull::begin_array(std::string_view expected) {
    if (failed()) return false;
    if (peek() != '[') return type_error(expected);
    ++pos_;
    return enter();
}

// is_array decides which loop must follow, next_element or next_key, because each accepts only its
// own closing bracket.
bool JsonPull::begin_record(std::string_view expected, bool& is_array) {
    if (failed()) return false;
    const char c = peek();
    if (c != '{' && c != '[') return type_error(expected);
    is_array = c == '[';
    ++pos_;
    return enter();
}

// Needs an open container, as it reads first_.back(). When has comes back true the cursor stands
// on the entry, which must be consumed before the next call. For [1,2] the first call sees 1 and
// asks for no comma, the second takes the comma and stops at 2, and the third meets the bracket,
// pops the entry and clears has.
bool JsonPull::next_in(bool& has, char close, const char* sep_error) {
    if (failed()) return false;
    const bool first = first_.back();
    char c = peek();
    if (c == '\0' && at_end())
        return fail(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
    if (c == close) {
        ++pos_;
        first_.pop_back();
        has = false;
        return true;
    }
    if (!first) {
        if (c != ',') {
            ++pos_;
            return fail(sep_error);
        }
        ++pos_;
        c = peek();
        // Without this test [1,] would announce an entry where none stands.
        if (c == close) {
            ++pos_;
            return fail("trailing comma");
        }
        if (c == '\0' && at_end())
            return fail(close == '}' ? "EOF while parsing an object" : "EOF while parsing a value");
    }
    first_.back() = false;
    has = true;
    return true;
}

bool JsonPull::next_key(bool& has, std::string& key) {
    // Two outcomes share this line: an error answers false, while the closing brace answers true
    // with has false and key unchanged.
    if (!next_in(has, '}', "expected `,` or `}`") || !has) return !failed();
    const char c = peek();
    if (c != '"') {
        if (c == '\0' && at_end()) return fail("EOF while parsing an object");
        ++pos_;
        return fail("key must be a string");
    }
    if (!parse_string(key)) return false;
    const char colon = peek();
    if (colon != ':') {
        if (colon == '\0' && at_end()) return fail("EOF while parsing an object");
        ++pos_;
        return fail("expected `:`");
    }
    ++pos_;
    return true;
}

bool JsonPull::next_element(bool& has) {
    return next_in(has, ']', "expected `,` or `]`");
}

bool JsonPull::read_string(std::string& out, std::string_view expected) {
    if (failed()) return false;
    if (peek() != '"') return type_error(expected);
    return parse_string(out);
}

bool JsonPull::read_bool(bool& out) {
    if (failed()) return false;
    const char c = peek();
    // out is written from the first letter, before the rest of the word is checked, so it may
    // change even when the answer is false.
    if (c == 't') {
        out = true;
        return parse_ident("true");
    }
    if (c == 'f') {
        out = false;
        return parse_ident("false");
    }
    return type_error("a boolean");
}

// The first byte is tested so that type_error describes anything but a number, while a number is
// parsed once and refused with a text of its own. 9223372036854775808 is an invalid value, one
// above the maximum; 1.0 is an invalid type, although it is whole.
bool JsonPull::read_i64(std::int64_t& out) {
    if (failed()) return false;
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return type_error("i64");
    Number n{};
    if (!parse_number(n)) return false;
    if (n.kind == NumKind::signed_int) {
        out = n.i;
        return true;
    }
    if (n.kind == NumKind::unsigned_int) {
        if (n.u > static_cast<std::uint64_t>(INT64_MAX))
            return fail("invalid value: integer `" + std::to_string(n.u) + "`, expected i64");
        out = static_cast<std::int64_t>(n.u);
        return true;
    }
    return fail("invalid type: floating point `" + float_text(n.f) + "`, expected i64");
}

// Both -1 and 4294967296 are integers out of range and so invalid values, not invalid types.
bool JsonPull::read_u32(std::uint32_t& out) {
    if (failed()) return false;
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return type_error("u32");
    Number n{};
    if (!parse_number(n)) return false;
    if (n.kind == NumKind::unsigned_int && n.u <= UINT32_MAX) {
        out = static_cast<std::uint32_t>(n.u);
        return true;
    }
    if (n.kind == NumKind::unsigned_int)
        return fail("invalid value: integer `" + std::to_string(n.u) + "`, expected u32");
    if (n.kind == NumKind::signed_int)
        return fail("invalid value: integer `" + std::to_string(n.i) + "`, expected u32");
    return fail("invalid type: floating point `" + float_text(n.f) + "`, expected u32");
}

// Recurses once per nested container, and enter() runs before the contents are read, so max_depth_
// bounds the call stack too. out may hold a partial tree when the answer is false.
bool JsonPull::read_value(nlohmann::json& out) {
    if (failed()) return false;
    const char c = peek();
    switch (c) {
        case '\0':
            if (at_end()) return fail("EOF while parsing a value");
            break;
        case 'n': out = nullptr; return parse_ident("null");
        case 't': out = true; return parse_ident("true");
        case 'f': out = false; return parse_ident("false");
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            out = std::move(s);
            return true;
        }
        case '[': {
            ++pos_;
            if (!enter()) return false;
            out = nlohmann::json::array();
            bool has = false;
            while (next_element(has) && has) {
                nlohmann::json v;
                if (!read_value(v)) return false;
                out.push_back(std::move(v));
            }
            // The loop also ends when next_element fails, so only the recorded error tells a
            // broken array from a complete one.
            return !failed();
        }
        case '{': {
            ++pos_;
            if (!enter()) return false;
            out = nlohmann::json::object();
            bool has = false;
            std::string key;
            while (next_key(has, key) && has) {
                nlohmann::json v;
                if (!read_value(v)) return false;
                out[key] = std::move(v);
            }
            return !failed();
        }
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        Number n{};
        if (!parse_number(n)) return false;
        if (n.kind == NumKind::unsigned_int) out = n.u;
        else if (n.kind == NumKind::signed_int) out = n.i;
        else out = n.f;
        return true;
    }
    ++pos_;
    return fail("expected value");
}

// The value is built in full and dropped, so it meets the same syntax, depth and number checks as
// one that is kept.
bool JsonPull::skip_value() {
    nlohmann::json ignored;
    return read_value(ignored);
}

// Call once the outermost value has been consumed; the column of a refusal counts the first extra
// byte.
bool JsonPull::finish() {
    if (failed()) return false;
    if (!at_end()) {
        ++pos_;
        return fail("trailing characters");
    }
    return true;
}

}  // namespace vantrel::util
