// The bridge's pure parts: descriptions, approval titles, time-outs, the catalogue's
// definitions, result conversion and task names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser/bridge_approvals.hpp"
#include "browser/bridge_call.hpp"
#include "browser/bridge_catalogue.hpp"
#include "browser/bridge_tasks.hpp"
#include "tools/definitions.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;
using std::chrono::seconds;

TEST(BridgeTexts, DescribesPageActions) {
    struct Case {
        const char* tool;
        json args;
        std::string want;
    };
    // Longer than the 80 characters of typed text that a description shows.
    const std::string hundred(100, 'x');
    // Arguments come from the agent, so odd ones must still give a readable line. A missing or
    // non-numeric coordinate becomes "?", and path points or file names of the wrong type are left
    // out: the path with a 7 in it counts two points. A label goes in brackets at the end, except
    // when it is empty or the call is run_steps.
    const std::vector<Case> cases = {
        {"click",
         {{"clickCount", 2},
          {"label", "L"},
          {"target", {{"role", "button"}, {"name", "N"}, {"within", {{"testId", "T"}}}}}},
         "Double-click element button \"N\" in (testid=T) in Quorvane Browser (L)"},
        {"click",
         {{"ref", "e4"}, {"button", "right"}},
         "Right-click element e4 in Quorvane Browser"},
        {"fill",
         {{"text", hundred}, {"submit", true}, {"ref", "e2"}},
         "Type \"" + std::string(80, 'x') + "\" into element e2 and submit in Quorvane Browser"},
        {"mouse_drag",
         {{"path", json::array({{{"x", 1}, {"y", 2}}, 7, {{"x", 5}, {"y", "a"}}})}},
         "Drag the mouse along 2 points from (1, 2) to (5, ?) in Quorvane Browser"},
        {"mouse_drag", json::object(), "Drag the mouse along 0 points in Quorvane Browser"},
        {"upload_files",
         {{"paths", json::array({"/a.txt", 5, "/b.txt"})}},
         "Upload /a.txt, /b.txt in Quorvane Browser"},
        {"drag",
         {{"from", "e1"}, {"to", {{"css", ".bin"}, {"nth", 2}}}},
         "Drag element e1 to css=\".bin\" nth=2 in Quorvane Browser"},
        {"mouse_click",
         {{"x", 1.5}, {"clickCount", 2}, {"button", "middle"}},
         "Double-middle-click at (1.5, ?) in Quorvane Browser"},
        {"press", {{"key", "Control+A"}, {"label", ""}}, "Press Control+A in Quorvane Browser"},
        {"run_steps",
         {{"steps", json::array({1, 2, 3})}, {"label", "ignored"}},
         "Run 3 steps in Quorvane Browser (clicks, drags, typing or uploads)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_browser_action(c.tool, c.args), c.want) << c.tool;
}

TEST(BridgeTexts, DescribesRecipeRunsAndTitles) {
    json steps = json::array();
    // Ten steps against the eight that are spelled out; the text ends with "and 2 more".
    for (int i = 0; i < 10; ++i) steps.push_back({{"tool", "wait_for"}, {"args", json::object()}});
    const json ten = {{"name", "daily"}, {"origins", json::array()}, {"steps", steps}};
    // An empty parameter object reads the same as none: the description has no "with" part.
    const json empty = json::object();
    EXPECT_EQ(describe_recipe_run(ten, &empty),
              "Run recipe \"daily\" in Quorvane Browser on no site: 10 steps (wait for; wait for; "
              "wait for; wait for; wait for; wait for; wait for; wait for; and 2 more)");
    // With no name the recipe is called "recipe", and a version that is not a whole number is left
    // out. The origin 3 is dropped, but the step "odd" still counts and shows as "?", so the user
    // is told of four steps.
    const json mixed = {
        {"version", 2.5},
        {"origins", json::array({"https://a.example", 3, "https://b.example"})},
        {"steps",
         json::array({{{"tool", "navigate"}, {"args", {{"url", "https://a.example/x"}}}},
                      {{"tool", "fill"}, {"args", {{"text", "hi"}, {"target", {{"id", "q"}}}}}},
                      {{"tool", "press"}, {"args", {{"key", "Enter"}}}},
                      json("odd")})}};
    const json params = {{"who", "me"}};
    EXPECT_EQ(
        describe_recipe_run(mixed, &params),
        "Run recipe \"recipe\" in Quorvane Browser on https://a.example, https://b.example "
        "with {\"who\":\"me\"}: 4 steps (open https://a.example/x; type \"hi\" into #q; press "
        "Enter; ?)");
    // A whole version is shown as "v3". Missing origins and steps read as "no site" and "0 steps
    // ()".
    EXPECT_EQ(describe_recipe_run({{"name", "r"}, {"version", 3}}, nullptr),
              "Run recipe \"r\" v3 in Quorvane Browser on no site: 0 steps ()");

    // The failed step's index counts from zero, so index 2 is shown to the user as step 3.
    const json details = {{"approvalId", "a1"}, {"summary", "S"}, {"failedStep", {{"index", 2}}}};
    const json recipe = {{"name", "R"}};
    EXPECT_EQ(approval_title(details, &recipe), "Recipe \"R\" step 3: S");
    EXPECT_EQ(approval_title({{"approvalId", "a1"}}, nullptr), "Allow this browser action?");
    // Only a missing summary gets the default question; an empty one is kept as it is.
    EXPECT_EQ(approval_title({{"summary", ""}}, nullptr), "");
}

TEST(BridgeTexts, CallTimeouts) {
    // recipe holds the stored recipe when it is known, because a recipe_run call may carry only an
    // id.
    struct Case {
        const char* tool;
        json args;
        std::optional<json> recipe;
        seconds want;
    };
    auto clicks = json::array();
    for (int i = 0; i < 3; ++i)
        clicks.push_back({{"tool", "click"}, {"args", {{"target", {{"id", "b"}}}}}});
    // Builds a recipe of n equal steps, to show the limit growing with the number of steps up to
    // its ceiling.
    auto navigates = [](int n) {
        json steps = json::array();
        for (int i = 0; i < n; ++i)
            steps.push_back({{"tool", "navigate"}, {"args", {{"url", "u"}}}});
        return json{{"steps", steps}};
    };
    // wait_for_control adds 30 seconds to the wait: 10000000 ms is cut to 600 s and gives 630,
    // while a string, a negative or a fractional value falls back to 300 s and gives 330. For
    // run_steps the base is 300 s. The drag has two targets, each with its 90 s cut to 60, so 300
    // + 2 * 60 = 420. A recipe stops at 3600 s, and an unknown one gets the plain 120.
    const std::vector<Case> cases = {
        {"wait_for_control", {{"timeoutMs", 50}}, {}, seconds(31)},
        {"wait_for_control", {{"timeoutMs", 10000000}}, {}, seconds(630)},
        {"wait_for_control", {{"timeoutMs", "9"}}, {}, seconds(330)},
        {"wait_for_control", {{"timeoutMs", -5}}, {}, seconds(330)},
        {"wait_for_control", {{"timeoutMs", 2.5}}, {}, seconds(330)},
        {"run_steps", {{"steps", clicks}}, {}, seconds(315)},
        {"run_steps", json::object(), {}, seconds(300)},
        {"run_steps",
         {{"steps",
           json::array(
               {{{"tool", "drag"},
                 {"args",
                  {{"from", json::object()}, {"to", json::object()}, {"timeoutMs", 90000}}}}})}},
         {},
         seconds(420)},
        {"recipe_run", json::object(), navigates(60), seconds(1800)},
        {"recipe_run", json::object(), navigates(200), seconds(3600)},
        {"recipe_run", json::object(),
         json{{"steps",
               json::array({{{"tool", "click"}, {"args", {{"timeoutMs", "{{params.t}}"}}}}})}},
         seconds(365)},
        {"recipe_run", json::object(), {}, seconds(120)},
        {"adopt_tab", json::object(), {}, seconds(630)},
        {"close_user_tabs", json::object(), {}, seconds(630)},
        {"navigate", {{"timeoutMs", 999999}}, {}, seconds(120)},
    };
    for (const auto& c : cases) {
        // Points into the case itself, so it stays valid for the call; null stands for an unknown
        // recipe.
        const json* recipe = c.recipe ? &*c.recipe : nullptr;
        EXPECT_EQ(bridge_call_timeout(c.tool, c.args, recipe), c.want) << c.tool << " " << c.args;
    }
    // With no arguments the default depends on the tool: expect does not wait, while wait_for
    // waits ten seconds.
    EXPECT_EQ(bridge_step_timeout("expect", nullptr), std::chrono::milliseconds(0));
    EXPECT_EQ(bridge_step_timeout("wait_for", nullptr), seconds(10));
    const json big = {{"timeoutMs", 120000}};
    // A step's own time-out is cut to 60 seconds, the same ceiling that gives the drag case above
    // its 420.
    EXPECT_EQ(bridge_step_timeout("wait_for", &big), seconds(60));
}

TEST(BridgeTexts, WhichCallsAsk) {
    // A batch is judged by the steps inside it and not by the name run_steps, so an upload cannot
    // pass unasked by being wrapped.
    const json steps_upload = {{"steps", json::array({{{"tool", "upload_files"}}})}};
    // The stray "x" is not an object; it is passed over and does not make the batch count as
    // acting.
    const json steps_read = {{"steps", json::array({{{"tool", "read"}}, "x"})}};
    const json recipe_click = {{"steps", json::array({{{"tool", "click"}}})}};
    EXPECT_TRUE(call_is_acting("click", json::object(), nullptr));
    EXPECT_FALSE(call_is_acting("navigate", json::object(), nullptr));
    EXPECT_TRUE(call_is_acting("run_steps", steps_upload, nullptr));
    EXPECT_FALSE(call_is_acting("run_steps", steps_read, nullptr));
    // The steps come from the recipe passed separately, since the call's own arguments are empty
    // here.
    EXPECT_TRUE(call_is_acting("recipe_run", json::object(), &recipe_click));
    EXPECT_TRUE(call_uploads("run_steps", steps_upload, nullptr));
    EXPECT_FALSE(call_uploads("click", json::object(), nullptr));
    // Tab moves inside a batch count as well: the browser confirms those with the user itself, so
    // the bridge must recognise them to avoid asking twice.
    EXPECT_TRUE(
        call_confirms_tabs("run_steps", {{"steps", json::array({{{"tool", "adopt_tab"}}})}}));
    EXPECT_FALSE(call_confirms_tabs("navigate", json::object()));
}

TEST(BridgeCatalogue, OffersThirtyEightTools) {
    // The catalogue lists every tool the bridge knows; the four hidden ones checked below account
    // for the difference, 42 - 4 = 38.
    ASSERT_EQ(bridge_catalogue().size(), 42u);
    const auto& defs = bridge_tool_definitions();
    ASSERT_EQ(defs.size(), 38u);
    std::map<std::string, json> by;
    for (const auto& d : defs) {
        const std::string name = (*d)["name"];
        // Each offered name must also be recognised as a bridge tool, or the agent could be shown
        // a tool that is not routed to the bridge.
        ASSERT_TRUE(tools::bridge_tool_name(name)) << name;
        EXPECT_TRUE((*d)["description"].get<std::string>().starts_with(
            "[Quorvane Browser, the user's own browser] "));
        const json& schema = (*d)["input_schema"];
        EXPECT_EQ(schema["type"], "object") << name;
        // The bridge fills in these two arguments itself, so the agent must not see them in the
        // schema.
        EXPECT_FALSE(schema["properties"].contains("taskId")) << name;
        EXPECT_FALSE(schema["properties"].contains("approvalId")) << name;
        by[name] = *d;
    }
    // Starting, listing and finishing tasks stays with the app, and deleting recipes is not
    // offered to the agent.
    for (const char* hidden : {"browser_task_start", "browser_task_list", "browser_task_finish",
                               "browser_recipe_delete"})
        EXPECT_FALSE(by.contains(hidden)) << hidden;
    const json& prompts = by["browser_prompt_list"]["input_schema"];
    EXPECT_EQ(prompts["properties"], json::object());
    // When no required name is left, the key is removed altogether and not kept as an empty list.
    EXPECT_FALSE(prompts.contains("required"));
    json recipe_list;
    for (const auto& e : bridge_catalogue())
        if (e["name"] == "recipe_list") recipe_list = e["inputSchema"];
    // A tool whose schema has nothing to hide is offered with it unchanged.
    EXPECT_EQ(by["browser_recipe_list"]["input_schema"], recipe_list);
    EXPECT_EQ(by["browser_navigate"]["input_schema"]["required"], json({"url"}));
}

TEST(BridgeCatalogue, ConvertsResults) {
    // Builds a result in the form a tool call returns: a list of text items and an error flag.
    auto text_items = [](std::vector<std::string> texts, bool error) {
        json content = json::array();
        for (auto& t : texts) content.push_back({{"type", "text"}, {"text", t}});
        return json{{"content", content}, {"isError", error}};
    };
    EXPECT_EQ(convert_bridge_result(text_items({"a", "b"}, false)).text, "a\nb");
    EXPECT_EQ(convert_bridge_result({{"content", json::array()}}).text, "(no output)");
    // A result that is not even an object is treated as empty and not as a failure.
    EXPECT_EQ(convert_bridge_result("nope").text, "(no output)");

    const json details = {{"who", "user"}};
    // An error's text is itself JSON with code, message and details, and it is unpacked into
    // separate fields.
    auto in_control = convert_bridge_result(text_items(
        {json{{"code", "USER_IN_CONTROL"}, {"message", "wait"}, {"details", details}}.dump()},
        true));
    EXPECT_TRUE(in_control.is_error);
    // For this code the details stay out of the text and are found only in the details field;
    // TIMEOUT below appends them as a second line.
    EXPECT_EQ(in_control.text, "USER_IN_CONTROL: wait");
    EXPECT_EQ(in_control.code, "USER_IN_CONTROL");
    EXPECT_EQ(*in_control.details, details);
    EXPECT_EQ(convert_bridge_result(
                  text_items(
                      {json{{"code", "TIMEOUT"}, {"message", "slow"}, {"details", details}}.dump()},
                      true))
                  .text,
              "TIMEOUT: slow\n{\"who\":\"user\"}");
    // Error text that is not JSON goes through as it is, and an error without any content gets a
    // fixed sentence.
    EXPECT_EQ(convert_bridge_result(text_items({"plain failure"}, true)).text, "plain failure");
    EXPECT_EQ(convert_bridge_result({{"isError", true}}).text,
              "Quorvane Browser reported an error.");

    // The first image is not valid base64 and is dropped without failing the rest, so two of three
    // remain. "aGk=" decodes to "hi". An image with no mimeType is taken as PNG.
    const json images = {
        {"content", json::array({{{"type", "image"}, {"data", "not base64!"}},
                                 {{"type", "image"}, {"data", "aGk="}},
                                 {{"type", "image"}, {"data", "aGk="}, {"mimeType", "image/jpeg"}},
                                 {{"type", "text"}, {"text", "shot"}}})}};
    auto out = convert_bridge_result(images);
    EXPECT_EQ(out.text, "shot");
    ASSERT_EQ(out.images.size(), 2u);
    EXPECT_EQ(out.images[0].media_type, "image/png");
    EXPECT_EQ(out.images[0].bytes, "hi");
    EXPECT_EQ(out.images[1].media_type, "image/jpeg");
}

TEST(BridgeTasks, NamesAndIdleTasks) {
    EXPECT_EQ(bridge_task_name("  two \t  words  "), "two words");
    // A title of nothing but white space would leave an empty name, so a fixed one is used.
    EXPECT_EQ(bridge_task_name(" \n "), "Agent task");
    // Names are cut to 80 characters: 100 go in and 80 come out.
    EXPECT_EQ(bridge_task_name(std::string(100, 'a')), std::string(80, 'a'));

    BridgeState state;
    const auto now = rt::Clock::now();
    // The values are the task id, the time of last use, the connection it belongs to and the
    // number of active uses.
    insert_bridge_task(state, "old", {"t-old", now - seconds(601), 1, 0});
    // Far older than "old", but a call is still using it, so it must not be taken.
    insert_bridge_task(state, "busy", {"t-busy", now - seconds(5000), 1, 1});
    // With "old" at 601 seconds, this brackets the idle limit: one is taken and the other is left.
    insert_bridge_task(state, "fresh", {"t-fresh", now - seconds(599), 1, 0});
    // A last use later than "now" gives a negative age, which must not wrap round into a huge one.
    insert_bridge_task(state, "future", {"t-future", now + seconds(900), 1, 0});
    auto idle = take_idle_bridge_tasks(state, now);
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].task_id, "t-old");
    EXPECT_EQ(lookup_bridge_task(state, "busy", 1), "t-busy");
    // Task ids hold for one connection only, so a task from connection 1 is not found for
    // connection 2.
    EXPECT_EQ(lookup_bridge_task(state, "busy", 2), std::nullopt);  // another connection

    // The active-use count never goes below zero and only counts the session's own task.
    mark_bridge_task_use(state, "fresh", "t-other", +1);
    // The count is already zero, because the +1 above named a task that is not this session's. An
    // unsigned count that went below zero would wrap round and make the task look busy for good.
    mark_bridge_task_use(state, "fresh", "t-fresh", -1);
    EXPECT_EQ(state.tasks["fresh"].active_uses, 0u);
    {
        // Counts one use for as long as the object lives, so leaving the block by any path gives
        // it back.
        BridgeTaskUse use(state, "fresh", "t-fresh");
        EXPECT_EQ(state.tasks["fresh"].active_uses, 1u);
    }
    EXPECT_EQ(state.tasks["fresh"].active_uses, 0u);
}

TEST(BridgeCall, TaskArgumentsOfBatches) {
    // Covers three kinds of step: one with arguments, one without, and one that is not an object.
    json args = {
        {"steps", json::array({{{"tool", "click"}, {"args", {{"approvalId", "x"}, {"ref", "e1"}}}},
                               {{"tool", "read"}},
                               7})}};
    set_bridge_task_arg(args, "run_steps", "t9");
    // The id goes on the batch and into the step that has arguments, where the agent's approvalId
    // is removed as well. The step without arguments and the 7 stay as they were.
    EXPECT_EQ(args,
              json({{"steps",
                     json::array({{{"tool", "click"}, {"args", {{"ref", "e1"}, {"taskId", "t9"}}}},
                                  {{"tool", "read"}},
                                  7})},
                    {"taskId", "t9"}}));
}

}  // namespace
}  // namespace vantrel::browser
