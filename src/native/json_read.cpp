/*
 * Reads values out of parsed JSON whose shape is not certain: a missing member, a wrong type or a
 * number out of range gives null or nothing instead of an exception. Lookups return pointers into
 * the caller's document, so they last only while it lives unchanged. The number readers accept a
 * null pointer, so a lookup's result can be passed to them directly.
 */
#include "native/json_read.hpp"

#include <charconv>

#include "util/json_parse.hpp"

namespace vantrel::native {

using nlohmann::json;

const json* json_member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const std::string* json_string_member(const json& obj, std::string_view key) {
    const json* v = json_member(obj, key);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// Follows a path such as /error/type one segment at a time; an empty path gives the document
// itself. The escapes ~0 and ~1 are not decoded, so a key containing a slash cannot be reached.
const json* json_at(const json& doc, std::string_view pointer) {
    const json* cur = &doc;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        std::size_t end = pointer.find('/');
        std::string_view seg = pointer.substr(0, end);
        // The remainder keeps its leading slash, which the next round checks.
        pointer = end == std::string_view::npos ? std::string_view{} : pointer.substr(end);
        if (cur->is_object()) {
            cur = json_member(*cur, seg);
        } else if (cur->is_array()) {
            std::size_t idx = 0;
            auto [p, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), idx);
            // The whole segment must be a number within the array: 1x, -1 and an empty segment all
            // fail.
            if (ec != std::errc{} || p != seg.data() + seg.size() || idx >= cur->size())
                return nullptr;
            cur = &(*cur)[idx];
        } else {
            return nullptr;
        }
        if (!cur) return nullptr;
    }
    return cur;
}

const std::string* json_string_at(const json& doc, std::string_view pointer) {
    const json* v = json_at(doc, pointer);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> json_unsigned(const json* v) {
    if (!v) return std::nullopt;
    // Tested first because is_number_integer is also true for unsigned values. Floats give
    // nothing, even 3.0.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::int64_t> json_signed(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        // 9223372036854775808 is one too large and would turn negative in the cast.
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<json> parse_json(std::string_view text) {
    auto parsed = util::parse_json(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace vantrel::native
