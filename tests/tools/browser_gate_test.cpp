// Which browser a session's browser tools reach, and what the executor does around a
// companion-browser call.
#include "tools/browser_gate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/run_fixture.hpp"
#include "store/sessions.hpp"
#include "tools/executor.hpp"
#include "tools/providers.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Both texts follow the refused tool's name, hence the leading space. They are compared whole, so
// a change of wording in the gate has to be made here too.
constexpr const char* kBuiltinRun =
    " is not available in this run: this run uses the built-in browser (Quorvane Browser was "
    "not running when it started). Use browser_open and browser_read instead.";
constexpr const char* kCompanionRun =
    " is not available in this run: this run uses Quorvane Browser. Use browser_navigate and "
    "browser_snapshot instead.";

// A session's first browser call settles which browser it uses, and later calls are routed or
// refused by that choice, whatever the companion's presence is by then.
TEST(BrowserGate, DecidesOncePerSession) {
    struct Step {
        const char* session;
        const char* tool;
        bool in_use;
        BrowserRoute route;
        std::string message;
    };
    // The order matters, since the steps of a session build on its first one. For g2,
    // browser_click with the companion present gives Bridge, so browser_open is refused next
    // although `in_use` is then false.
    const std::vector<Step> steps = {
        // A built-in-only first call fixes the built-in browser, running companion or not.
        {"g1", "browser_open", true, BrowserRoute::BuiltIn, ""},
        {"g1", "browser_navigate", true, BrowserRoute::Refused,
         std::string("browser_navigate") + kBuiltinRun},
        {"g1", "browser_click", true, BrowserRoute::BuiltIn, ""},
        // A name both families have follows the companion browser's presence.
        {"g2", "browser_click", true, BrowserRoute::Bridge, ""},
        {"g2", "browser_open", false, BrowserRoute::Refused,
         std::string("browser_open") + kCompanionRun},
        {"g3", "browser_click", false, BrowserRoute::BuiltIn, ""},
        {"g3", "browser_snapshot", true, BrowserRoute::Refused,
         std::string("browser_snapshot") + kBuiltinRun},
        // A companion-only name picks the companion browser.
        {"g4", "browser_navigate", false, BrowserRoute::Bridge, ""},
        {"g4", "browser_read", false, BrowserRoute::Bridge, ""},
        {"g4", "browser_type", false, BrowserRoute::Refused,
         std::string("browser_type") + kCompanionRun},
    };
    int asked = 0;
    for (const auto& s : steps) {
        // The presence question is passed as a callback, so the gate can leave it unasked; `asked`
        // counts how often it was needed.
        auto gate = gate_browser_tool(s.session, s.tool, [&] {
            ++asked;
            return s.in_use;
        });
        EXPECT_EQ(gate.route, s.route) << s.session << " " << s.tool;
        EXPECT_EQ(gate.message, s.message) << s.session << " " << s.tool;
    }
    EXPECT_EQ(asked, 2);  // g2 and g3 only: the names of g1 and g4 decide by themselves

    // Forgetting the session's choice lets it choose again: browser_navigate, refused for g1
    // above, now selects the companion browser.
    clear_session_browser_mode("g1");
    EXPECT_EQ(gate_browser_tool("g1", "browser_navigate", [] { return false; }).route,
              BrowserRoute::Bridge);
    // The choices are kept outside this test, so they are cleared to keep a later test from
    // inheriting them.
    for (const char* s : {"g1", "g2", "g3", "g4"}) clear_session_browser_mode(s);
}

// Follows one companion-browser call through the executor: the session's title goes out with the
// call, and the pictures that come back are written below the working folder and named in the
// output text.
TEST(BrowserGate, BridgedPicturesBecomeFiles) {
    test_support::RunFixture fx;
    store::Session session;
    session.id = "gate-s";
    session.title = "Find flights";
    // The context carries just the session id, so the title that reaches bridge_call has to come
    // from this stored row.
    ASSERT_TRUE(store::insert_session(*fx.core, session));

    std::string seen_title;
    int reapers = 0;
    ToolProviders p;
    p.bridge_in_use = [] { return true; };
    // Counts the starts of the reaper; one bridged call is expected to ask for it once.
    p.start_bridge_reaper = [&] { ++reapers; };
    p.bridge_call = [&](const std::shared_ptr<core::Core>&, const core::ToolContext&,
                        const std::string& title, const std::string& name,
                        const store::JsonValue&) {
        seen_title = title;
        // Three picture types, the last one empty, to see the extension chosen for each: .jpg,
        // .webp and, for the empty type, .png.
        return BridgedOutput{"shot of " + name,
                             {{"image/jpeg", "jpeg-bytes"}, {"image/webp", "w"}, {"", "p"}},
                             false};
    };
    set_tool_providers(p);

    core::ToolContext ctx;
    ctx.session_id = "gate-s";
    ctx.workdir = fx.dir / "proj";
    auto out = execute_tool(fx.core, ctx, {"t1", "browser_screenshot", json::object()});
    // The providers hold references to locals of this test, so they are taken out right after the
    // call, before an ASSERT could leave the test early.
    reset_tool_providers();
    clear_session_browser_mode("gate-s");

    EXPECT_FALSE(out.is_error);
    EXPECT_EQ(seen_title, "Find flights");
    EXPECT_EQ(reapers, 1);
    const std::string head = "shot of browser_screenshot\nSaved a screenshot to ";
    ASSERT_TRUE(out.text.starts_with(head)) << out.text;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fx.dir / "proj" / "quorvane-media"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // Three files for three pictures also shows that pictures of the same call do not overwrite
    // one another.
    ASSERT_EQ(files.size(), 3u);
    std::vector<std::string> exts;
    for (const auto& f : files) {
        exts.push_back(f.extension().string());
        // Each file is named twice: after "Saved a screenshot to" and after "MEDIA:".
        EXPECT_NE(out.text.find("Saved a screenshot to " + f.string() + "\nMEDIA: " + f.string()),
                  std::string::npos)
            << f;
    }
    // Sorted again because the order of the file names says nothing about the order of the
    // extensions.
    std::sort(exts.begin(), exts.end());
    EXPECT_EQ(exts, (std::vector<std::string>{".jpg", ".png", ".webp"}));
    for (const auto& f : files)
        if (f.extension() == ".jpg") {
            // Picks the one file whose content is known by its extension and checks that the bytes
            // were stored unchanged.
            std::ifstream in(f, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jpeg-bytes");
        }
}

}  // namespace
}  // namespace vantrel::tools
