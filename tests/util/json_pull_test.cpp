/*
 * Checks the pull parser, whose caller asks for each value by type instead of receiving a finished
 * tree. Most cases go through read_pair, which reads a small object and returns the error text or
 * "ok", so one string comparison covers both the kind of error and its line and column. Further
 * tests cover NUL bytes, the nesting limit and reading a whole value into nlohmann::json.
 */
#include "util/json_pull.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using vantrel::util::JsonPull;

namespace {

// Reads {"n": i64, "s": string} strictly; answers the error text or "ok".
std::string read_pair(std::string_view text, std::size_t depth = 127) {
    JsonPull p(text, depth);
    bool has = false;
    std::string key;
    if (p.begin_object("struct Pair")) {
        // The loop ends when next_key fails or when it clears has at the end of the object.
        // Results of the reads are ignored because a failure stays in the parser: message() must
        // still give the first error after the later calls.
        while (p.next_key(has, key) && has) {
            if (key == "n") {
                std::int64_t n = 0;
                p.read_i64(n);
            } else if (key == "s") {
                std::string s;
                p.read_string(s);
            } else {
                // Skipped values are still checked for syntax, so the broken array under "x" in
                // the table below is an error although nothing reads it.
                p.skip_value();
            }
        }
        // Looks past the closing brace; this is what turns the text after a complete object into
        // "trailing characters".
        p.finish();
    }
    return p.failed() ? p.message() : "ok";
}

}  // namespace

TEST(JsonPull, ErrorsCarryTextLineAndColumn) {
    // Columns count from 1 and start again after a newline. A value of the wrong type is reported
    // at its last character: in {"n": 1.5} the number fills columns 7 to 9, so the error says 9.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"n\": 1.5}", "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
        {"{\"n\": true}", "invalid type: boolean `true`, expected i64 at line 1 column 10"},
        {"{\"n\": 9223372036854775808}",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
        {"{\"n\": -5, \"s\": 5}", "invalid type: integer `5`, expected a string at line 1 column 16"},
        {"{\"s\": null}", "invalid type: null, expected a string at line 1 column 10"},
        {"{\"s\": \"a\"} x", "trailing characters at line 1 column 12"},
        {"{\n\"s\": \"a\",\n}", "trailing comma at line 3 column 1"},
        {"{\"s\" 1}", "expected `:` at line 1 column 6"},
        {"{\"s\": \"a\" \"n\"}", "expected `,` or `}` at line 1 column 11"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"{\"s\": nul}", "expected ident at line 1 column 10"},
        {"{\"s\": \"a", "EOF while parsing a string at line 1 column 8"},
        {"{\"s\": \"\\q\"}", "invalid escape at line 1 column 9"},
        {"{\"s\": \"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 13"},
        {"{\"s\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"\"x\"", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
        {"{\"n\": 01}", "invalid number at line 1 column 8"},
        {"{\"x\": [1, {\"y\": [}]}", "expected value at line 1 column 18"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_pair(c.text), c.error) << c.text;
    // A NUL byte is a character like any other, not the end of the text.
    struct Nul {
        // Built with an explicit length, since a plain C string would stop at the NUL and hide
        // what follows it.
        std::string text;
        const char* error;
    } nuls[] = {
        {std::string("{\"s\": \"a\"}\0garbage", 18), "trailing characters at line 1 column 11"},
        {std::string("\0", 1), "expected value at line 1 column 1"},
        {std::string("{\"s\": \0}", 8), "expected value at line 1 column 7"},
        {std::string("{\"s\": \"a\"\0}", 11), "expected `,` or `}` at line 1 column 10"},
    };
    for (const auto& c : nuls) EXPECT_EQ(read_pair(c.text), c.error) << c.text.size();
    EXPECT_EQ(read_pair("{\"n\": -9223372036854775808, \"s\": \"\\u00e9\\ud83d\\ude00\", \"x\": [[{}]]}"), "ok");
}

TEST(JsonPull, NestingCountsSkippedValuesToo) {
    // The outer object is the first level, so the loops add levels - 1 arrays: nested(3) is
    // {"x":[[]]}. It needs at least 2, as 1 would leave "x" without a value.
    auto nested = [](int levels) {
        std::string s = "{\"x\":";
        for (int i = 1; i < levels; ++i) s += '[';
        for (int i = 1; i < levels; ++i) s += ']';
        return s + "}";
    };
    EXPECT_EQ(read_pair(nested(127)), "ok");
    // rfind with position 0 tests for a prefix, which leaves the exact column open.
    EXPECT_EQ(read_pair(nested(128)).rfind("recursion limit exceeded at line 1 column", 0), 0u);
}

TEST(JsonPull, ReadValueKeepsTypesAndLaterKeyWins) {
    JsonPull p(R"({"a": 1, "a": [true, null, -2, 2.5, "t"]})");
    nlohmann::json v;
    ASSERT_TRUE(p.read_value(v) && p.finish());
    EXPECT_EQ(v.dump(), R"({"a":[true,null,-2,2.5,"t"]})");
}
