// HTML to text: the cases that matter, and the linear scanners against PCRE2 running the
// original patterns on generated pages.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/web/html_text.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::web {
namespace {

// Checks the HTML-to-text functions twice: with small hand-written cases, and against a model
// built from regular expressions on thousands of generated pages. The model, reference_plain,
// applies one replacement after another, and the order of its steps is part of the expected
// behaviour. The page test puts a title, a choice of content and a fallback on top of that model.
// Pages are glued together at random from tag fragments, so many are broken HTML, and both sides
// must still agree on every byte.
TEST(HtmlText, PlainTextCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"one<br>two", "one\ntwo"},
        {"a &amp;lt; b", "a < b"},
        {"x<script>var a = 1;</script>y", "x y"},
        {"x<SCRIPT type=t>1</script >y", "x y"},
        {"x<script>never closed", "xnever closed"},
        {"a < b and c > d", "a  d"},
        {"p1\n\n\n\n\np2", "p1\n\np2"},
        {"<p>one</p>\n \n  <p>two</p>", "one\n\ntwo"},
        {"<head><title>T</title></head><body>b</body>", "b"},
        {"<header>h</header>", "h"},
        {"&nbsp;&quot;q&quot; &#39;s&#39; &copy;", "\"q\" 's' &copy;"},
        {"l1<li>i1</li><li>i2</li>", "l1i1\ni2"},
        {"h<h3>t</h3 >x</h7>y", "ht\nxy"},
        {"a< br />x", "a\nx"},
    };
    // A removed script leaves a blank, while other tags leave nothing or a line break. Only
    // closing tags and br break the line, which is why "l1<li>i1</li>" gives "l1i1". An unclosed
    // script loses its tag but keeps its content as text.
    for (const auto& [in, want] : cases) EXPECT_EQ(html_to_plain_text(in), want) << in;
}

// Hex needs a lower-case x. Surrogates and values above 0x10FFFF (1114112 is the first) are read
// and dropped, whereas malformed references and the eight-digit one stay as written.
TEST(HtmlText, NumericReferences) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#65;&#x42;&#x6a;", "ABj"},
        {"&#X41;", "&#X41;"},
        {"&#xD800;|&#x110000;|&#1114112;", "||"},
        {"&#xzz; &#; &#12345678;", "&#xzz; &#; &#12345678;"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(decode_numeric_refs(in), want) << in;
}

// Line breaks, including the one from br, turn into blanks, and runs of white space shrink to one.
// Numeric references are decoded, but a named one outside the small known set, such as &hellip;,
// is kept.
TEST(HtmlText, CleanFragmentIsOneLine) {
    EXPECT_EQ(clean_html_fragment("one<br>two"), "one two");
    EXPECT_EQ(clean_html_fragment("  <b>Vantrel</b>\n\t desktop&#33; &hellip; "),
              "Vantrel desktop! &hellip;");
    EXPECT_EQ(clean_html_fragment(""), "");
}

TEST(HtmlText, PageReader) {
    // Long enough to pass the 200-character minimum, below which the reader drops the article and
    // takes the whole page.
    const std::string words(260, 'w');
    const std::string page =
        "<html><head><title> My  &amp; Page </title></head><body>"
        "<nav>menu</nav><article class=a><header>Site head</header><p>" +
        words +
        "</p><aside>side</aside><form>f</form></article>"
        "<footer>foot</footer></body></html>";
    // The title is trimmed but its inner white space is not collapsed, so the two blanks before
    // "&" remain. Nav and footer lie outside the article; header, aside and form are removed from
    // within it.
    EXPECT_EQ(html_to_text(page), "# My  & Page\n\n" + words);
    // Too little article text: the whole page under the title.
    EXPECT_EQ(html_to_text("<title>T</title><nav>menu</nav><article>short</article>"),
              "# T\n\nTmenushort");
    // No title: no heading; main is used when there is no article.
    EXPECT_EQ(html_to_text("<nav>n</nav><main>" + words + "<footer>x</footer></main>"), words);
    // Greedy: from the first opening to the last closing tag.
    EXPECT_EQ(html_to_text("<article>" + words + "</article>mid<article>b</article>"),
              words + "\nmidb");
}

// ---- the scanners against PCRE2 ----

std::string regex_replace(std::string_view pattern, const std::string& s, std::string_view with) {
    auto re = util::Regex::compile(pattern);
    EXPECT_TRUE(re) << pattern;
    // An engine error is told apart from finding nothing: no match gives an empty list, and the
    // text is then copied unchanged.
    auto all = re->find_all(s);
    EXPECT_TRUE(all) << "match limit";
    std::string out;
    // i is the end of the last match, and each round copies the gap before the next one. Replacing
    // "<[^>]*>" by nothing in "a<b>c" copies "a", moves i to 4 and leaves "c" for the final
    // append.
    std::size_t i = 0;
    for (const auto& m : *all) {
        out.append(s, i, m.begin() - i);
        out += with;
        i = m.end();
    }
    out.append(s, i);
    return out;
}

// One pass from left to right that does not look again at what it inserted, so "&amp;amp;" becomes
// "&amp;". `from` must not be empty, or i would never advance.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, i)) {
        out.append(s, i, p - i);
        out += to;
        i = p + from.size();
    }
    return out + s.substr(i);
}

std::string reference_plain(const std::string& html) {
    // Whole blocks go first, while their closing tags are still there to find. The \b keeps <head
    // from matching <header, and the lazy .*? ends a block at its first closing tag.
    std::string s = regex_replace(
        "(?is)<script\\b.*?</script\\s*>|<style\\b.*?</style\\s*>|<noscript\\b.*?</noscript\\s*>|"
        "<svg\\b.*?</svg\\s*>|<head\\b.*?</head\\s*>",
        html, " ");
    // Must run before the next step, which deletes every remaining tag and would take the line
    // breaks with it.
    s = regex_replace("(?i)<\\s*(br|/p|/div|/li|/h[1-6]|/tr|/section|/article)\\s*/?>", s, "\n");
    s = regex_replace("(?s)<[^>]*>", s, "");
    // Entities follow tag removal, so a "<" decoded here is not taken for a tag. &amp; comes
    // before &lt;, which turns "&amp;lt;" into "<" in two steps.
    for (auto [a, b] : std::vector<std::pair<const char*, const char*>>{{"&nbsp;", " "},
                                                                        {"&amp;", "&"},
                                                                        {"&lt;", "<"},
                                                                        {"&gt;", ">"},
                                                                        {"&quot;", "\""},
                                                                        {"&#39;", "'"}})
        s = replace_all(s, a, b);
    // Trimming line by line empties the lines that held only white space. The last piece has no
    // newline after it, so none is added.
    std::string joined;
    std::size_t i = 0;
    while (true) {
        auto nl = s.find('\n', i);
        joined += util::trim(std::string_view(s).substr(i, nl == std::string::npos ? nl : nl - i));
        if (nl == std::string::npos) break;
        joined += '\n';
        i = nl + 1;
    }
    // Needs at least three newlines to match, so a single empty line between paragraphs stays and
    // longer gaps shrink to it.
    s = regex_replace("\\n\\s*\\n\\s*\\n+", joined, "\n\n");
    return std::string(util::trim(s));
}

std::string group(std::string_view pattern, const std::string& s) {
    auto re = util::Regex::compile(pattern);
    auto m = re->find(s);
    EXPECT_TRUE(m);
    if (!*m) return "<none>";
    return std::string((*m)->group(s, 1));
}

TEST(HtmlText, ScannersAgreeWithPcre2) {
    // "\xC5\xBF" is the long s, which equals "s" when case is ignored by Unicode rules, so it
    // tests that both sides treat such tags alike. Those literals are split because the hex escape
    // would otherwise swallow the "c" as another digit.
    const std::vector<std::string> pieces = {"<script",
                                             "</script>",
                                             "</SCRIPT \n>",
                                             "<scripts",
                                             "<style>",
                                             "</style>",
                                             "<svg",
                                             "</svg >",
                                             "<head>",
                                             "</head>",
                                             "<header>",
                                             "</header>",
                                             "<nav",
                                             "</nav>",
                                             "<form>",
                                             "</form>",
                                             "<aside>",
                                             "</aside>",
                                             "<footer",
                                             "</footer>",
                                             "<title>",
                                             "</title>",
                                             "<article>",
                                             "</article>",
                                             "<main id=m>",
                                             "</main>",
                                             "<br>",
                                             "< br/>",
                                             "</p>",
                                             "</h2>",
                                             "</li >",
                                             "<",
                                             ">",
                                             "/",
                                             "x",
                                             "word ",
                                             " ",
                                             "\n",
                                             "\n\n\n",
                                             "\t",
                                             "&amp;",
                                             "&lt;",
                                             "&#x41;",
                                             "&#66;",
                                             "\xC5\xBF",
                                             "<\xC5\xBF"
                                             "cript>",
                                             "</\xC5\xBF"
                                             "cript>",
                                             "\xC3\xA9",
                                             "\xE2\x80\x83",
                                             "\"",
                                             "noscript>",
                                             "</noscript>",
                                             "<noscript>",
                                             "_",
                                             "1"};
    // The standard fixes this engine's output, and the picks use plain remainders, so the pages
    // are the same on every platform. Both loops share it: changing the first one's rounds changes
    // the second one's pages.
    std::mt19937 rng(1234);
    for (int round = 0; round < 4000; ++round) {
        std::string html;
        const int n = 1 + static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) html += pieces[rng() % pieces.size()];
        ASSERT_EQ(html_to_plain_text(html), reference_plain(html)) << html;
    }
    // The page reader's groups.
    for (int round = 0; round < 3000; ++round) {
        std::string html;
        const int n = 1 + static_cast<int>(rng() % 20);
        for (int k = 0; k < n; ++k) html += pieces[rng() % pieces.size()];
        const std::string title = group("(?is)<title[^>]*>(.*?)</title\\s*>", html);
        // Greedy, unlike the title's pattern: with two articles the group runs from the first
        // opening tag to the last closing one, including what lies between.
        const std::string article = group("(?is)<article\\b[^>]*>(.*)</article\\s*>", html);
        const std::string main = group("(?is)<main\\b[^>]*>(.*)</main\\s*>", html);
        // Article wins over main, and main over the whole page. An empty article still counts as
        // found.
        std::string content = article != "<none>" ? article : main != "<none>" ? main : html;
        std::string want_text = reference_plain(regex_replace(
            "(?is)<nav\\b.*?</nav\\s*>|<footer\\b.*?</footer\\s*>|<aside\\b.*?</aside\\s*>|"
            "<header\\b.*?</header\\s*>|<form\\b.*?</form\\s*>",
            content, " "));
        // Numeric references come after; the generated pieces hold only valid ones.
        want_text = decode_numeric_refs(want_text);
        // Counts characters, not bytes, after references are decoded. Exactly 200 is enough; below
        // that the whole page is converted again, with nav and footer text left in.
        if (util::utf8_count(want_text) < 200)
            want_text = decode_numeric_refs(reference_plain(html));
        // Trimmed again after decoding, since a reference can itself stand for white space. A
        // title that ends up empty gives no heading, just like a missing one.
        std::string want_title =
            title == "<none>"
                ? ""
                : std::string(util::trim(decode_numeric_refs(reference_plain(title))));
        const std::string want =
            want_title.empty() ? want_text : "# " + want_title + "\n\n" + want_text;
        ASSERT_EQ(html_to_text(html), want) << html;
    }
}

}  // namespace
}  // namespace vantrel::tools::web
