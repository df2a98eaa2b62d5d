// web_search through tool_runner against loopback stand-ins of DuckDuckGo (fetched by the
// real curl first), Brave, Tavily and SearXNG.
#include <gtest/gtest.h>

#include <string>

#include "peers/web_stubs.hpp"
#include "tools/runner/tool_runner_client.hpp"
#include "tools/search/search.hpp"

namespace vantrel::testing {
namespace {

using json = nlohmann::json;
using peers::StubHit;
using peers::StubModelServer;

// Kept as a std::string so EXPECT_EQ can compare it with recorded header values; the DuckDuckGo
// fetch and the Brave request are both expected to send it.
const std::string kUa = vantrel::tools::search::kBrowserUserAgent;

// GoogleTest builds a new fixture object for each test, so a test starts with its own server and
// an empty request list; within one test, reset() starts the next scenario.
class WebSearch : public ::testing::Test {
  protected:
    StubModelServer svc;
    // Builds the settings a ToolRunner starts with. The providers share one server and differ by
    // path prefix, so a test can tell from a request's path which provider was asked. The keys in
    // `secrets` and the `tools` part of `config` steer the choice of provider.
    json fixture(json config = json::object(), json secrets = json::object()) {
        const std::string base = svc.base_url();
        return {{"endpoints",
                 {{"ddgHtml", base + "/html/"},
                  {"ddgLite", base + "/lite/"},
                  {"brave", base + "/brave"},
                  {"tavily", base + "/tavily"}}},
                {"config", std::move(config)},
                {"secrets", std::move(secrets)}};
    }
    // One list covers the awkward inputs: markup, an entity and a line break in the first hit, an
    // entry flagged true in its fourth field that must not show up in results, and a hit with an
    // empty snippet.
    static std::vector<StubHit> hits() {
        return {{"Vantrel <b>desktop</b> &amp; more", "https://vantrel.example/a?x=1&y=2",
                 "Your <b>agents</b>,\n on your computer"},
                {"Sponsored", "https://shop.example/buy", "Buy now", true},
                {"Second", "https://second.example/", ""},
                {"Third", "https://third.example/", "third snippet"}};
    }
};

TEST_F(WebSearch, ChecksTheQuery) {
    ToolRunner r(fixture());
    // A query of blanks trims to nothing and is refused like an empty one.
    EXPECT_EQ(r.tool("web_search", {{"query", "  \n "}})["text"], "query is required");
    EXPECT_EQ(r.tool("web_search", {{"query", std::string(401, 'q')}})["text"],
              "Keep the query under 400 characters");
    // Both refusals come before any provider is contacted.
    EXPECT_EQ(svc.requests().size(), 0u);
}

TEST_F(WebSearch, DuckDuckGoThroughCurl) {
    svc.set_fallback("POST /html/", peers::html_reply(200, peers::ddg_html_page(hits())));
    ToolRunner r(fixture());
    // Count 2 applies after the sponsored entry is dropped, so "Second" takes number 2 although it
    // is third in hits(). The blanks around the query are gone from both the heading and the form
    // body.
    auto a = r.tool("web_search", {{"query", " Vantrel desktop "}, {"count", 2}});
    EXPECT_EQ(a["isError"], false);
    // Tags are stripped, &amp; becomes &, and the comma, line break and space in the snippet
    // collapse to ", ". The empty snippet of the second hit adds no line of its own.
    EXPECT_EQ(a["text"],
              "Search results for \"Vantrel desktop\" (duckduckgo):\n"
              "\n1. Vantrel desktop & more\n   https://vantrel.example/a?x=1&y=2\n"
              "   Your agents, on your computer\n"
              "\n2. Second\n   https://second.example/\n"
              "\nUse web_fetch to read a page.");
    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 1u);  // curl's answer sufficed: no client request, no lite page
    EXPECT_EQ(reqs[0].header("user-agent"), kUa);
    EXPECT_EQ(reqs[0].body, "q=Vantrel+desktop");
}

TEST_F(WebSearch, BlockedPagesAndEmptyAnswers) {
    svc.set_fallback("POST /html/", peers::html_reply(200, peers::ddg_bot_check_page()));
    svc.set_fallback("POST /lite/", peers::html_reply(403, "forbidden"));
    ToolRunner r(fixture());
    auto a = r.tool("web_search", {{"query", "x"}});
    // The html page's bot check decides the message, even though the lite page fails afterwards
    // with a different error.
    EXPECT_EQ(a, json({{"isError", true}, {"text", tools::search::kBotCheckText}}));
    // curl's 200 without results spares the client request; the 403 asks the client too.
    EXPECT_EQ(svc.request_count("POST /html/"), 1u);
    EXPECT_EQ(svc.request_count("POST /lite/"), 2u);

    svc.reset();
    svc.set_fallback("POST /html/", peers::html_reply(200, "<html>nothing here</html>"));
    // The lite page states outright that nothing was found, so the answer names the query. In the
    // next scenario neither page says so, and the general kNoResultsText is returned instead.
    svc.set_fallback("POST /lite/", peers::html_reply(200, peers::ddg_no_results_page()));
    EXPECT_EQ(r.tool("web_search", {{"query", "zzqx"}})["text"],
              "No results for \"zzqx\" (duckduckgo).");

    svc.reset();
    svc.set_fallback("POST /html/", peers::html_reply(500, "oops"));
    svc.set_fallback("POST /lite/", peers::html_reply(200, "<p>empty</p>"));
    EXPECT_EQ(r.tool("web_search", {{"query", "x"}})["text"], tools::search::kNoResultsText);

    // The lite page when the html page has nothing.
    svc.reset();
    svc.set_fallback("POST /html/", peers::html_reply(202, ""));
    svc.set_fallback("POST /lite/", peers::html_reply(200, peers::ddg_lite_page(hits())));
    EXPECT_EQ(r.tool("web_search", {{"query", "x"}, {"count", 1}})["text"],
              "Search results for \"x\" (duckduckgo):\n"
              "\n1. Vantrel desktop & more\n   https://vantrel.example/a?x=1&y=2\n"
              "   Your agents, on your computer\n"
              "\nUse web_fetch to read a page.");
}

TEST_F(WebSearch, ACancelledRunStopsTheSearch) {
    peers::StubReply slow = peers::html_reply(200, peers::ddg_html_page(hits()));
    // The stall is a hundred times longer than the 300 ms cancel, so the answer can't come from a
    // reply that happened to arrive.
    slow.stall_before_head = std::chrono::seconds(30);
    svc.set_fallback("POST /html/", slow);
    ToolRunner r(fixture());
    EXPECT_EQ(r.ask({{"tool", "web_search"}, {"args", {{"query", "x"}}}, {"cancelAfterMs", 300}}),
              json({{"isError", true}, {"text", "Cancelled"}}));
    svc.stop();
}

TEST_F(WebSearch, BraveAndItsFallback) {
    json answer = peers::brave_answer(
        {{"<strong>Vantrel</strong>  app", "https://v.example/", "A <em>desktop</em> agent"}});
    // A result without a link is dropped, while the next one, with a link but no description, is
    // kept and takes number 2.
    answer["web"]["results"].push_back({{"title", "No link"}});
    answer["web"]["results"].push_back({{"title", "Bare"}, {"url", "https://bare.example/"}});
    svc.set_fallback("GET /brave/res/v1/web/search", peers::json_reply(200, answer));
    // The stored key alone makes Brave the provider; the config is empty.
    ToolRunner r(fixture(json::object(), {{"search-brave-key", "bk-1"}}));
    EXPECT_EQ(r.tool("web_search", {{"query", "vantrel"}, {"count", 50}})["text"],
              "Search results for \"vantrel\" (brave):\n"
              "\n1. Vantrel app\n   https://v.example/\n   A desktop agent\n"
              "\n2. Bare\n   https://bare.example/\n"
              "\nUse web_fetch to read a page.");
    auto req = svc.requests().at(0);
    // The requested 50 is cut to 20 before it goes into the address.
    EXPECT_EQ(req.target, "/brave/res/v1/web/search?q=vantrel&count=20");
    EXPECT_EQ(req.header("x-subscription-token"), "bk-1");
    EXPECT_EQ(req.header("accept"), "application/json");
    EXPECT_EQ(req.header("user-agent"), kUa);

    svc.reset();
    svc.set_fallback("GET /brave/res/v1/web/search",
                     peers::json_reply(401, {{"error", "bad key"}}));
    svc.set_fallback("POST /html/", peers::html_reply(200, peers::ddg_html_page(hits())));
    // When Brave refuses the key, the search still succeeds through DuckDuckGo, with a first line
    // telling the reader which provider failed and why.
    EXPECT_EQ(r.tool("web_search", {{"query", "vantrel"}, {"count", 1}})["text"],
              "(Brave Search answered HTTP 401; used DuckDuckGo instead)\n"
              "Search results for \"vantrel\" (duckduckgo):\n"
              "\n1. Vantrel desktop & more\n   https://vantrel.example/a?x=1&y=2\n"
              "   Your agents, on your computer\n"
              "\nUse web_fetch to read a page.");

    svc.reset();
    // Here `results` is a number instead of a list. That reads as a valid answer with no hits, not
    // as a failure, so DuckDuckGo isn't asked.
    svc.set_fallback("GET /brave/res/v1/web/search",
                     peers::json_reply(200, {{"web", {{"results", 3}}}}));
    EXPECT_EQ(r.tool("web_search", {{"query", "vantrel"}})["text"],
              "No results for \"vantrel\" (brave).");
    EXPECT_EQ(svc.request_count("POST /html/"), 0u);
}

TEST_F(WebSearch, TavilyAndSearxng) {
    std::vector<StubHit> list = {{"  Tavily hit ", "https://t.example/", std::string(2000, 'c')}};
    svc.set_fallback("POST /tavily/search", peers::json_reply(200, peers::content_answer(list)));
    // The config names Brave but there is only a Tavily key, so Tavily answers.
    ToolRunner r(
        fixture({{"tools", {{"searchProvider", "brave"}}}}, {{"search-tavily-key", "tv-1"}}));
    // Count 0 is raised to 1, which is also what max_results carries. The title loses its outer
    // blanks and the 2000-character snippet is cut to 500.
    EXPECT_EQ(r.tool("web_search", {{"query", "t"}, {"count", 0}})["text"],
              "Search results for \"t\" (tavily):\n\n1. Tavily hit\n   https://t.example/\n   " +
                  std::string(500, 'c') + "\n\nUse web_fetch to read a page.");
    auto req = svc.requests().at(0);
    EXPECT_EQ(req.header("authorization"), "Bearer tv-1");
    EXPECT_EQ(req.json(), json({{"query", "t"}, {"max_results", 1}}));

    std::vector<StubHit> many;
    for (int i = 0; i < 30; ++i)
        many.push_back(
            {"R" + std::to_string(i), "https://r" + std::to_string(i) + ".example/", ""});
    svc.set_fallback("GET /sx/search", peers::json_reply(200, peers::content_answer(many)));
    ToolRunner s(fixture(
        {{"tools", {{"searchProvider", "searxng"}, {"searxngUrl", svc.base_url() + "/sx"}}}}));
    // The SearXNG address carries no count, so all 30 hits come back and the cut to 5 happens
    // afterwards. Titles count from R0, which makes R4 the fifth and last entry.
    auto text = s.tool("web_search", {{"query", "r"}, {"count", 5}})["text"].get<std::string>();
    EXPECT_NE(text.find("\n5. R4\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n6. "), std::string::npos) << text;
    // The server wasn't reset after the Tavily part, so the request to look at is the last one.
    // The configured /sx prefix stays in front of /search.
    EXPECT_EQ(svc.requests().back().target, "/sx/search?q=r&format=json");
}

}  // namespace
}  // namespace vantrel::testing
