/*
 * Exercises the JSON reading helpers through two local record types whose field tables drive
 * jr::read_record. read_sample parses text, fills a Sample and returns either it or the error
 * message, and the record tests compare that message word for word. The scalar, variant and text
 * tests call the helpers directly. Readers report failure through an optional message, so an empty
 * result means success.
 */
#include "util/json_read.hpp"

#include <gtest/gtest.h>

#include <expected>

#include <nlohmann/json.hpp>

namespace jr = vantrel::util::json_read;
using nlohmann::json;

namespace {

// Neither member is required, so {} reads. The optional n stays empty for both a null and an
// absent key.
struct Inner {
    std::string a;
    std::optional<std::int64_t> n;
};
jr::Err read_json(const json& v, Inner& out);

struct Sample {
    std::string name;  // required
    // Starts as true so that the defaults test can tell a skipped "Flag":false from one that was
    // read.
    bool flag = true;
    std::uint16_t port = 0;
    std::vector<std::string> tags;
    std::optional<std::string> note;
    std::vector<Inner> items;
    std::map<std::string, Inner> byId;
};

// Table order is also positional order: ["i",3] gives a = "i" and n = 3.
constexpr jr::Field kInnerFields[] = {jr::field<&Inner::a>("a"), jr::field<&Inner::n>("n")};
jr::Err read_json(const json& v, Inner& out) {
    // Clears the target first, so a reused Inner keeps no old value for a key the JSON leaves out.
    out = Inner{};
    return jr::read_record(v, {"struct Inner", kInnerFields}, &out);
}

// An array fills these in the listed order, so moving an entry changes what the positional form
// means. The seven entries also give the "7 elements" in the length message, and the true on name
// makes its absence an error.
constexpr jr::Field kSampleFields[] = {
    jr::field<&Sample::name>("name", true), jr::field<&Sample::flag>("flag"),
    jr::field<&Sample::port>("port"),       jr::field<&Sample::tags>("tags"),
    jr::field<&Sample::note>("note"),       jr::field<&Sample::items>("items"),
    jr::field<&Sample::byId>("byId"),
};

// Malformed text makes json::parse throw instead of returning an error, so cases passed here must
// be valid JSON.
std::expected<Sample, std::string> read_sample(const std::string& text) {
    Sample s;
    // On failure the partly filled s is dropped and only the message leaves the function.
    if (auto e = jr::read_record(json::parse(text), {"struct Sample", kSampleFields}, &s)) {
        return std::unexpected(*e);
    }
    return s;
}

}  // namespace

// The parsed number type decides the wording, not the value: 993.0 stays floating point and 1e3
// prints as 1000.0. 18446744073709551615 is 2^64-1, which fits only an unsigned 64-bit integer.
// Strings are shown escaped again.
TEST(JsonRead, FoundPartDescribesEachJsonValue) {
    struct Case {
        const char* json;
        const char* found;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"7", "integer `7`"},
        {"-3", "integer `-3`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"993.0", "floating point `993.0`"},
        {"1e3", "floating point `1000.0`"},
        {R"("abc")", R"(string "abc")"},
        {R"("q\"b\\n\nt\t")", R"(string "q\"b\\n\nt\t")"},
        {R"("é")", "string \"é\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jr::describe(json::parse(c.json)), c.found) << c.json;
    }
}

TEST(JsonRead, ScalarsRefuseOtherJsonTypes) {
    struct Case {
        const char* json;
        const char* want;  // nullptr: reads
    };
    // The type of value selects the reader. One value serves all cases of a call, so each read
    // starts from what the previous one left. A failed ASSERT leaves only this lambda, and the
    // later check calls still run.
    auto check = [](auto value, std::initializer_list<Case> cases) {
        for (const auto& c : cases) {
            auto e = jr::read_json(json::parse(c.json), value);
            if (c.want) {
                ASSERT_TRUE(e.has_value()) << c.json;
                EXPECT_EQ(*e, c.want) << c.json;
            } else {
                EXPECT_FALSE(e.has_value()) << c.json << ": " << e.value_or("");
            }
        }
    };
    check(std::string(), {{R"("x")", nullptr},
                          {"1", "invalid type: integer `1`, expected a string"},
                          {"null", "invalid type: null, expected a string"}});
    check(false, {{"true", nullptr},
                  {R"("true")", R"(invalid type: string "true", expected a boolean)"},
                  {"1", "invalid type: integer `1`, expected a boolean"}});
    // An integer outside 0 to 65535 is an "invalid value", while a fraction or a string is an
    // "invalid type", even when the string holds digits.
    check(std::uint16_t{}, {{"993", nullptr},
                            {"65535", nullptr},
                            {"70000", "invalid value: integer `70000`, expected u16"},
                            {"-1", "invalid value: integer `-1`, expected u16"},
                            {"993.5", "invalid type: floating point `993.5`, expected u16"},
                            {R"("993")", R"(invalid type: string "993", expected u16)"}});
    // 9223372036854775808 is 2^63, one above the int64 maximum, and must be refused rather than
    // wrapped to a negative number.
    check(std::int64_t{},
          {{"-5", nullptr},
           {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"}});
    // Null is accepted, but a wrong type gets the message of the contained type, with no mention
    // of null.
    check(std::optional<std::string>(),
          {{"null", nullptr},
           {R"("x")", nullptr},
           {"false", "invalid type: boolean `false`, expected a string"}});
    // An element's error comes back unchanged, without its index.
    check(std::vector<std::string>(),
          {{"[]", nullptr},
           {"{}", "invalid type: map, expected a sequence"},
           {R"(["a",2])", "invalid type: integer `2`, expected a string"}});
}

// A short array such as ["n"] reads, leaving later fields at their defaults. In the eight-element
// case the first seven values suit their fields, so only the length can fail. Unknown keys are
// skipped whatever they hold.
TEST(JsonRead, RecordKeyedAndPositionalForms) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads
    } cases[] = {
        {R"({"name":"n"})", nullptr},
        {R"({"name":"n","Flag":{"deep":[1,2]},"other":null})", nullptr},
        {R"({"flag":false})", "missing field `name`"},
        {R"(["n"])", nullptr},
        {R"(["n",false,1,[],null,[],{},1])", "invalid length 8, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct Sample with 7 elements"},
        {R"("n")", R"(invalid type: string "n", expected struct Sample)"},
        {"null", "invalid type: null, expected struct Sample"},
        // Members are visited in byte order: "flag" fails before "port".
        {R"({"port":-1,"name":"n","flag":"x"})", R"(invalid type: string "x", expected a boolean)"},
        {R"({"name":"n","items":[{"a":"x"},{"a":1}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"name":"n","items":{}})", "invalid type: map, expected a sequence"},
        {R"({"name":"n","byId":[]})", "invalid type: sequence, expected a map"},
        {R"({"name":"n","byId":{"k":null}})", "invalid type: null, expected struct Inner"},
    };
    for (const auto& c : cases) {
        auto r = read_sample(c.json);
        if (c.error) {
            // Stops the test here, because calling error() on a result that holds a value is
            // undefined.
            ASSERT_FALSE(r.has_value()) << c.json;
            EXPECT_EQ(r.error(), c.error) << c.json;
        } else {
            // The streamed text is evaluated only on failure, so r.error() is not touched when the
            // read succeeded.
            EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error();
        }
    }
}

TEST(JsonRead, RecordValuesAndDefaults) {
    auto r =
        read_sample(R"({"name":"a","name":"b","Flag":false,"tags":["x","x"],"items":[["i",3]],)"
                    R"("byId":{"z":{},"a":{"n":null}}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->name, "b");  // the last of a repeated member
    EXPECT_TRUE(r->flag);     // other-case member skipped; default kept
    EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "x"}));
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].a, "i");
    // An empty optional never equals 3, so this checks presence and value together.
    EXPECT_EQ(r->items[0].n, 3);
    ASSERT_EQ(r->byId.size(), 2u);
    // The map sorts its keys, so "a" comes first although the text lists "z" first.
    EXPECT_EQ(r->byId.begin()->first, "a");
    EXPECT_FALSE(r->byId.at("a").n.has_value());
}

TEST(JsonRead, VariantsAndMessages) {
    constexpr std::string_view kinds[] = {"http", "stdio", "ws"};
    // Starts outside the three kinds, so the 1 below must have been written by the call.
    std::size_t idx = 9;
    EXPECT_FALSE(jr::read_variant(json("stdio"), kinds, idx));
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(jr::read_variant(json("HTTP"), kinds, idx).value_or(""),
              "unknown variant `HTTP`, expected one of `http`, `stdio`, `ws`");
    // Two names are joined with "or", three are listed after "one of". The span leaves out "ws".
    EXPECT_EQ(jr::unknown_variant("x", std::span(kinds, 2)),
              "unknown variant `x`, expected `http` or `stdio`");
    EXPECT_EQ(jr::read_variant(json(1), kinds, idx).value_or(""),
              "invalid type: integer `1`, expected variant identifier");
}

TEST(JsonRead, CompactTextEscapesOnlyWhatItMust) {
    std::string out;
    jr::append_string_literal(out, "q\"b\\t\tn\né/\x01\x1f");
    EXPECT_EQ(out, R"("q\"b\\t\tn\né/\u0001\u001f")");
    EXPECT_EQ(jr::dump_compact(json::parse(R"({"b":[1,"é/"],"a":{"\u0007":null}})")),
              R"({"a":{"\u0007":null},"b":[1,"é/"]})");
    // The same text as the library's own compact form, invalid UTF-8 replaced as it does.
    json mixed = {{"text", std::string(3000, 'w') + "\xff\xfe end"},
                  {"k\xc3", {1, -2, 3.5, 1e300, true, nullptr, "é\u2028\x7f"}},
                  {"empty", json::object()},
                  {"list", json::array()}};
    // The replace handler is needed because the default one throws on invalid UTF-8.
    EXPECT_EQ(jr::dump_compact(mixed), mixed.dump(-1, ' ', false, json::error_handler_t::replace));
    // Unlike json::parse, this reports malformed text as an empty result.
    EXPECT_FALSE(jr::parse("{nope").has_value());
    EXPECT_TRUE(jr::parse(" [1] ").has_value());
}
