/*
 * Checks how packed web assets are unpacked, looked up and served, and what the application
 * context built over them contains. The asset tests mostly run on a shared fixture table,
 * comparing unpacked bodies with the fixture files, then following a request through path
 * resolution to its body and content security policy. Policy tests start from a base policy and
 * check which sources are added to it and where. The context tests pin the main window's options,
 * the headless policy and the addresses a window may open.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include "shell/context.hpp"
#include "shell/fixture.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::shell {
namespace {

using embedded::fixture_assets;
using testing::fixture_file;

TEST(Assets, EveryFileUnpacksToTheBuildOutput) {
    const auto& t = fixture_assets();
    // The exact count is asserted first because the loop below would pass without checking
    // anything on an empty table.
    ASSERT_EQ(t.entries.size(), 6u);
    for (const auto& e : t.entries) {
        auto bytes = get_asset(t, e.path);
        ASSERT_TRUE(bytes) << e.path;
        EXPECT_EQ(*bytes, fixture_file(std::string(e.path))) << e.path;
    }
}

TEST(Assets, LookupsAreExact) {
    const auto& t = fixture_assets();
    EXPECT_TRUE(get_asset(t, "/index.html"));
    // Lookup does no case folding, trimming or suffix guessing, and a folder such as /logo is no
    // entry. That leniency belongs to serve_asset, tested next.
    for (auto p : {"/Index.html", "index.html", "/index.html ", "/index", "/logo"})
        EXPECT_FALSE(get_asset(t, p)) << p;
}

TEST(Assets, ServingFallsBackToTheEntryPage) {
    struct Case {
        const char* request;
        const char* served;
        bool csp;
    };
    // Resolution drops the query and fragment, decodes percent escapes (%2D becomes "-"),
    // collapses repeated slashes and tries the path with .html added, so /docs/inline finds
    // /docs/inline.html. A path that still matches nothing, such as /settings or /Index.html, gets
    // the entry page. Only the HTML results carry a policy.
    const Case cases[] = {
        {"", "/index.html", true},
        {"/", "/index.html", true},
        {"/index.html", "/index.html", true},
        {"/index.html?view=computer-overlay", "/index.html", true},
        {"/settings", "/index.html", true},
        {"/Index.html", "/index.html", true},
        {"/about", "/about.html", true},
        {"//docs///inline.html", "/docs/inline.html", true},
        {"/docs/inline", "/docs/inline.html", true},
        {"/logo/agent-mark-64.png", "/logo/agent-mark-64.png", false},
        {"/logo/agent%2Dmark-64.png", "/logo/agent-mark-64.png", false},
        {"/assets/index-a1b2c3d4.js#x", "/assets/index-a1b2c3d4.js", false},
    };
    for (const auto& c : cases) {
        auto s = serve_asset(fixture_assets(), c.request, kCsp);
        ASSERT_TRUE(s) << c.request;
        EXPECT_EQ(s->path, c.served) << c.request;
        EXPECT_EQ(s->body, fixture_file(c.served)) << c.request;
        EXPECT_EQ(s->csp.has_value(), c.csp) << c.request;
    }
}

TEST(Assets, ContentTypesFitTheFiles) {
    // The type comes from the path alone: no table is passed in, so a path needs no asset behind
    // it. The text types here name their charset, while images and fonts do not.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-a1b2c3d4.js", "text/javascript; charset=utf-8"},
        {"/logo/agent-mark-64.png", "image/png"},
        {"/assets/font-00000000.woff2", "font/woff2"},
        {"/a/b.css", "text/css; charset=utf-8"},
        {"/i.svg", "image/svg+xml"},
        {"/i.gif", "image/gif"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, InlineScriptHashesReachOnlyScriptSrc) {
    const auto& t = fixture_assets();
    // A CSP hash source covers the exact text between the script tags, so the string hashed here
    // has to match the fixture's inline script byte for byte.
    std::string script_hash =
        "'sha256-" +
        util::base64_encode(util::sha256(std::string_view("console.log(\"inline\")"))) + "'";
    auto hashes = page_csp_hashes(t, "/docs/inline.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].kind, HashKind::script);
    EXPECT_EQ(hashes[0].value, script_hash);
    EXPECT_EQ(hashes[1].kind, HashKind::style);
    // The entry page yields no hashes, which is why the policy served with it at the end of this
    // test must equal kCsp unchanged.
    EXPECT_TRUE(page_csp_hashes(t, "/index.html").empty());

    auto page = serve_asset(t, "/docs/inline.html", kCsp);
    ASSERT_TRUE(page && page->csp);
    // The semicolon in the searched text pins the hash as the last source of script-src, still
    // inside that directive.
    EXPECT_NE(page->csp->find("script-src 'self' " + script_hash + ";"), std::string::npos);
    // A style hash would switch off 'unsafe-inline' for styles.
    EXPECT_EQ(page->csp->find(std::string(hashes[1].value)), std::string::npos);
    auto index = serve_asset(t, "/", kCsp);
    EXPECT_EQ(*index->csp, kCsp);
}

TEST(Assets, DamagedStreamCountsAsMissing) {
    static const std::uint8_t junk[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
    static const AssetEntry entries[] = {{"/index.html", junk, sizeof junk}};
    AssetTable t{entries, {}, {}};
    EXPECT_FALSE(get_asset(t, "/index.html"));
    // The request resolves to the entry page, which is itself the damaged entry, so the fallback
    // has nothing left to serve and the result is empty.
    EXPECT_FALSE(serve_asset(t, "/", kCsp));
}

TEST(Assets, ExtraScriptSourcesJoinScriptSrc) {
    std::string extra[] = {"'nonce-abc'"};
    EXPECT_EQ(add_script_sources("default-src 'self'; script-src 'self'; img-src 'self'", extra),
              "default-src 'self'; script-src 'self' 'nonce-abc'; img-src 'self'");
    // With no script-src present, a new one starts from the default-src sources. Since script-src
    // replaces default-src for scripts, leaving out 'self' would block the page's own scripts.
    EXPECT_EQ(add_script_sources("default-src 'self'", extra),
              "default-src 'self'; script-src 'self' 'nonce-abc'");
    EXPECT_EQ(add_script_sources("script-src 'self'", extra), "script-src 'self' 'nonce-abc'");
}

TEST(Context, HoldsTheMainWindowAndPolicy) {
    auto c = generated_context(fixture_assets());
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Vantrel");
    EXPECT_EQ(w.width, 1320);
    EXPECT_EQ(w.height, 860);
    EXPECT_EQ(w.min_width, 940);
    EXPECT_EQ(w.min_height, 620);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_EQ(c.csp.size(), 186u);
    EXPECT_EQ(headless_csp().find("ipc"), std::string::npos);
    EXPECT_NE(headless_csp().find("connect-src 'self'"), std::string::npos);
    ASSERT_TRUE(c.default_icon_png);
    // The PNG signature starts with a byte that is not a letter, so the readable name sits at
    // offsets 1 to 3.
    EXPECT_EQ(c.default_icon_png->substr(1, 3), "PNG");
}

TEST(Context, WindowsStayOnTheAppOrigin) {
    // The host must end right after "localhost", or be followed by a path or query. A plain prefix
    // comparison would also accept a longer host name, a "localhost@" user part before another
    // host, and a different port.
    const std::pair<const char*, bool> cases[] = {
        {"vantrel://localhost/index.html", true},
        {"vantrel://localhost/", true},
        {"vantrel://localhost", true},
        {"vantrel://localhost?view=computer-overlay", true},
        {"vantrel://localhost.evil.example/", false},
        {"vantrel://localhost@evil.example/", false},
        {"vantrel://localhost:8080/", false},
        {"https://example.com/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
    };
    for (auto [uri, ok] : cases) EXPECT_EQ(is_app_address(uri), ok) << uri;
}

}  // namespace
}  // namespace vantrel::shell
