/*
 * Checks the JSON parser that wraps nlohmann::json with a nesting limit, errors that carry a byte
 * position, and a record of repeated keys. Small generated or literal texts go in, and either the
 * value or the exact error message is compared. The last test covers object_member_texts, which
 * splits an object into its names and the raw text of their values, with the library's own parse
 * as the reference.
 */
#include "util/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using vantrel::util::JsonRepeats;
using vantrel::util::parse_json;
using vantrel::util::parse_json_noting_repeats;

namespace {

// Builds the opening text levels times, then inner, then the closing text as often: nested(2, "[",
// "]") is [[1]]. An opening text with two brackets adds two levels each time.
std::string nested(std::size_t levels, std::string_view open, std::string_view close,
                   std::string_view inner = "1") {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < levels; ++i) s += close;
    return s;
}

TEST(JsonParse, ReadsValues) {
    auto v = parse_json(R"({"a":[1,2.5,"x\u00e9",null,true],"b":{}})");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ((*v)["a"][2], "x\xc3\xa9");
    EXPECT_TRUE((*v)["b"].is_object());
    EXPECT_EQ(*parse_json(" 7 "), 7);
}

TEST(JsonParse, DepthLimitCountsEveryOpeningBracket) {
    // Objects and arrays share one count. 128 pairs of "[{" reach exactly 256 levels and pass;
    // putting "[]" inside makes 257 and fails, even though that array is empty.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {nested(256, "[", "]"), true},
        {nested(257, "[", "]"), false},
        {nested(256, "{\"k\":", "}"), true},
        {nested(257, "{\"k\":", "}"), false},
        {nested(128, "[{\"k\":", "}]"), true},
        {nested(128, "[{\"k\":", "}]", "[]"), false},
        // Brackets inside a string are text, not depth.
        {"\"" + std::string(10000, '[') + "\"", true},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        EXPECT_EQ(bool(v), c.ok) << c.text.substr(0, 40);
        // The error is read only when the parse failed as expected; a wrong outcome is already
        // reported by the line above.
        if (!v && !c.ok) {
            EXPECT_EQ(v.error().code, "VALIDATION_ERROR");
            EXPECT_EQ(v.error().message, "JSON nested deeper than 256 levels");
            EXPECT_EQ(v.error().status, 400);
        }
    }
}

TEST(JsonParse, VeryDeepTextIsRefusedWithoutExhaustingTheStack) {
    // Unclosed as well as closed: the parse stops at the first bracket past the limit.
    for (auto text : {nested(1'000'000, "[", "]"), std::string(1'000'000, '['),
                      nested(300'000, "{\"a\":[", "]}")}) {
        auto v = parse_json(text);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message, "JSON nested deeper than 256 levels");
    }
    // The second argument replaces the limit of 256 and is itself still allowed: 300 levels fail
    // at 299 and pass at 300.
    EXPECT_FALSE(parse_json(nested(300, "[", "]"), 300 - 1));
    EXPECT_TRUE(parse_json(nested(300, "[", "]"), 300));
}

TEST(JsonParse, RefusesTextThatIsNotJson) {
    // Positions count from 1 and name the offending byte; text that ends too early is reported one
    // past its end, so "" gives 1 and "{" gives 2. In "nope" the 'n' could still begin null, so
    // byte 2 is at fault. Texts holding a NUL are built with an explicit length, or they would be
    // cut short there.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "Invalid JSON at byte 1"},
        {"{", "Invalid JSON at byte 2"},
        {"nope", "Invalid JSON at byte 2"},
        {"[1] x", "Invalid JSON at byte 5"},
        {"\"\xff\"", "Invalid JSON at byte 2"},          // ill-formed UTF-8
        {"\"\xc3\"", "Invalid JSON at byte 3"},          // truncated sequence
        {"\"\xed\xa0\x80\"", "Invalid JSON at byte 3"},  // encoded surrogate
        {std::string("[1,\0]", 5), "Invalid JSON at byte 4"},
        {std::string("[1]\0x", 5), "Invalid JSON at byte 4"},  // a NUL after the value
        {std::string("1 \0", 3), "Invalid JSON at byte 3"},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(v.error().message, c.message) << c.text;
    }
}

TEST(JsonParse, NotesTheObjectsThatGiveAKeyTwice) {
    JsonRepeats repeats;
    auto v = parse_json_noting_repeats(
        R"({"a":{"x":1,"x":2,"y":0,"y":1},"b":[{"k":1},{"k":1,"k":3}],"c":{"x":1}})", repeats);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"]["x"], 2);  // the later value is kept
    EXPECT_EQ((*v)["b"][1]["k"], 3);
    EXPECT_EQ(repeats.in((*v)["a"]), "x");          // the first key that repeated
    EXPECT_TRUE(repeats.repeated((*v)["a"], "y"));  // and every other one
    EXPECT_FALSE(repeats.repeated((*v)["c"], "x"));
    EXPECT_EQ(repeats.in((*v)["b"][1]), "k");
    // A repeat counts only for the object that holds it. The outer object, the sibling {"k":1} and
    // "c", whose "x" occurs once, report nothing.
    EXPECT_FALSE(repeats.in(*v));
    EXPECT_FALSE(repeats.in((*v)["b"][0]));
    EXPECT_FALSE(repeats.in((*v)["c"]));
    // Moving the value keeps what was noted; a copy is another value.
    nlohmann::json moved = std::move(*v);
    // The lookup goes through moved because *v is null after the move.
    EXPECT_EQ(repeats.in(moved["a"]), "x");
    nlohmann::json copy = moved["a"];
    EXPECT_FALSE(repeats.in(copy));

    EXPECT_TRUE(parse_json_noting_repeats(R"({"a":1})", repeats));
    EXPECT_TRUE(repeats.empty());  // noted anew on every parse
}

// Each value's text, parsed on its own, is the value the whole text holds under that name
// (the library is the reference); the names come in the order they were written.
TEST(JsonParse, MemberTextsAreTheValuesAsWritten) {
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {R"({})", {}},
        {" {\n } ", {}},
        {R"({"a":1,"b":"x"})", {{"a", "1"}, {"b", R"("x")"}}},
        {" { \"a\" :\t[1, {\"b\": \"}\"}] ,\"c\":null } ",
         {{"a", R"([1, {"b": "}"}])"}, {"c", "null"}}},
        {R"({"q":"say \"{\" and \\","n":-1.5e3,"t":true})",
         {{"q", R"("say \"{\" and \\")"}, {"n", "-1.5e3"}, {"t", "true"}}},
        {R"({"\u0061rgs":{"x":[[],{}]}})", {{"args", R"({"x":[[],{}]})"}}},
        {R"({"a":{"k":1,"k":2},"a":3})", {{"a", R"({"k":1,"k":2})"}, {"a", "3"}}},
    };
    for (const auto& [text, expected] : cases) {
        auto members = vantrel::util::object_member_texts(text);
        ASSERT_TRUE(members) << text;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& [name, value] : *members) got.emplace_back(name, std::string(value));
        EXPECT_EQ(got, expected) << text;
        const auto whole = nlohmann::json::parse(text);
        // The library keeps one value per name. In the last case it holds a single "a" equal to 3
        // against two members here, so comparing by name would fail on the first one; differing
        // sizes skip the comparison.
        if (whole.size() == got.size()) {
            for (const auto& [name, value] : got)
                EXPECT_EQ(nlohmann::json::parse(value), whole[name]) << text << " " << name;
        }
    }
    for (const char* not_object : {"[1]", "\"{}\"", "3", " null"})
        EXPECT_FALSE(vantrel::util::object_member_texts(not_object)) << not_object;
}

}  // namespace
