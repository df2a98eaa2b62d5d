/*
 * Checks parsed JSON values against expected types and copies them out, and writes values back as
 * compact text. The readers return nothing on success and a message on failure; read_record drives
 * such readers through a table of fields, each with a key, a read function and a required flag.
 * Refusing keys given twice works through a per-thread pointer, which a RefuseRepeats object sets
 * for its lifetime and read_record consults, so the readers in between need no extra parameter.
 */
#include "util/json_read.hpp"

#include "util/json_parse.hpp"
#include "util/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace vantrel::util::json_read {
namespace {

// The string form inside a refusal: quoted, with quotes, backslashes and controls escaped.
void append_debug_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // The unsigned type matters: as negative signed values, bytes from 0x80 up would pass the test
    // for controls below. As it is they are copied unchanged, so UTF-8 text stays readable.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Shortest round-trip decimal form, never in exponent notation, with ".0" when integral.
std::string float_text(double d) {
    // NaN and infinity are answered before the digits are made, because their texts contain no
    // point and would get ".0" added below.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Fixed notation can be long: the largest double has 309 digits before the point, and tiny
    // ones need over 300 behind it. The result code of to_chars is not looked at, so the buffer
    // must stay large enough for both.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// The limit is compared in 64 bits before narrowing, so nothing wraps: 70000 read as u16 is
// refused as an invalid value instead of becoming 4464. A floating point number is an invalid
// type, even 1.0.
template <typename T>
Err read_unsigned(const json& v, T& out, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return invalid_value(v, expected);
        out = static_cast<T>(n);
        return std::nullopt;
    }
    if (v.is_number_integer()) return invalid_value(v, expected);  // negative
    return invalid_type(v, expected);
}

}  // namespace

std::string debug_string(std::string_view s) {
    std::string out;
    append_debug_string(out, s);
    return out;
}

// Signed and unsigned integers are fetched by their own types, since an unsigned value above the
// int64_t maximum would come out wrong if read as signed. Strings are given in full, arrays and
// objects only named.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + float_text(v.get<double>()) + "`";
        case json::value_t::string: {
            std::string out = "string ";
            append_debug_string(out, v.get_ref<const std::string&>());
            return out;
        }
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

// For a value of the wrong kind, such as a string where a number is wanted; invalid_value is for a
// number of the right kind that does not fit.
std::string invalid_type(const json& v, std::string_view expected) {
    std::string out = "invalid type: ";
    out += describe(v);
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(const json& v, std::string_view expected) {
    std::string out = "invalid value: ";
    out += describe(v);
    out += ", expected ";
    out += expected;
    return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

// The wording follows the number of choices: a and b end in "expected `a` or `b`", while a, b and
// c end in "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
    std::string out = "unknown variant `" + std::string(found) + "`, ";
    if (variants.empty()) return out + "there are no variants";
    if (variants.size() == 1) return out + "expected `" + std::string(variants[0]) + "`";
    if (variants.size() == 2) {
        return out + "expected `" + std::string(variants[0]) + "` or `" + std::string(variants[1]) +
               "`";
    }
    out += "expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += variants[i];
        out += '`';
    }
    return out;
}

bool is_null(const json& v) {
    return v.is_null();
}

// out is written only after the type check, so a refusal leaves the caller's value as it was.
Err read_json(const json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
}

Err read_json(const json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

Err read_json(const json& v, std::uint16_t& out) {
    return read_unsigned(v, out, "u16");
}
Err read_json(const json& v, std::uint32_t& out) {
    return read_unsigned(v, out, "u32");
}
Err read_json(const json& v, std::uint64_t& out) {
    return read_unsigned(v, out, "u64");
}

Err read_json(const json& v, std::int64_t& out) {
    // The library counts unsigned numbers as integers too, so they are excluded here and checked
    // against the limit below: 9223372036854775807 passes and 9223372036854775808 is refused.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return std::nullopt;
    }
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_value(v, "i64");
        }
        out = static_cast<std::int64_t>(n);
        return std::nullopt;
    }
    return invalid_type(v, "i64");
}

// Whole numbers are accepted too; beyond 2^53 they may be rounded to the nearest double.
Err read_json(const json& v, double& out) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
}

// Makes a full copy, so keys noted as given twice in v are not known for out.
Err read_json(const json& v, json& out) {
    out = v;
    return std::nullopt;
}

// out receives the position of the first exact match, so the order of variants is part of the
// contract with the caller. expected is used only when v is not a string; an unmatched string is
// answered with the list of choices.
Err read_variant(const json& v, std::span<const std::string_view> variants, std::size_t& out,
                 std::string_view expected) {
    if (!v.is_string()) return invalid_type(v, expected);
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == s) {
            out = i;
            return std::nullopt;
        }
    }
    return unknown_variant(s, variants);
}

// Stops at the first refusal and returns it; the elements before it have already been handed over.
// ctx is passed through untouched, and size_hint may be null.
Err read_sequence(const json& v, ElementFn each, void* ctx, std::size_t* size_hint) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    // Set before the first element is handed over, so the count is already there when the callback
    // runs.
    if (size_hint) *size_hint = v.size();
    for (const auto& el : v) {
        if (auto e = each(el, ctx)) return e;
    }
    return std::nullopt;
}

// Works like read_sequence with the key added; an empty object succeeds without a call.
Err read_map(const json& v, MemberFn each, void* ctx) {
    if (!v.is_object()) return invalid_type(v, "a map");
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (auto e = each(it.key(), it.value(), ctx)) return e;
    }
    return std::nullopt;
}

namespace {
// Null means that repeats are not refused on this thread. The pointer does not own its target.
thread_local const JsonRepeats* t_refused = nullptr;
}  // namespace

// Guards may nest: the earlier pointer is kept and put back at the end, so an inner guard replaces
// the outer one only for its own lifetime. repeats must outlive the guard, and the guard must end
// on the thread that made it.
RefuseRepeats::RefuseRepeats(const JsonRepeats& repeats) : previous_(t_refused) {
    t_refused = &repeats;
}
RefuseRepeats::~RefuseRepeats() {
    t_refused = previous_;
}

// The lookup goes by the address of the object's members, so v must be the parsed object itself
// and not a copy.
Err repeated_key(const json& v) {
    if (!t_refused) return std::nullopt;
    if (auto key = t_refused->in(v)) return duplicate_field_message(*key);
    return std::nullopt;
}

// An object is matched by key, and names missing from the table are ignored. An array is matched
// by position, so the order of desc.fields is part of the array format. Fields are written as they
// are read, so the record may be partly filled when an error comes back.
Err read_record(const json& v, const Record& desc, void* record) {
    if (v.is_object()) {
        // Has to be asked separately, because the parsed object holds only the later of two equal
        // keys and the loop below could not notice.
        if (auto e = repeated_key(v)) return e;
        // Only required keys need to be tracked; tables are small.
        std::uint64_t seen = 0;
        const auto& obj = v.get_ref<const json::object_t&>();
        for (const auto& [name, value] : obj) {
            for (std::size_t i = 0; i < desc.fields.size(); ++i) {
                const auto& f = desc.fields[i];
                if (f.key.size() != name.size() || f.key != name) continue;
                if (auto e = f.read(value, record)) return e;
                // One bit per field: with fields 0 and 2 read, seen is binary 101. Shifting by 64
                // or more would be undefined, hence the bound; a required field must be among the
                // first 64 for its absence to be reported.
                if (i < 64) seen |= std::uint64_t{1} << i;
                break;
            }
        }
        for (std::size_t i = 0; i < desc.fields.size() && i < 64; ++i) {
            if (desc.fields[i].required && !(seen & (std::uint64_t{1} << i))) {
                return missing_field(desc.fields[i].key);
            }
        }
        return std::nullopt;
    }
    if (v.is_array()) {
        const auto& arr = v.get_ref<const json::array_t&>();
        if (arr.size() > desc.fields.size()) {
            return invalid_length(arr.size(), "fewer elements in array");
        }
        for (std::size_t i = 0; i < arr.size(); ++i) {
            if (auto e = desc.fields[i].read(arr[i], record)) return e;
        }
        // Trailing fields may be left out if none of them is required. With three fields and the
        // second one required, an array of one element is refused as length 1 where 3 elements are
        // expected.
        for (std::size_t i = arr.size(); i < desc.fields.size(); ++i) {
            if (desc.fields[i].required) {
                return invalid_length(arr.size(), std::string(desc.expected) + " with " +
                                                      std::to_string(desc.fields.size()) +
                                                      " elements");
            }
        }
        return std::nullopt;
    }
    return invalid_type(v, desc.expected);
}

// Drops the reason for a failure. The text null gives an optional holding JSON null, which differs
// from the empty optional of a refused text.
std::optional<json> parse(std::string_view text) {
    auto j = parse_json(text);
    if (!j) return std::nullopt;
    return std::move(*j);
}

namespace {

// The library's compact form, written without its per-character UTF-8 decoding for texts
// that are already valid (a stored reply is mostly one long text).
void append_compact(std::string& out, const json& v) {
    // Recurses once per nesting level without counting, so the depth must have been limited when
    // the value was made.
    switch (v.type()) {
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : v.items()) {
                if (!first) out += ',';
                first = false;
                // append_string_literal does not check its bytes, so an ill-formed key goes
                // through the library, whose replace handler substitutes U+FFFD; its default
                // handler would throw. String values below are treated the same way.
                if (utf8_valid(key))
                    append_string_literal(out, key);
                else
                    out += json(key).dump(-1, ' ', false, json::error_handler_t::replace);
                out += ':';
                append_compact(out, value);
            }
            out += '}';
            return;
        }
        case json::value_t::array: {
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out += ',';
                append_compact(out, v[i]);
            }
            out += ']';
            return;
        }
        case json::value_t::string: {
            const auto& text = v.get_ref<const std::string&>();
            if (utf8_valid(text))
                append_string_literal(out, text);
            else
                out += v.dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
        default:
            // Numbers, booleans and null keep the library's own spelling.
            out += v.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

}  // namespace

std::string dump_compact(const json& v) {
    std::string out;
    append_compact(out, v);
    return out;
}

// Expects valid UTF-8 and appends to out. run is the first byte not yet copied: for a"b the quote
// at index 1 flushes the a, moves run to 2 and adds its escape, and the final append brings the b.
void append_string_literal(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace vantrel::util::json_read
