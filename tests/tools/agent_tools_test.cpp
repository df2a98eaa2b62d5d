#include "tools/agent_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/run_fixture.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "store/skills.hpp"
#include "tools/memory_tool.hpp"
#include "tools/providers.hpp"

namespace vantrel::tools {
namespace {

using nlohmann::json;

struct Want {
    std::string text;
    bool is_error;
};

class AgentTools : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(fx_.core->workspace); }
    Want call(const std::string& name, const json& args) {
        auto out = run_agent_tool(fx_.core, name, args);
        EXPECT_TRUE(out.images.empty());
        return {out.text, out.is_error};
    }
    Want memory(const char* args) { return call("memory", json::parse(args)); }

    test_support::RunFixture fx_;
};

std::string repeat(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

void EXPECT_ANSWER(const Want& got, const std::string& text, bool is_error,
                   const std::string& what = "") {
    EXPECT_EQ(got.text, text) << what;
    EXPECT_EQ(got.is_error, is_error) << what;
}

TEST_F(AgentTools, MemoryAddListReplaceRemove) {
    EXPECT_ANSWER(call("memory", json()), "Memory is empty.", false);
    EXPECT_ANSWER(memory(R"({"action":"add","target":"user","content":"  Likes green tea "})"),
                  "Remembered [1]", false);
    EXPECT_ANSWER(memory(R"({"action":" add ","target":"User","content":"Repo uses tabs"})"),
                  "Remembered [2]", false);
    auto listed = memory(R"({"action":" list "})");
    EXPECT_FALSE(listed.is_error);
    // Both targets, newest first, no trailing line break; "User" is not the user target.
    EXPECT_TRUE(listed.text == "[2] (memory) Repo uses tabs\n[1] (user) Likes green tea" ||
                listed.text == "[1] (user) Likes green tea\n[2] (memory) Repo uses tabs")
        << listed.text;
    EXPECT_ANSWER(memory(R"({"action":"LIST"})"), "Unknown memory action LIST", true);
    EXPECT_ANSWER(memory(R"({"action":"replace","id":"3","content":"x"})"), "id is required", true);
    EXPECT_ANSWER(memory(R"({"action":"replace","id":3,"content":"x"})"), "No memory [3]", true);
    EXPECT_ANSWER(memory(R"({"action":"replace","id":3.0,"content":"x"})"), "id is required", true);
    EXPECT_ANSWER(memory(R"({"action":"replace","id":18446744073709551615,"content":"x"})"),
                  "id is required", true);
    EXPECT_ANSWER(memory(R"({"action":"replace","content":"token ghp_abc"})"), kMemorySecretRefused,
                  true);
    EXPECT_ANSWER(
        memory(R"({"action":"replace","target":"memory","id":1,"content":"Likes oolong"})"),
        "Updated [1]", false);
    auto all = store::list_memories(*fx_.core);
    ASSERT_TRUE(all);
    for (const auto& m : *all) {
        if (m.id == 1) {
            EXPECT_EQ(m.target, "user");  // replace keeps the target
        }
    }
    EXPECT_ANSWER(memory(R"({"action":"remove","id":9})"), "No memory [9]", true);
    EXPECT_ANSWER(memory(R"({"action":"remove"})"), "id is required", true);
    EXPECT_ANSWER(memory(R"({"action":"remove","id":2})"), "Removed [2]", false);
}

TEST_F(AgentTools, MemoryContentChecks) {
    const std::string two_byte_600 = repeat("é", 600);
    EXPECT_ANSWER(call("memory", {{"action", "add"}, {"content", two_byte_600}}), "Remembered [1]",
                  false);
    EXPECT_ANSWER(call("memory", {{"action", "add"}, {"content", repeat("é", 601)}}),
                  "Keep each memory under 600 characters", true);
    EXPECT_ANSWER(call("memory", {{"action", "add"}, {"content", "  " + repeat("a", 600) + " "}}),
                  "Remembered [2]", false);
    EXPECT_ANSWER(memory(R"({"action":"add","content":"   "})"), "content is required", true);
    EXPECT_ANSWER(memory(R"({"action":"add","content":5})"), "content is required", true);
    // Every marker, written in capitals somewhere inside the text.
    for (const char* secret : {"key SK-ANT-abc123", "SK-PROJ-x", "token QUORV_abc", "PK_LIVE123",
                               "GHP_abc", "XOXB-1-2", "-----BEGIN PRIVATE KEY-----",
                               "my Password: hunter2", "API_KEY=abc", "the Bot Token is"}) {
        EXPECT_ANSWER(call("memory", {{"action", "add"}, {"content", secret}}),
                      kMemorySecretRefused, true, secret);
    }
    EXPECT_ANSWER(memory(R"({"action":"add","content":"password reset flow lives in auth/"})"),
                  "Remembered [3]", false);
    auto all = store::list_memories(*fx_.core);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
}

TEST_F(AgentTools, Skills) {
    EXPECT_ANSWER(call("skill_view", json::object()), "Invalid skill name", true);
    EXPECT_ANSWER(call("skill_view", {{"name", "nope"}}), "No skill named nope", true);
    EXPECT_ANSWER(call("skill_save", {{"description", "d"}, {"body", "b"}}), store::kBadSkillName,
                  true);
    EXPECT_ANSWER(call("skill_save", {{"name", "deploy"},
                                      {"description", "When deploying"},
                                      {"body",
                                       "export ANTHROPIC_API_KEY=sk-ant-api03-"
                                       "Xk29fLq8mZpW3vT7cRb1nY6dHs4gJe0uKo5aQiVw"}}),
                  kSkillSecretRefused, true);
    EXPECT_FALSE(std::filesystem::exists(store::skills_dir(fx_.core->workspace) / "deploy"));
    EXPECT_ANSWER(call("skill_save", {{"name", "backup"},
                                      {"description", "Back the notes up to the Quorvane storage"},
                                      {"body", "1. Put api_key=<your key> in .env\n2. Run sync"}}),
                  "Saved skill backup", false);
    EXPECT_ANSWER(call("skill_save", {{"name", " deploy "},
                                      {"description", " When deploying "},
                                      {"body", "\n\n1. Build\n2. Ship\n"}}),
                  "Saved skill deploy", false);
    auto viewed = call("skill_view", {{"name", "deploy"}});
    EXPECT_FALSE(viewed.is_error);
    EXPECT_EQ(viewed.text,
              "---\nname: deploy\ndescription: When deploying\n---\n\n1. Build\n2. Ship\n");
}

TEST(SkillSecretScreen, ValuesNotNames) {
    struct Case {
        const char* text;
        bool secret;
    } cases[] = {
        {"Paste your sk-ant- key into Settings", false},
        {"Set api_key=<your key> and API_KEY=YOUR_API_KEY_HERE", false},
        {"Use API_KEY=123 from the vault", false},
        {"Upload to the Quorvane storage with the bot token from the settings", false},
        {"pip install sk-learn-compatible-pipeline", false},
        {"password: see the team vault", false},
        {"author: someone_with_a_long_name_2", false},
        {"key sk-proj-4fKq9ZmT2xW8bYc1LpN7aR3sV6dJ0uHe", true},
        {"ghp_8Hk2mQz4Lx9Tb7Wc1Nv5Rp3Ys6Da0Fe2Gh4J", true},
        {"xoxb-123456789012-abcdefGHIJ", true},
        {"AKIAIOSFODNN7EXAMPLE", true},
        {"123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw0", true},
        {"token: 9f8e7d6c5b4a39281706f5e4d3c2b1a0", true},
        {"Authorization: Bearer Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA", true},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
    };
    for (const auto& c : cases) EXPECT_EQ(holds_secret_value(c.text), c.secret) << c.text;
}

TEST_F(AgentTools, SessionSearchAndRouting) {
    EXPECT_ANSWER(call("session_search", {{"query", "  "}}), "No matches.", false);
    EXPECT_ANSWER(call("session_search", {{"query", "oolong"}}), "No matches.", false);
    store::Session s;
    s.id = "s1";
    s.title = "Tea notes";
    s.engine = "anthropic";
    ASSERT_TRUE(store::insert_session(*fx_.core, s));
    ASSERT_TRUE(store::insert_message(*fx_.core, "s1", "user", "I like oolong tea", std::nullopt));
    ASSERT_TRUE(store::insert_message(*fx_.core, "s1", "assistant", "Oolong it is", std::nullopt));
    auto found = call("session_search", {{"query", "oolong"}});
    EXPECT_FALSE(found.is_error);
    EXPECT_EQ(std::count(found.text.begin(), found.text.end(), '\n'), 1) << found.text;
    EXPECT_TRUE(found.text.starts_with("[Tea notes] (s1) ")) << found.text;
    EXPECT_ANSWER(call("frobnicate", json::object()), "Unknown tool frobnicate", true);
    // Tools whose bodies live in layers above this one go to what those layers install
    // (stand-ins here that say which one they are).
    ToolProviders p;
    p.schedule_tool = [](const std::shared_ptr<core::Core>&, const std::string& name,
                         const store::JsonValue&) { return model::tool_ok("schedules: " + name); };
    p.mail_tool = [](const std::shared_ptr<core::Core>&, const rt::CancelToken&,
                     const std::string& name,
                     const store::JsonValue&) { return model::tool_ok("mail: " + name); };
    set_tool_providers(p);
    for (const char* name : {"schedule_create", "schedule_list", "schedule_delete"})
        EXPECT_ANSWER(call(name, json::object()), std::string("schedules: ") + name, false, name);
    for (const char* name : {"mail_search", "mail_read", "mail_draft", "calendar_events"})
        EXPECT_ANSWER(call(name, json::object()), std::string("mail: ") + name, false, name);
    reset_tool_providers();
    EXPECT_TRUE(is_agent_tool("calendar_events"));
    EXPECT_FALSE(is_agent_tool("delegate_task"));
}

TEST(TextArg, Reads) {
    const json args = {{"a", "  x "}, {"b", "   "}, {"c", 3}};
    EXPECT_EQ(text_arg(args, "a"), "x");
    EXPECT_EQ(text_arg(args, "b"), std::nullopt);
    EXPECT_EQ(text_arg(args, "c"), std::nullopt);
    EXPECT_EQ(text_arg(args, "z"), std::nullopt);
    EXPECT_EQ(text_arg(json::array({"a"}), "a"), std::nullopt);
    EXPECT_EQ(text_arg({{"u", "\u3000\u00a0ok\u2003"}}, "u"), "ok");  // Unicode white space
}

}  // namespace
}  // namespace vantrel::tools
