// Typed reading of records from parsed JSON values, with the refusal texts the command
// channel and the settings show ("invalid type: string \"x\", expected a boolean").
//
// Rules: no conversion between JSON types; null only for optional values; a record is a
// JSON object (members matched byte for byte, unknown members skipped whatever they hold,
// missing keys keep the value the record was given before reading) or a JSON array of its
// values in declared order (shorter arrays leave the rest, longer ones are refused).
//
// A record is described by one table:
//
//   constexpr json_read::Field kBotFields[] = {
//       json_read::field<&BotConfig::enabled>("enabled"),
//       json_read::field<&BotConfig::engine>("engine"),
//   };
//   constexpr json_read::Record kBot{"struct BotConfig", kBotFields};
//   json_read::Err read_json(const nlohmann::json& v, BotConfig& out) {
//       return json_read::read_record(v, kBot, &out);  // `out` holds the defaults
//   }
//
// Declare read_json for a record in the record's own namespace so that lists and maps of it
// find it by argument-dependent lookup.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::util {
class JsonRepeats;
}

namespace vantrel::util::json_read {

using json = nlohmann::json;
// The refusal text of a failed read; empty optional on success.
using Err = std::optional<std::string>;

// The <found> part: null, boolean `true`, integer `7`, floating point `1.5`, string "x",
// sequence, map.
std::string describe(const json& v);
// A text as refusals quote it: in double quotes, with quotes, backslashes and controls escaped.
std::string debug_string(std::string_view s);
std::string invalid_type(const json& v, std::string_view expected);
std::string invalid_value(const json& v, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);

bool is_null(const json& v);

// Values by type.
Err read_json(const json& v, std::string& out);
Err read_json(const json& v, bool& out);
Err read_json(const json& v, std::uint16_t& out);
Err read_json(const json& v, std::uint32_t& out);
Err read_json(const json& v, std::int64_t& out);
Err read_json(const json& v, std::uint64_t& out);
Err read_json(const json& v, double& out);
Err read_json(const json& v, json& out);  // any value, copied

// One of a fixed set of strings; `out` is its index.
Err read_variant(const json& v, std::span<const std::string_view> variants, std::size_t& out,
                 std::string_view expected = "variant identifier");

// Walks a JSON array (or map) calling `each` per element; refuses other JSON types with
// "a sequence" ("a map"). The first failing element ends the walk.
using ElementFn = Err (*)(const json& element, void* ctx);
using MemberFn = Err (*)(const std::string& name, const json& value, void* ctx);
Err read_sequence(const json& v, ElementFn each, void* ctx, std::size_t* size_hint = nullptr);
Err read_map(const json& v, MemberFn each, void* ctx);

template <typename T>
Err read_json(const json& v, std::optional<T>& out) {
    if (is_null(v)) {
        out.reset();
        return std::nullopt;
    }
    T value{};
    if (auto e = read_json(v, value)) return e;
    out = std::move(value);
    return std::nullopt;
}

template <typename T>
Err read_json(const json& v, std::vector<T>& out) {
    std::vector<T> items;
    std::size_t n = 0;
    auto e = read_sequence(
        v,
        [](const json& el, void* ctx) -> Err {
            auto& list = *static_cast<std::vector<T>*>(ctx);
            T item{};
            if (auto err = read_json(el, item)) return err;
            list.push_back(std::move(item));
            return std::nullopt;
        },
        &items, &n);
    if (e) return e;
    out = std::move(items);
    return std::nullopt;
}

template <typename T>
Err read_json(const json& v, std::map<std::string, T>& out) {
    std::map<std::string, T> items;
    auto e = read_map(
        v,
        [](const std::string& name, const json& value, void* ctx) -> Err {
            auto& m = *static_cast<std::map<std::string, T>*>(ctx);
            T item{};
            if (auto err = read_json(value, item)) return err;
            m.insert_or_assign(name, std::move(item));
            return std::nullopt;
        },
        &items);
    if (e) return e;
    out = std::move(items);
    return std::nullopt;
}

// One key of a record table.
struct Field {
    std::string_view key;
    Err (*read)(const json& v, void* record);
    bool required = false;
};

// A record: the <expected> text of a wrong JSON type ("struct AppConfig") and its keys in
// declared order.
struct Record {
    std::string_view expected;
    std::span<const Field> fields;
};

// Reads the members of `v` into `record`, which already holds the values of missing keys.
// Keyed members are visited in ascending byte order of their names; a missing required key
// is refused with "missing field `<key>`" after the members.
Err read_record(const json& v, const Record& desc, void* record);

namespace detail {
template <typename M>
struct member_traits;
template <typename C, typename T>
struct member_traits<T C::*> {
    using record = C;
    using type = T;
};
template <auto Member>
Err read_member(const json& v, void* rec) {
    using R = typename member_traits<decltype(Member)>::record;
    return read_json(v, static_cast<R*>(rec)->*Member);
}
}  // namespace detail

template <auto Member>
constexpr Field field(std::string_view key, bool required = false) {
    return Field{key, &detail::read_member<Member>, required};
}

// A key read by a hand-written function `Err fn(const json&, Record&)`.
template <typename R, Err (*Fn)(const json&, R&)>
constexpr Field custom_field(std::string_view key, bool required = false) {
    return Field{key, [](const json& v, void* rec) -> Err { return Fn(v, *static_cast<R*>(rec)); },
                 required};
}

// While one lives on this thread, a record read from the value that `repeats` was noted for
// refuses an object that gave a key twice ("duplicate field `k`"); maps and free JSON values
// keep the later value. Without one nothing is refused.
class RefuseRepeats {
  public:
    explicit RefuseRepeats(const JsonRepeats& repeats);
    ~RefuseRepeats();
    RefuseRepeats(const RefuseRepeats&) = delete;
    RefuseRepeats& operator=(const RefuseRepeats&) = delete;

  private:
    const JsonRepeats* previous_;
};
// For hand-written record readers: the refusal of `v` as above, or nothing.
Err repeated_key(const json& v);

// Parses JSON text; nullopt when it is not JSON.
std::optional<json> parse(std::string_view text);

// JSON text with the escaping of the stored settings: only the quotation mark, backslash and
// controls below U+0020 escaped (\b \t \n \f \r, others \u00xx), no white space.
std::string dump_compact(const json& v);
void append_string_literal(std::string& out, std::string_view s);

}  // namespace vantrel::util::json_read
