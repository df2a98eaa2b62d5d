/*
 * Checks the UTF-8, case, trimming and regex helpers on text where byte, scalar and letter counts
 * differ. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

using namespace vantrel::util;

TEST(Utf8, ValidatesAndRepairs) {
    // Each byte of the surrogate and overlong forms becomes its own U+FFFD, while a truncated
    // sequence becomes one. Literals are split after \xff because a following b would be read as
    // another hex digit.
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"héllo", true, "héllo"},
        {"a\xff" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xed\xa0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xe2\x82", false, "\xEF\xBF\xBD"},                              // truncated sequence
        {"\xc0\xaf", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"😀", true, "😀"},
        // long ASCII runs with a sequence before, across and after an eight-byte boundary
        {"abcdefghijklmnop", true, "abcdefghijklmnop"},
        {"abcdefg\u20acabcdefgh", true, "abcdefg\u20acabcdefgh"},
        {"abcdefgh\xff", false, "abcdefgh\xEF\xBF\xBD"},
        {"0123456789abcde\xe2\x82", false, "0123456789abcde\xEF\xBF\xBD"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(utf8_valid(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    }
}

TEST(Utf8, CountsAndCutsAtScalarBoundaries) {
    // The scalars take 1, 2, 4 and 1 bytes. A cut at 2 falls inside é and backs up to 1; a cut at
    // 6 falls inside the emoji and backs up to 3.
    std::string s = "aé😀b";
    EXPECT_EQ(utf8_count(s), 4u);
    EXPECT_EQ(utf8_cut_bytes(s, 2), "a");
    EXPECT_EQ(utf8_cut_bytes(s, 3), "aé");
    EXPECT_EQ(utf8_cut_bytes(s, 6), "aé");
    EXPECT_EQ(utf8_cut_chars(s, 3), "aé😀");
    EXPECT_EQ(utf8_cut_chars(s, 10), s);
    std::string out;
    utf8_append(out, 0x1F600);
    EXPECT_EQ(out, "😀");
}

TEST(Text, UnicodeCaseAndWhiteSpace) {
    EXPECT_EQ(to_lower("ÄBC Σ"), "äbc σ");
    // Upper-casing can lengthen text: ß becomes two letters.
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(trim("\u3000 \t x y \u00a0\n"), "x y");
    EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_TRUE(iequals_ascii("Content-Type", "content-type"));
}

TEST(Regex, UnicodeAwareWithLimits) {
    auto re = Regex::compile(R"(\w+)");
    ASSERT_TRUE(re);
    auto all = re->find_all("héllo wörld");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[1].group("héllo wörld", 0), "wörld");

    auto bad = Regex::compile("(");
    // error() may be read only once the compile is known to have failed.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "VALIDATION_ERROR");

    RegexOptions tight;
    tight.match_limit = 1000;
    // The nested repeats can split forty a's in exponentially many ways before the final b rules
    // out a match, so 1000 steps run out first.
    auto evil = Regex::compile("(a+)+$", tight);
    ASSERT_TRUE(evil);
    auto r = evil->find(std::string(40, 'a') + "b");
    EXPECT_FALSE(r);  // the limit is an error, not "no match"

    // x* matches the empty string, and é is two bytes, so the hits are at offsets 0 and 2.
    auto empty = Regex::compile("x*");
    auto hits = empty->find_all("é");
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->size(), 2u);  // at 0 and at the end, stepping over the whole scalar
}
