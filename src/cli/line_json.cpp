/*
 * Parses a text holding one JSON value into a flat list of nodes and gives read access to it. The
 * parser descends recursively and appends nodes in document order, so a container is followed
 * directly by all it holds, and each node's `end` is the index just past its subtree. Readers are
 * a document pointer with an index, and they step between siblings through `end`. Strings are
 * views into the source text, or into decoded_ if they held escapes, so the source must outlive
 * their use. A failed parse leaves no nodes.
 */
#include "cli/line_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 1000;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The values 0x01 and 0x80 repeated in all eight bytes, so that one 64-bit operation tests eight
// characters.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Word tricks: non-zero when some byte of w is 0, or below 0x20.
std::uint64_t has_zero_byte(std::uint64_t w) {
    // A zero byte minus 1 borrows and sets its high bit, and ~w drops bytes that had that bit
    // before. A borrow can also mark the byte above a real hit, so only zero or non-zero may be
    // read from the result, not the position.
    return (w - kOnes) & ~w & kHighs;
}
std::uint64_t has_byte_below_0x20(std::uint64_t w) {
    // 0x0A - 0x20 gives 0xEA, high bit set; 0x41 - 0x20 gives 0x21, not set. UTF-8 bytes from 0x80
    // up are masked out by ~w.
    return (w - kOnes * 0x20) & ~w & kHighs;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// The cursor p only moves forward. After a false or null result neither p nor depth is put back,
// so the whole parse must be given up.
struct LineJson::Parser {
    LineJson& doc;
    const char* p;
    const char* end;
    int depth = 0;

    void ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }

    // Does not look at what follows the word: in "trueX" the X is refused by the caller, which
    // expects a comma, a closing bracket or the end.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end - p) < word.size() ||
            std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    // p moves only when all four digits are good; "00e9" gives 0xE9.
    bool hex4(char32_t& cp) {
        if (end - p < 4) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(p[i]);
            if (d < 0) return false;
            cp = cp << 4 | static_cast<char32_t>(d);
        }
        p += 4;
        return true;
    }

    // At the opening quote; the text, decoded when it holds escapes, or null when the string
    // is malformed. (Pointer and length apart: a view written through memory and read back
    // whole right away stalls the store buffer on every value.)
    const char* string(std::size_t& size) {
        // The loops down to the first backslash copy nothing, and a string without escapes is
        // returned as a view of the source. Only a backslash leads to the copying loop.
        ++p;
        const char* start = p;
        // Whole blocks while none holds a quote, a backslash or a control character.
#if defined(__SSE2__)
        while (end - p >= 16) {
            // min(v, 0x1F) equals v just for bytes up to 0x1F. The minimum is unsigned, so UTF-8
            // bytes from 0x80 up are not taken for control characters.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i special =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                             _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
            // p stays at the start of the block; the narrower loops below find the exact byte.
            if (_mm_movemask_epi8(special) != 0) break;
            p += 16;
        }
#endif
        while (end - p >= 8) {
            std::uint64_t w;
            // p may be unaligned, so the word is copied out and not read through a cast pointer.
            std::memcpy(&w, p, 8);
            // The XOR turns a quote (0x22) or a backslash (0x5C) into a zero byte, which
            // has_zero_byte then finds.
            if (has_zero_byte(w ^ 0x2222222222222222ULL) |
                has_zero_byte(w ^ 0x5C5C5C5C5C5C5C5CULL) | has_byte_below_0x20(w))
                break;
            p += 8;
        }
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                size = static_cast<std::size_t>(p - start);
                ++p;
                return start;
            }
            if (c == '\\') break;
            if (c < 0x20) return nullptr;
            ++p;
        }
        if (p >= end) return nullptr;
        std::string& d = doc.decoded_;
        // Decoded text never outgrows its source: one reservation keeps earlier views valid.
        if (d.capacity() < doc.text_size_) d.reserve(doc.text_size_);
        const std::size_t from = d.size();
        d.append(start, p);
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                size = d.size() - from;
                ++p;
                return d.data() + from;
            }
            if (c < 0x20) return nullptr;
            if (c != '\\') {
                d += static_cast<char>(c);
                ++p;
                continue;
            }
            if (++p >= end) return nullptr;
            switch (*p++) {
                case '"':
                    d += '"';
                    break;
                case '\\':
                    d += '\\';
                    break;
                case '/':
                    d += '/';
                    break;
                case 'b':
                    d += '\b';
                    break;
                case 'f':
                    d += '\f';
                    break;
                case 'n':
                    d += '\n';
                    break;
                case 'r':
                    d += '\r';
                    break;
                case 't':
                    d += '\t';
                    break;
                case 'u': {
                    char32_t cp = 0;
                    if (!hex4(cp)) return nullptr;
                    // A low surrogate with no high one before it is no character, so the string is
                    // refused.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return nullptr;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        char32_t low = 0;
                        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
                        p += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return nullptr;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    util::utf8_append(d, cp);
                    break;
                }
                default:
                    return nullptr;
            }
        }
        return nullptr;
    }

    // The decimal exponent of the first nonzero digit of a well-formed number is negative
    // (the value is below 1 in magnitude).
    static bool underflows(const char* b, const char* e) {
        std::int64_t lead = 0;  // digits before the point, without leading zeros
        std::int64_t zeros = 0; // zeros right after the point when there are none before
        bool seen = false;
        const char* q = b;
        if (*q == '-') ++q;
        for (; q < e && is_digit(*q); ++q) {
            if (*q != '0') seen = true;
            if (seen) ++lead;
        }
        if (q < e && *q == '.') {
            for (++q; q < e && is_digit(*q); ++q) {
                if (*q != '0') seen = true;
                if (!seen) ++zeros;
            }
        }
        std::int64_t exp = 0;
        if (q < e && (*q == 'e' || *q == 'E')) {
            ++q;
            bool minus = q < e && *q == '-';
            if (q < e && (*q == '-' || *q == '+')) ++q;
            // The cap keeps a very long exponent from overflowing; one more step from it reaches
            // about 10^10, far within 64 bits.
            for (; q < e; ++q) exp = std::min<std::int64_t>(exp * 10 + (*q - '0'), 1'000'000'000);
            if (minus) exp = -exp;
        }
        // "1e-400" has lead 1 and gives -399, so it is too small. "0.001e400" has two zeros and
        // gives 398, so it is too large.
        return (lead > 0 ? lead : -zeros) + exp <= 0;
    }

    // The JSON grammar is checked by hand first, because from_chars also accepts forms that JSON
    // forbids, such as "007" or "1.".
    bool number(Node& n) {
        const char* start = p;
        const bool negative = *p == '-';
        if (negative) ++p;
        if (p >= end) return false;
        // After a leading zero no further digit is taken: "012" reads as 0, and the caller refuses
        // the "12" that is left.
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p < end && is_digit(*p)) ++p;
        } else {
            return false;
        }
        bool real = false;
        if (p < end && *p == '.') {
            real = true;
            if (++p >= end || !is_digit(*p)) return false;
            while (p < end && is_digit(*p)) ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            real = true;
            if (++p < end && (*p == '+' || *p == '-')) ++p;
            if (p >= end || !is_digit(*p)) return false;
            while (p < end && is_digit(*p)) ++p;
        }
        // The sign picks the kind: "-5" becomes integer, "5" unsigned_integer. A whole number that
        // fits neither 64-bit type, such as 18446744073709551616, falls through and is stored as a
        // double.
        if (!real && negative) {
            std::int64_t v = 0;
            if (std::from_chars(start, p, v).ec == std::errc{}) {
                n.kind = JsonNode::Kind::integer;
                n.i = v;
                return true;
            }
        } else if (!real) {
            std::uint64_t v = 0;
            if (std::from_chars(start, p, v).ec == std::errc{}) {
                n.kind = JsonNode::Kind::unsigned_integer;
                n.u = v;
                return true;
            }
        }
        // A number beyond the range of a double is refused, as strict parsers do; one too
        // small for a double reads as zero, as it does for the general reader.
        double v = 0;
        auto read = std::from_chars(start, p, v);
        if (read.ec == std::errc::result_out_of_range && underflows(start, p)) {
            v = negative ? -0.0 : 0.0;
        } else if (read.ec != std::errc{}) {
            return false;
        }
        n.kind = JsonNode::Kind::real;
        n.d = v;
        return true;
    }

    bool value(std::string_view key) {
        ws();
        if (p >= end) return false;
        // Kept as an index because children appended during the descent can move the node list and
        // break a reference. The node is added before its children, so the first child is at `at`
        // + 1.
        const auto at = static_cast<std::uint32_t>(doc.nodes_.size());
        {
            Node& n = doc.nodes_.emplace_back();
            n.kind = JsonNode::Kind::null;
            n.key = key;
        }
        bool ok = true;
        switch (*p) {
            case '{':
                ok = container('}');
                if (ok) doc.nodes_[at].kind = JsonNode::Kind::object;
                break;
            case '[':
                ok = container(']');
                if (ok) doc.nodes_[at].kind = JsonNode::Kind::array;
                break;
            case '"': {
                std::size_t size = 0;
                const char* text = string(size);
                ok = text != nullptr;
                doc.nodes_[at].kind = JsonNode::Kind::string;
                if (ok) doc.nodes_[at].text = std::string_view(text, size);
                break;
            }
            case 't':
            case 'f': {
                const bool yes = *p == 't';
                ok = literal(yes ? "true" : "false");
                doc.nodes_[at].kind = JsonNode::Kind::boolean;
                doc.nodes_[at].b = yes;
                break;
            }
            case 'n':
                // The node began as null, so only the spelling needs checking.
                ok = literal("null");
                break;
            default:
                ok = number(doc.nodes_[at]);  // pushes no node: the reference stays valid
                break;
        }
        // Set once the children are in; a scalar gets `at` + 1. In [1,[2],3] the inner array is
        // node 2 with end 4, so a step from it skips the 2 and lands on the 3.
        doc.nodes_[at].end = static_cast<std::uint32_t>(doc.nodes_.size());
        return ok;
    }

    // At '{' or '['; members or elements up to `close`.
    bool container(char close) {
        // Each level uses stack through value(), hence the limit: 1000 nested containers pass and
        // the next one is refused.
        if (++depth > kMaxDepth) return false;
        ++p;
        ws();
        // An empty container is handled only here. After a comma the loop demands another entry,
        // which is how "[1,]" is refused.
        if (p < end && *p == close) {
            ++p;
            --depth;
            return true;
        }
        while (true) {
            std::string_view key;
            if (close == '}') {
                ws();
                if (p >= end || *p != '"') return false;
                std::size_t size = 0;
                // Keys are decoded like any string, so lookups compare the decoded text.
                const char* name = string(size);
                if (!name) return false;
                key = std::string_view(name, size);
                ws();
                if (p >= end || *p != ':') return false;
                ++p;
            }
            if (!value(key)) return false;
            ws();
            if (p >= end) return false;
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != close) return false;
            ++p;
            --depth;
            return true;
        }
    }
};

// Strings taken from the previous parse may point into decoded_, so copy what has to last before
// parsing again.
bool LineJson::parse(std::string_view text) {
    nodes_.clear();
    decoded_.clear();
    text_size_ = text.size();
    Parser parser{*this, text.data(), text.data() + text.size()};
    if (!parser.value({})) {
        nodes_.clear();
        return false;
    }
    parser.ws();
    // Only whitespace may follow the value: "{} {}" is refused as a whole.
    if (parser.p != parser.end) {
        nodes_.clear();
        return false;
    }
    return true;
}

JsonNode::Kind JsonNode::kind() const {
    // The index is checked against the current list, so nodes of a failed parse read as missing.
    if (!doc_ || at_ >= doc_->nodes_.size()) return Kind::missing;
    return doc_->nodes_[at_].kind;
}

bool JsonNode::is_true() const {
    return kind() == Kind::boolean && doc_->nodes_[at_].b;
}

bool JsonNode::is_number() const {
    const auto k = kind();
    return k == Kind::integer || k == Kind::unsigned_integer || k == Kind::real;
}

// A node of another kind gives an empty view, just like an empty string; ask kind() to tell them
// apart.
std::string_view JsonNode::str() const {
    return is_string() ? doc_->nodes_[at_].text : std::string_view();
}

std::string_view JsonNode::key() const {
    return missing() ? std::string_view() : doc_->nodes_[at_].key;
}

// Answers only for whole numbers written with a minus sign. 7 is stored as unsigned_integer and
// gives 0 here, so a caller that accepts both signs has to check kind() first.
std::int64_t JsonNode::int_value() const {
    return kind() == Kind::integer ? doc_->nodes_[at_].i : 0;
}

std::uint64_t JsonNode::uint_value() const {
    return kind() == Kind::unsigned_integer ? doc_->nodes_[at_].u : 0;
}

// Whole numbers beyond 2^53 may be rounded by the conversion.
double JsonNode::number() const {
    switch (kind()) {
        case Kind::integer:
            return static_cast<double>(doc_->nodes_[at_].i);
        case Kind::unsigned_integer:
            return static_cast<double>(doc_->nodes_[at_].u);
        case Kind::real:
            return doc_->nodes_[at_].d;
        default:
            return 0;
    }
}

// Scans all members, so the last duplicate wins: {"a":1,"a":2} gives 2 for "a". A miss returns a
// missing node, on which a further lookup is again just a miss.
JsonNode JsonNode::operator[](std::string_view key) const {
    if (!is_object()) return {};
    const auto& nodes = doc_->nodes_;
    std::uint32_t found = 0;
    bool any = false;
    for (std::uint32_t i = at_ + 1; i < nodes[at_].end; i = nodes[i].end) {
        const std::string_view k = nodes[i].key;
        // The key.empty() test comes first so that k[0] and memcmp are not reached with empty
        // keys.
        if (k.size() == key.size() &&
            (key.empty() || (k[0] == key[0] && std::memcmp(k.data(), key.data(), key.size()) == 0)))
            found = i, any = true;
    }
    return any ? JsonNode(doc_, found) : JsonNode();
}

JsonNode JsonNode::Iterator::operator*() const {
    return JsonNode(doc_, at_);
}

// No bounds check: it must not be called on an iterator that equals end().
JsonNode::Iterator& JsonNode::Iterator::operator++() {
    at_ = doc_->nodes_[at_].end;
    return *this;
}

// An empty container has `end` at its own index + 1, so begin and end agree. Other kinds get the
// same null pair from both methods, so a loop over them runs zero times.
JsonNode::Iterator JsonNode::begin() const {
    if (!is_array() && !is_object()) return Iterator(nullptr, 0);
    return Iterator(doc_, at_ + 1);
}

JsonNode::Iterator JsonNode::end() const {
    if (!is_array() && !is_object()) return Iterator(nullptr, 0);
    return Iterator(doc_, doc_->nodes_[at_].end);
}

}  // namespace vantrel::cli
