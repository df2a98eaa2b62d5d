/*
 * Checks which tools a run offers, from the group of a single name up to the finished list.
 * Definitions are JSON objects with a name, a description and an input schema. build_tool_list
 * takes the core ones whose group is on, may swap the built-in browser tools for the companion's
 * or add computer tools, both from providers, and includes the agent tools, which belong to no
 * group. Providers are shared state, so tests that build lists use a fixture that resets them. The
 * expected sizes all derive from 22 core and 8 agent tools.
 */
#include "tools/definitions.hpp"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "tools/agent_tools.hpp"
#include "tools/providers.hpp"

namespace vantrel::tools {
namespace {

using nlohmann::json;

// Reduces definitions to their names in list order, so that membership and order can be compared
// without the schemas.
std::vector<std::string> names(const std::vector<store::JsonValue>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back((*d)["name"].get<std::string>());
    return out;
}

// Sets just the two group lists and leaves the rest of the configuration at its defaults.
core::ToolsConfig tools_with(std::vector<std::string> disabled, std::vector<std::string> enabled) {
    core::ToolsConfig t;
    t.disabled = std::move(disabled);
    t.enabled = std::move(enabled);
    return t;
}

// A minimal definition for the provider callbacks below, where the name is what the tests look at.
store::JsonValue named(const std::string& name) {
    return json{{"name", name}, {"description", "d"}, {"input_schema", {{"type", "object"}}}};
}

class ToolList : public ::testing::Test {
  protected:
    // Runs after a failed test as well, so providers that refer to a finished test's locals are
    // not left for the next one.
    void TearDown() override { reset_tool_providers(); }
};

TEST(ToolGroups, NameToGroup) {
    // An empty string means no group. Computer tools go by the prefix "computer_", which is enough
    // alone, while "computer" and "computerx" miss it. Browser names are matched one by one:
    // "browser_" and "browser_task_start" have no group. Case and stray blanks count.
    const std::pair<const char*, const char*> cases[] = {
        {"read_file", "files"},
        {"delete_path", "files"},
        {"shell_kill", "shell"},
        {"web_search", "web"},
        {"browser_click", "browser"},
        {"browser_navigate", "browser"},
        {"browser_read", "browser"},
        {"image_generate", "image"},
        {"text_to_speech", "speech"},
        {"computer_", "computer"},
        {"computer_click", "computer"},
        {"browser_recipe_delete", ""},
        {"browser_task_start", ""},
        {"browser_", ""},
        {"computer", ""},
        {"computerx", ""},
        {"Read_file", ""},
        {" read_file", ""},
        {"read_file ", ""},
        {"memory", ""},
        {"mail_search", ""},
        {"delegate_task", ""},
        {"mcp__fs__read", ""},
        {"quorvane__docs", ""},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(tool_group(name).value_or(""), want) << name;
}

TEST(ToolGroups, Enabled) {
    // The computer group is off until it is enabled, and the others, even an unknown one, are on
    // until disabled. Where a group stands in both lists, disabled wins.
    struct Case {
        std::vector<std::string> disabled, enabled;
        const char* group;
        bool want;
    } cases[] = {
        {{}, {}, "computer", false},
        {{}, {"computer"}, "computer", true},
        {{"computer"}, {"computer"}, "computer", false},
        {{}, {}, "files", true},
        {{}, {"files"}, "files", true},
        {{"files"}, {}, "files", false},
        {{"shell"}, {}, "files", true},
        {{}, {}, "made-up", true},
        {{"made-up"}, {}, "made-up", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_group_enabled(tools_with(c.disabled, c.enabled), c.group), c.want)
            << c.group;
}

TEST(CoreDefinitions, OrderSchemasAndTexts) {
    const auto defs = core_tool_definitions();
    ASSERT_EQ(defs.size(), 22u);
    // A second call has to give an equal list, in content and in order.
    EXPECT_EQ(defs, core_tool_definitions());
    const std::vector<std::string> want = {
        "read_file",      "write_file",    "edit_file",    "multi_edit",         "list_dir",
        "glob",           "grep",          "move_path",    "delete_path",        "shell",
        "shell_output",   "shell_kill",    "web_search",   "web_fetch",          "browser_open",
        "browser_read",   "browser_click", "browser_type", "browser_screenshot", "browser_close",
        "image_generate", "text_to_speech"};
    EXPECT_EQ(names(defs), want);
    std::map<std::string, json> by;
    for (const auto& d : defs) by[(*d)["name"]] = *d;
    // These tools can be called with no arguments, so their schemas must leave out "required"
    // altogether.
    for (const char* n : {"list_dir", "shell_output", "browser_read", "browser_click",
                          "browser_screenshot", "browser_close"})
        EXPECT_FALSE(by[n]["input_schema"].contains("required")) << n;
    EXPECT_EQ(by["browser_close"]["input_schema"]["properties"], json::object());
    EXPECT_EQ(by["multi_edit"]["input_schema"]["properties"]["edits"]["items"]["required"],
              json({"old_string", "new_string"}));
    EXPECT_EQ(by["move_path"]["input_schema"]["required"], json({"from", "to"}));
    const std::string shell = by["shell"]["description"];
    EXPECT_TRUE(shell.starts_with("Run one bash command in the working folder")) << shell;
    // The description names the shell it runs. It has 280 characters with "PowerShell", so 280 -
    // 10 + 4 = 274 are expected with "bash".
    EXPECT_EQ(shell.size(), 280u - std::string("PowerShell").size() + std::string("bash").size());
    EXPECT_EQ(by["image_generate"]["input_schema"]["properties"]["aspect_ratio"]["enum"],
              json({"1:1", "16:9", "9:16", "3:2", "2:3", "4:3", "3:4"}));
    // Clicking and typing find their element through the same three parameters, and the schemas
    // must not drift apart.
    for (const char* k : {"ref", "selector", "text_match"})
        EXPECT_EQ(by["browser_click"]["input_schema"]["properties"][k],
                  by["browser_type"]["input_schema"]["properties"][k])
            << k;
    EXPECT_EQ(by["browser_type"]["input_schema"]["required"], json({"text"}));
    // Serialised keys come in byte order.
    EXPECT_TRUE(json(by["list_dir"]).dump().starts_with(R"({"description":)"));
}

TEST(AgentDefinitions, EightWithoutMail) {
    const auto defs = agent_tool_definitions();
    EXPECT_EQ(names(defs),
              (std::vector<std::string>{"memory", "skill_view", "skill_save", "session_search",
                                        "schedule_create", "schedule_list", "schedule_delete",
                                        "send_message"}));
    const json& memory = *defs[0];
    // Compared as parsed JSON, so the order of the keys in this literal is free, but the order
    // inside the enum arrays is not.
    EXPECT_EQ(memory["input_schema"],
              json::parse(R"({"type":"object","required":["action"],"properties":{
                  "action":{"type":"string","enum":["add","replace","remove","list"]},
                  "target":{"type":"string","enum":["memory","user"]},
                  "id":{"type":"integer"},"content":{"type":"string"}}})"));
    // The positions follow the name list above: 5 is schedule_list, which needs no arguments, and
    // 4 is schedule_create.
    EXPECT_FALSE((*defs[5])["input_schema"].contains("required"));
    EXPECT_NE((*defs[4])["description"].get<std::string>().find("is \"self\", email"),
              std::string::npos);
}

TEST_F(ToolList, DefaultWindowRun) {
    const auto list = build_tool_list(core::ToolsConfig{}, false);
    // 22 core tools and 8 agent tools; the computer group adds nothing because it is off by
    // default.
    ASSERT_EQ(list.size(), 30u);
    // Positions 21 and 22 are the seam between the two parts, the last core tool and the first
    // agent tool.
    EXPECT_EQ(names(list)[21], "text_to_speech");
    EXPECT_EQ(names(list)[22], "memory");
    // Tool bodies are registered by name, so two definitions with one name could not be told apart
    // when called.
    std::set<std::string> unique;
    for (const auto& n : names(list)) EXPECT_TRUE(unique.insert(n).second) << n;
}

TEST_F(ToolList, GroupsOriginAndProviders) {
    // "computer" is in both lists on purpose, since disabled has to win. With the groups off, the
    // agent tools are what remains.
    const auto all_off = tools_with(
        {"files", "shell", "web", "browser", "image", "speech", "computer"}, {"computer"});
    EXPECT_EQ(names(build_tool_list(all_off, false)), names(agent_tool_definitions()));

    // Nine file tools drop out, 30 - 9 = 21, and shell, the tenth core tool, moves to the front.
    const auto no_files = build_tool_list(tools_with({"files"}, {}), false);
    EXPECT_EQ(names(no_files).front(), "shell");
    EXPECT_EQ(no_files.size(), 21u);

    const auto no_web_shell = names(build_tool_list(tools_with({"shell", "web"}, {}), false));
    for (const char* n : {"shell", "shell_output", "shell_kill", "web_fetch", "web_search"})
        EXPECT_EQ(std::count(no_web_shell.begin(), no_web_shell.end(), n), 0) << n;

    // Counts how often the companion's presence is asked for, since it should be asked once for a
    // list and not at all when the browser group is off.
    int bridge_asked = 0;
    ToolProviders p;
    p.computer_definitions = [] {
        return std::vector<store::JsonValue>{named("computer_screenshot"), named("computer_key")};
    };
    p.bridge_in_use = [&] {
        ++bridge_asked;
        return true;
    };
    p.bridge_definitions = [] {
        return std::vector<store::JsonValue>{named("browser_navigate"), named("browser_read")};
    };
    set_tool_providers(p);

    // Without the 6 browser tools 16 core tools remain, and 8 agent tools make 24. The two
    // computer tools come last, and passing true as the second argument leaves them out again.
    const auto computer_on = tools_with({"browser"}, {"computer"});
    EXPECT_EQ(names(build_tool_list(computer_on, false)).back(), "computer_key");
    EXPECT_EQ(build_tool_list(computer_on, true).size(), 16u + 8u);  // no computer tools
    EXPECT_EQ(bridge_asked, 0);  // browser off: the companion is not asked

    // The companion's 2 tools take the place of the 6 built-in ones, after the 16 other core tools
    // and before the 8 agent tools. The computer provider is still installed, but its group is not
    // enabled here.
    const auto bridged = names(build_tool_list(core::ToolsConfig{}, false));
    EXPECT_EQ(bridge_asked, 1);
    ASSERT_EQ(bridged.size(), 16u + 2u + 8u);
    EXPECT_EQ(bridged[15], "text_to_speech");
    EXPECT_EQ(bridged[16], "browser_navigate");
    EXPECT_EQ(bridged[17], "browser_read");
    // The two browser families are never mixed in this list: browser_read above is the companion's
    // own definition, and the built-in browser_open is gone.
    EXPECT_EQ(std::count(bridged.begin(), bridged.end(), "browser_open"), 0);
}

}  // namespace
}  // namespace vantrel::tools
