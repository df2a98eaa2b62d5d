// The result-page scanners against PCRE2 running the original patterns, and the link rules.
#include <gtest/gtest.h>

#include <random>

#include "tools/search/search.hpp"
#include "tools/web/html_text.hpp"
#include "util/regex.hpp"

namespace vantrel::tools::search {
namespace {

// Checks the result-page parser against a regular-expression model on generated pages of both
// kinds, then the link and page rules by example. The model finds all links first, looks for each
// snippet only between its link and the next, unwraps the address and then drops ads and anything
// that doesn't start with "http". Both page kinds take the same path and differ only in their two
// patterns.
std::vector<SearchResult> reference(const std::string& body, ResultPageKind kind) {
    const bool html = kind == ResultPageKind::html;
    auto link = util::Regex::compile(
        html ? "(?is)<a[^>]*class=\"result__a\"[^>]*href=\"([^\"]+)\"[^>]*>(.*?)</a>"
             : "(?is)<a[^>]*href=\"([^\"]+)\"[^>]*class=['\"]result-link['\"][^>]*>(.*?)</a>");
    auto snippet =
        util::Regex::compile(html ? "(?is)class=\"result__snippet\"[^>]*>(.*?)</(?:a|div|td)>"
                                  : "(?is)class=['\"]result-snippet['\"][^>]*>(.*?)</td>");
    auto all = link->find_all(body);
    EXPECT_TRUE(all);
    std::vector<SearchResult> out;
    for (std::size_t i = 0; i < all->size(); ++i) {
        const auto& m = (*all)[i];
        // The region ends where the next link starts, so a link without a snippet gets an empty
        // one instead of its neighbour's. A link that is dropped later still ends the region
        // before it.
        const std::size_t end = i + 1 < all->size() ? (*all)[i + 1].begin() : body.size();
        const std::string region = body.substr(m.begin(), end - m.begin());
        std::string snip;
        if (auto s = snippet->find(region); s && *s)
            snip = web::clean_html_fragment((*s)->group(region, 1));
        const std::string url = unwrap_result_link(m.group(body, 1));
        if (is_ad_link(url) || !url.starts_with("http")) continue;
        out.push_back({web::clean_html_fragment(m.group(body, 2)), url, snip});
    }
    return out;
}

TEST(ResultPages, ScannersAgreeWithPcre2) {
    // "<abbr " is there because the link patterns have no word boundary after "<a" and accept it
    // too.
    const std::vector<std::string> pieces = {
        "<a",
        "<A ",
        "<abbr ",
        " class=\"result__a\"",
        " CLASS=\"RESULT__A\"",
        " href=\"",
        "https://x.example/",
        "//duckduckgo.com/l/?uddg=https%3A%2F%2Fy.example%2F&amp;r=1",
        "\"",
        ">",
        "</a>",
        "</A>",
        "t",
        " ",
        "\n",
        " class='result-link'",
        " class=\"result-link\"",
        "class=\"result__snippet\"",
        "class='result-snippet'",
        "</div>",
        "</td>",
        "<b>",
        "</b>",
        "cla\xC5\xBF"
        "s=\"result__a\"",
        "\xC3\xA9",
        "<",
        "=",
        "ad_domain"};
    // One engine serves both kinds in turn, so the second kind sees different pages from the
    // first.
    std::mt19937 rng(99);
    for (auto kind : {ResultPageKind::html, ResultPageKind::lite}) {
        for (int round = 0; round < 4000; ++round) {
            std::string body;
            const int n = 1 + static_cast<int>(rng() % 30);
            for (int k = 0; k < n; ++k) body += pieces[rng() % pieces.size()];
            ASSERT_EQ(parse_result_page(body, kind), reference(body, kind)) << body;
        }
    }
}

TEST(ResultPages, LinkRules) {
    // "&amp;" has to be decoded before the query is split, or the value's end would be followed by
    // "amp;rut" instead of "rut".
    EXPECT_EQ(unwrap_result_link(
                  "//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2Fp%3Fq%3D1&amp;rut=x"),
              "https://a.example/p?q=1");
    EXPECT_EQ(
        unwrap_result_link("https://html.duckduckgo.com/l/?kh=1&uddg=https%3A%2F%2Fb.example+x"),
        "https://b.example x");
    // Another host with the same path is not unwrapped; it only gains the missing scheme.
    EXPECT_EQ(unwrap_result_link("//example.com/l/?uddg=z"), "https://example.com/l/?uddg=z");
    EXPECT_EQ(unwrap_result_link("/relative?a=1&amp;b=2"), "/relative?a=1&b=2");
    EXPECT_TRUE(is_ad_link("https://duckduckgo.com/y.js?u=1"));
    EXPECT_TRUE(is_ad_link("https://x.example/?ad_provider=b"));
    // Ad markers are matched with case, unlike the bot-check phrases below.
    EXPECT_FALSE(is_ad_link("https://x.example/AD_DOMAIN"));
    EXPECT_TRUE(is_bot_check_page("Please solve the CAPTCHA"));
    EXPECT_TRUE(is_bot_check_page("Unusual Traffic from your network"));
    EXPECT_FALSE(is_bot_check_page("No results."));
}

}  // namespace
}  // namespace vantrel::tools::search
