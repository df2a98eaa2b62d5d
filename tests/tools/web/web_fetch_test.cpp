// web_fetch through tool_runner: refusals before any request, and pages of a loopback
// server standing in for a public site (the fixture's "resolve" and "public").
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "peers/stub_model_server.hpp"
#include "tools/runner/tool_runner_client.hpp"
#include "tools/web/web_fetch.hpp"

namespace vantrel::testing {
namespace {

using json = nlohmann::json;
using peers::StubModelServer;
using peers::StubReply;

json answer(std::string text, bool is_error) {
    return {{"isError", is_error}, {"text", std::move(text)}};
}

std::string refused(const std::string& host) {
    return host + " points to a private or local address; web_fetch only reads public sites";
}

TEST(WebFetch, RefusesBadAndPrivateAddresses) {
    ToolRunner r;
    const std::vector<std::pair<json, json>> cases = {
        {{{"url", "ftp://example.com/f"}}, answer("Only http and https URLs are allowed", true)},
        {{{"url", "not a url"}}, answer("Invalid URL", true)},
        {json::object(), answer("Invalid URL", true)},
        {{{"url", "http://127.0.0.1/"}}, answer(refused("127.0.0.1"), true)},
        {{{"url", "http://10.1.2.3:8080/x"}}, answer(refused("10.1.2.3"), true)},
        {{{"url", "http://localhost/"}}, answer(refused("localhost"), true)},
        {{{"url", "http://[64:ff9b::a00:1]/"}}, answer(refused("[64:ff9b::a00:1]"), true)},
        {{{"url", "http://[::ffff:192.168.1.1]/"}}, answer(refused("[::ffff:192.168.1.1]"), true)},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(r.tool("web_fetch", args), want) << args;
}

TEST(WebFetch, PublicAddressTable) {
    using tools::web::is_public_ip;
    for (const char* a :
         {"fe80::1", "fd00::5", "ff02::1", "::1", "::", "::ffff:192.168.1.1", "100.64.0.1",
          "169.254.169.254", "172.31.255.255", "203.0.113.5", "0.0.0.0", "255.255.255.255",
          "224.0.0.1", "64:ff9b::a00:1", "2002:c0a8:101::1", "2002:7f00:1::", "not-an-ip"})
        EXPECT_FALSE(is_public_ip(a)) << a;
    for (const char* a :
         {"::ffff:8.8.8.8", "172.32.0.1", "100.128.0.1", "198.18.0.1", "2001:db8::1", "192.0.0.1",
          "8.8.8.8", "64:ff9b::808:808", "2002:808:808::1", "2606:4700::1111"})
        EXPECT_TRUE(is_public_ip(a)) << a;
}

TEST(WebFetch, AddressesAreEncodedAsTyped) {
    using tools::web::prepare_url_text;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \thttps://en.wikipedia.org/wiki/Caf\u00e9\n", "https://en.wikipedia.org/wiki/Caf%C3%A9"},
        {"https://en.wikipedia.org/wiki/Caf%C3%A9", "https://en.wikipedia.org/wiki/Caf%C3%A9"},
        {"http://b\u00fccher.example/", "http://xn--bcher-kva.example/"},
        {"http://B\u00fccher.Example:8080/x", "http://xn--bcher-kva.example:8080/x"},
        {"https://x.test/s?q=a b|c&r=[1]#f g", "https://x.test/s?q=a%20b%7Cc&r=%5B1%5D"},
        {"https://x.test#top", "https://x.test"},
        {"https://x.test/100%", "https://x.test/100%25"},
        {"https://user:p w@x.test/", "https://user:p%20w@x.test/"},
        {"http://[::1]:80/a b", "http://[::1]:80/a%20b"},
        {"not a url", "not a url"},
    };
    for (const auto& [typed, want] : cases) EXPECT_EQ(prepare_url_text(typed), want) << typed;
    EXPECT_EQ(prepare_url_text("http://a\u200db.test/"), std::nullopt);
}

class WebFetchPages : public ::testing::Test {
  protected:
    StubModelServer site;
    ToolRunner r{json{{"resolve",
                       {{"site.test", {"127.0.0.1"}},
                        {"mixed.test", {"127.0.0.1", "10.0.0.5"}},
                        {"xn--bcher-kva.test", {"127.0.0.1"}},
                        {"xn--bcher-kva.inside", {"10.0.0.7"}}}},
                      {"public", {"127.0.0.1"}}}};
    std::string url(const std::string& path) {
        return "http://site.test:" + std::to_string(site.port()) + path;
    }
    static StubReply page(int status, std::string type, std::string body,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
        StubReply rep;
        rep.status = status;
        rep.content_type = std::move(type);
        rep.chunks = {std::move(body)};
        rep.headers = std::move(headers);
        return rep;
    }
};

TEST_F(WebFetchPages, ReadsTitleAndArticle) {
    const std::string words(240, 'a');
    site.set_fallback("GET /article",
                      page(200, "text/html; charset=utf-8",
                           "<html><head><title>News</title></head><body><nav>Home</nav>"
                           "<article><header>Masthead</header><p>" +
                               words + "</p></article></body></html>"));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/article")}}), answer("# News\n\n" + words, false));
    auto reqs = site.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("user-agent"), "QuorvaneAgent/1.0.15");
}

TEST_F(WebFetchPages, StatusesTypesAndLength) {
    site.set_fallback("GET /missing", page(404, "text/html", "<p>Not here</p>"));
    site.set_fallback("GET /json", page(200, "application/json", "{\"a\": \"<b>\"}"));
    site.set_fallback("GET /lead", page(200, "text/plain", "  \n<html><b>bold</b></html>"));
    site.set_fallback("GET /long", page(200, "text/plain", std::string(50'000, 'x')));
    site.set_fallback("GET /exact", page(200, "text/plain", std::string(40'000, 'y')));
    site.set_fallback("GET /latin1", page(200, "text/plain; charset=iso-8859-1", "caf\xE9"));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/missing")}}), answer("HTTP 404\nNot here", true));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/json")}}), answer("{\"a\": \"<b>\"}", false));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/lead")}}), answer("bold", false));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/long")}}),
              answer(std::string(40'000, 'x') + "\n\xE2\x80\xA6 (truncated)", false));
    // Nothing was cut: no mark.
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/exact")}}),
              answer(std::string(40'000, 'y'), false));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/latin1")}}), answer("caf\xEF\xBF\xBD", false));
}

// Addresses as people write them: blanks around, text that is not ASCII, an international host
// name, blanks and "|" in the query. They are encoded before the parse; the address checks
// look at what is sent.
TEST_F(WebFetchPages, OrdinaryAddressesAreEncodedBeforeTheParse) {
    site.set_fallback("GET /wiki/Caf\u00e9", page(200, "text/plain", "coffee"));
    site.set_fallback("GET /search", page(200, "text/plain", "found"));
    const std::string port = std::to_string(site.port());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  http://site.test:" + port + "/wiki/Caf\u00e9 \n", "/wiki/Caf%C3%A9"},
        {"http://site.test:" + port + "/wiki/Caf%C3%A9", "/wiki/Caf%C3%A9"},  // already encoded
        {"http://b\u00fccher.test:" + port + "/wiki/Caf\u00e9", "/wiki/Caf%C3%A9"},
        {"http://site.test:" + port + "/search?q=a b|c&x=[1]#top", "/search?q=a%20b%7Cc&x=%5B1%5D"},
        {"http://site.test:" + port + "/search?q=100%", "/search?q=100%25"},
    };
    for (const auto& [typed, target] : cases) {
        const auto got = r.tool("web_fetch", {{"url", typed}});
        EXPECT_FALSE(got["isError"]) << typed << ": " << got.dump();
        ASSERT_FALSE(site.requests().empty());
        EXPECT_EQ(site.requests().back().target, target) << typed;
    }
    EXPECT_EQ(site.requests().back().header("host"), "site.test:" + port);
    const std::size_t sent = site.requests().size();
    // The ASCII form is what the checks see: a host that resolves to a private address is
    // refused before any request.
    EXPECT_EQ(r.tool("web_fetch", {{"url", "http://b\u00fccher.inside:" + port + "/"}}),
              answer(refused("xn--bcher-kva.inside"), true));
    // A name that has no ASCII form is no address.
    EXPECT_EQ(r.tool("web_fetch", {{"url", "http://a\u200db.test/"}}), answer("Invalid URL", true));
    EXPECT_EQ(site.requests().size(), sent);
}

TEST_F(WebFetchPages, FollowsFiveRedirectsAndReportsTheSixth) {
    for (int i = 0; i < 6; ++i)
        site.set_fallback(
            "GET /r" + std::to_string(i),
            page(302, "text/html", "", {{"Location", url("/r" + std::to_string(i + 1))}}));
    EXPECT_EQ(
        r.tool("web_fetch", {{"url", url("/r0")}}),
        answer("Redirect (302) to " + url("/r6") + ". Fetch that URL if you need it.", false));
    EXPECT_EQ(site.request_count("GET /r5"), 1u);
    EXPECT_EQ(site.request_count("GET /r6"), 0u);

    site.set_fallback("GET /rel", page(301, "text/html", "", {{"Location", "done?x=1"}}));
    site.set_fallback("GET /done", page(200, "text/plain", "arrived"));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/rel")}}), answer("arrived", false));
    site.set_fallback("GET /noloc", page(307, "text/html", ""));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/noloc")}}),
              answer("Redirect (307) to . Fetch that URL if you need it.", false));
}

// A redirect's target is prepared as a typed address is: blanks and text that is not ASCII
// are encoded, an international host name goes to its ASCII form; a target that cannot be
// prepared is an error.
TEST_F(WebFetchPages, RedirectTargetsArePreparedLikeTheFirstAddress) {
    const std::string port = std::to_string(site.port());
    site.set_fallback("GET /a b", page(200, "text/plain", "spaced"));
    site.set_fallback("GET /caf\u00e9", page(200, "text/plain", "coffee"));
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/a b", "/a%20b", "spaced"},
        {"/caf\u00e9", "/caf%C3%A9", "coffee"},
        {" http://b\u00fccher.test:" + port + "/caf\u00e9 ", "/caf%C3%A9", "coffee"},
    };
    for (const auto& [location, target, text] : cases) {
        site.set_fallback("GET /hop", page(301, "text/html", "", {{"Location", location}}));
        EXPECT_EQ(r.tool("web_fetch", {{"url", url("/hop")}}), answer(text, false)) << location;
        EXPECT_EQ(site.requests().back().target, target) << location;
    }
    EXPECT_EQ(site.requests().back().header("host"), "xn--bcher-kva.test:" + port);
    site.set_fallback("GET /hop",
                      page(302, "text/html", "", {{"Location", "http://a\u200db.test/"}}));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/hop")}}),
              answer("Bad redirect to http://a\u200db.test/", true));
    // The prepared host is the one the checks see.
    site.set_fallback("GET /hop",
                      page(302, "text/html", "", {{"Location", "http://b\u00fccher.inside/"}}));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/hop")}}),
              answer(refused("xn--bcher-kva.inside"), true));
}

TEST_F(WebFetchPages, RefusesPrivateHopsBeforeAnyRequest) {
    site.set_fallback("GET /out",
                      page(302, "text/html", "", {{"Location", "http://10.0.0.1/admin"}}));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/out")}}), answer(refused("10.0.0.1"), true));
    site.set_fallback("GET /ftp", page(302, "text/html", "", {{"Location", "ftp://site.test/"}}));
    EXPECT_EQ(r.tool("web_fetch", {{"url", url("/ftp")}}),
              answer("Only http and https URLs are allowed", true));
    // One private address among the answers is enough to refuse.
    EXPECT_EQ(
        r.tool("web_fetch", {{"url", "http://mixed.test:" + std::to_string(site.port()) + "/"}}),
        answer(refused("mixed.test"), true));
    EXPECT_EQ(site.requests().size(), 2u);
}

TEST_F(WebFetchPages, CancelledRunEndsTheWait) {
    StubReply slow = page(200, "text/plain", "late");
    slow.stall_before_head = std::chrono::seconds(30);
    site.set_fallback("GET /slow", slow);
    EXPECT_EQ(
        r.ask({{"tool", "web_fetch"}, {"args", {{"url", url("/slow")}}}, {"cancelAfterMs", 200}}),
        answer("Cancelled", true));
    site.stop();
}

}  // namespace
}  // namespace vantrel::testing
