/*
 * Pins the one-line text that tool_call_summary builds from a tool's name and its JSON input. A
 * table runs through the shapes for known tools, for input of the wrong type and for names that
 * fall back to printing the input itself. A second test covers what is applied to the text
 * afterwards: line breaks turned into spaces and a limit of 160 characters.
 */
#include "native/tool_summary.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantrel::native {
namespace {

using nlohmann::json;

TEST(ToolSummary, RawTextByTool) {
    // A field of the wrong type counts as absent, as path 7 gives "" and x "120" gives "?". In
    // browser_click a ref that is present wins even when it is "" or null, so the selector is not
    // consulted. The fallback rows print keys in sorted order, because nlohmann's default object
    // is an ordered map: b before a in the input comes out a before b.
    struct Case {
        const char* name;
        const char* input;
        const char* want;
    } cases[] = {
        {"read_file", R"({"path":"src/a.txt"})", "src/a.txt"},
        {"read_file", R"(["not","an","object"])", ""},
        {"read_file", R"({"path":7})", ""},
        {"glob", R"({"pattern":"**/*.ts","path":"x"})", "**/*.ts"},
        {"grep", R"({"pattern":"fo+"})", "/fo+/ "},
        {"grep", R"({"pattern":"a","path":"src"})", "/a/ src"},
        {"move_path", R"({"from":"a","to":"b"})", "a → b"},
        {"shell", R"({"command":"npm run dev","background":true})", "npm run dev (background)"},
        {"shell", R"({"command":"ls","background":"true"})", "ls"},
        {"shell_output", R"({"id":"bg-1"})", "bg-1"},
        {"session_search", R"({"query":"tea"})", "tea"},
        {"browser_navigate", R"({"url":"https://x.org"})", "https://x.org"},
        {"memory", R"({"action":"add","content":"Likes tea"})", "add Likes tea"},
        {"memory", R"({})", " "},
        {"schedule_create", R"({"name":"n","prompt":"p"})", "n: p"},
        {"send_message", R"({"platform":"telegram","text":"hi"})", "telegram: hi"},
        {"browser_click", R"({"ref":12})", "#12"},
        {"browser_click", R"({"ref":"e5","selector":"a"})", "e5"},
        {"browser_click", R"({"ref":"","selector":"a"})", ""},
        {"browser_click", R"({"ref":null})", "#null"},
        {"browser_click", R"({"selector":"#go"})", "#go"},
        {"browser_click", R"({"text_match":"Sign in"})", "\"Sign in\""},
        {"browser_type", R"({"selector":"input[name=q]","text":"tea"})", "input[name=q]: tea"},
        {"browser_prompt_respond", R"({"promptId":"p1","action":"accept"})", "p1 accept"},
        {"browser_run_steps", R"({"steps":[{"tool":"navigate"},3,{"tool":1},{"tool":"click"}]})",
         "navigate → click"},
        {"browser_list_user_tabs", R"({"query":"mail","duplicates":"only"})", "mail only"},
        {"browser_close_user_tabs", R"({"tabIds":[1,2,3]})", "3 tabs"},
        {"browser_close_user_tabs", R"({"tabIds":[1,2,3],"reason":"done"})", "3 tabs: done"},
        {"browser_ungroup_user_tabs", R"({})", "0 tabs"},
        {"browser_group_user_tabs", R"({"tabIds":[1,2],"title":"Work"})", "Work (2 tabs)"},
        {"computer_click", R"({"x":120,"y":45.5})", "(120, 45.5)"},
        {"computer_move", R"({"x":"120"})", "(?, ?)"},
        {"computer_scroll", R"({"x":1e21,"y":-0.25})", "(1000000000000000000000, -0.25)"},
        {"computer_drag", R"({"path":[[1,2],[3,4]]})", "2 points"},
        {"computer_request_access", R"({"apps":["Mail",3,"Notes"]})", "Mail, Notes"},
        {"computer_list_apps", R"({"x":1})", ""},
        {"browser_screenshot", R"({"full_page":true})", ""},
        {"unknown_tool", R"({})", "{}"},
        {"schedule_list", R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})"},
        {"mcp__fs__read", R"("text")", R"("text")"},
    };
    // Several rows share a tool name, so a failure prints the input as well to tell them apart.
    for (const auto& c : cases)
        EXPECT_EQ(tool_call_summary(c.name, json::parse(c.input)), c.want)
            << c.name << " " << c.input;
}

TEST(ToolSummary, LineBreaksAndLength) {
    // Each break character becomes its own space, so the pair \r\n leaves two spaces between a and
    // b.
    EXPECT_EQ(tool_call_summary("shell", {{"command", "a\r\nb\nc\rd"}}), "a  b c d");
    // 160 is the last length left whole. The ellipsis comes on top of the limit, so 200 letters
    // give 161 characters.
    const std::string exact(160, 'x');
    EXPECT_EQ(tool_call_summary("shell", {{"command", exact}}), exact);
    EXPECT_EQ(tool_call_summary("shell", {{"command", std::string(200, 'y')}}),
              std::string(160, 'y') + "…");
    // Characters, not bytes: 161 two-byte letters are cut to 160 of them.
    std::string wide;
    // 161 letters are 322 bytes in UTF-8; a cut at 160 bytes would keep just 80 of them.
    for (int i = 0; i < 161; ++i) wide += "é";
    std::string want;
    for (int i = 0; i < 160; ++i) want += "é";
    EXPECT_EQ(tool_call_summary("read_file", {{"path", wide}}), want + "…");
}

}  // namespace
}  // namespace vantrel::native
