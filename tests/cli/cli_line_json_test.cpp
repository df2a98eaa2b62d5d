// The line reader's JSON parser must accept and read exactly what a strict parser does:
// compared with nlohmann::json on a table of cases, on real CLI lines, and on many seeded
// mutations of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/line_json.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json to_json(JsonNode n) {
    switch (n.kind()) {
        case JsonNode::Kind::null:
            return nullptr;
        case JsonNode::Kind::boolean:
            return n.is_true();
        case JsonNode::Kind::integer:
            return n.int_value();
        case JsonNode::Kind::unsigned_integer:
            return n.uint_value();
        case JsonNode::Kind::real:
            return n.number();
        case JsonNode::Kind::string:
            return std::string(n.str());
        case JsonNode::Kind::array: {
            json a = json::array();
            for (JsonNode e : n) a.push_back(to_json(e));
            return a;
        }
        default:
            return json::value_t::discarded;
    }
}

// Objects are read through the lookup, so repeated keys are judged the way callers see them.
bool same(JsonNode mine, const json& ref, std::string& why) {
    if (ref.is_object()) {
        if (!mine.is_object()) return why = "not an object", false;
        std::set<std::string_view> keys;
        for (JsonNode v : mine) keys.insert(v.key());
        if (keys.size() != ref.size()) return why = "member count", false;
        for (const auto& [k, v] : ref.items())
            if (!same(mine[k], v, why)) return why = k + ": " + why, false;
        return true;
    }
    const json got = to_json(mine);
    if (got.type() != ref.type()) return why = "type " + got.dump() + " vs " + ref.dump(), false;
    if (ref.is_array()) {
        std::size_t i = 0;
        for (JsonNode e : mine)
            if (!same(e, ref[i++], why)) return false;
        return i == ref.size() || (why = "length", false);
    }
    if (ref.is_number_float() && std::isinf(ref.get<double>()))
        return std::isinf(got.get<double>());
    return got == ref || (why = got.dump() + " vs " + ref.dump(), false);
}

void expect_same(const std::string& text) {
    LineJson doc;
    const bool accepted = doc.parse(text);
    const json ref = json::parse(text, nullptr, false);
    ASSERT_EQ(accepted, !ref.is_discarded()) << text;
    if (!accepted) return;
    std::string why;
    EXPECT_TRUE(same(doc.root(), ref, why)) << text << "\n" << why;
}

TEST(CliLineJson, MatchesAStrictParser) {
    const char* cases[] = {
        "{}",
        "[]",
        " {\"a\" : [1, -2, 3.5, 1e3, -0, 0.0, true, false, null]} \n",
        "\"x\"",
        "0",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "1E+2",
        "1e-2",
        "123456789012345678901234567890",
        "1e400",
        "1e-400",  // too small for a double: zero, as for the general reader
        "-1.5E-68547758073",
        "0.0000000000000000000000000000001e-300",
        "[1e-99999999999999999999999]",
        R"({"a":1,"a":2})",
        R"({"s":"\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u0000"})",
        R"({"k\u0041":"v"})",
        "[[[[[[]]]]]]",
        R"({"a":{"b":{"c":[{"d":"e"}]}}})",
        // refused
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":1,}",
        "{a:1}",
        "{'a':1}",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "+1",
        "tru",
        "nul",
        "truex",
        "[1 2]",
        "{\"a\" 1}",
        "\"\\x\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\u12\"",
        "\"a\tb\"",
        "\"open",
        "{} {}",
        "[1]x",
        "NaN",
        "Infinity",
        "[-]",
        "/* c */ 1",
        "\"\\",
        "{\"a\":}",
        "[,1]",
    };
    for (const char* c : cases) expect_same(c);
    LineJson doc;
    ASSERT_TRUE(doc.parse(R"({"a":1,"a":2})"));
    EXPECT_EQ(doc.root()["a"].uint_value(), 2u);  // the last of a repeated key
    EXPECT_TRUE(doc.root()["nope"].missing());
    EXPECT_TRUE(doc.root()["a"]["b"].missing());
}

TEST(CliLineJson, RealLinesAndSeededMutations) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(fs::path(VANTREL_FIXTURES) / "cli")) {
        if (entry.path().extension() != ".jsonl") continue;
        std::ifstream in(entry.path());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    ASSERT_GT(lines.size(), 20u);
    std::mt19937 rng(20251217);  // fixed: the same mutations every run
    const std::string inserts = "{}[],:\"\\ 0-.eE+tfnu";
    std::size_t compared = 0;
    for (const auto& line : lines) {
        expect_same(line);
        for (int i = 0; i < 40; ++i) {
            std::string m = line;
            const std::size_t at = rng() % (m.size() + 1);
            if (rng() % 2 && at < m.size())
                m.erase(at, 1 + rng() % 3);
            else
                m.insert(at, 1, inserts[rng() % inserts.size()]);
            if (!util::utf8_valid(m)) continue;  // the line reader refuses those first
            expect_same(m);
            ++compared;
        }
    }
    EXPECT_GT(compared, 500u);
}

}  // namespace
}  // namespace vantrel::cli
