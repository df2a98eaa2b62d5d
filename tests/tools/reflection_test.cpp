// Task reflection end to end (the tools layer saves what it learned) and its pure parts.
#include "run/reflection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "peers/stub_model_server.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "store/skills.hpp"
#include "tools/port.hpp"

namespace vantrel::run {
namespace {

using nlohmann::json;
using peers::StubModelServer;

constexpr const char* kMessages = "POST /v1/messages";

store::Message msg(std::int64_t id, std::string role, std::string content) {
    store::Message m;
    m.id = id;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

TEST(Reflection, ToolUseCount) {
    struct Case {
        std::vector<store::Message> task;
        std::size_t want;
    } cases[] = {
        {{msg(1, "tool", "read a\nread b\r\nwrite c\n\n  \nshell d")}, 4},
        {{msg(1, "tool", "   ")}, 1},
        {{msg(1, "tool", "")}, 1},
        {{msg(1, "tool", "a\n\nb\n \nc"), msg(2, "assistant", "x\ny\nz"), msg(3, "tool", "d\ne")},
         5},
        {{msg(1, "Tool", "a\nb\nc\nd\ne")}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_tool_uses(c.task), c.want);
}

TEST(Reflection, Transcript) {
    const std::vector<store::Message> task = {
        msg(5, "assistant", "  "),       msg(6, "tool", " read_file: a.txt "),
        msg(7, "notice", "Learned ..."), msg(8, "assistant", " Done. "),
        msg(9, "user", " thanks "),      msg(10, "summary", "s"),
    };
    EXPECT_EQ(build_reflection_transcript("  Fix the build ", task),
              "[User]\nFix the build\n\n[Tools used]\nread_file: a.txt\n\n[Agent]\nDone.\n"
              "\n[User]\nthanks\n");
    // "[User]\n" + prompt + "\n" is 8 characters more than the prompt.
    const std::string exact = build_reflection_transcript(std::string(23992, 'x'), {});
    EXPECT_EQ(exact.size(), 24000u);
    EXPECT_FALSE(exact.starts_with("[Earlier"));
    // 24,001 characters (the two-byte letter counts once): the first one, "[", is cut.
    const std::string prompt = "é" + std::string(23992, 'y');
    const std::string cut = build_reflection_transcript(prompt, {});
    EXPECT_TRUE(cut == std::string(kReflectOmitted) + "User]\n" + prompt + "\n")
        << cut.substr(0, 60);
}

TEST(Reflection, UserText) {
    EXPECT_EQ(reflection_user_text({}, {}, "[User]\nhi\n"),
              "## Existing memory\n(empty)\n\n## Existing skills\n(none)\n\n## The task\n"
              "[User]\nhi\n");
    const std::vector<store::Memory> mems = {{2, "user", "Likes\ntea", 0},
                                             {1, "memory", "Tabs", 0}};
    const std::vector<store::Skill> skills = {{"deploy", "When deploying", 0}};
    EXPECT_EQ(reflection_user_text(mems, skills, "T\n"),
              "## Existing memory\n- (user) Likes tea\n- (memory) Tabs\n\n## Existing skills\n"
              "- deploy: When deploying\n\n## The task\nT\n");
}

TEST(Reflection, ReplyParsing) {
    const std::string m300(300, 'm');
    struct Case {
        std::string text;
        std::vector<ReflectionMemory> memories;
        std::optional<ReflectionSkill> skill;
    } cases[] = {
        {"Sure!\n```json\n{\"memories\":[{\"target\":\"user\",\"content\":\" Short. \"}],"
         "\"skill\":null}\n```\nDone.",
         {{"user", "Short."}},
         std::nullopt},
        {"} no object {", {}, std::nullopt},
        {"nothing here", {}, std::nullopt},
        {"{\"memories\":[]} and {\"skill\":null}", {}, std::nullopt},
        {"[1, 2]", {}, std::nullopt},
        {R"({"memories":[{"content":"  "},{"content":"a","target":"User"},{"content":"b"},
            {"content":")" +
             m300 + R"("},{"content":"e"}]})",
         {{"memory", "a"}, {"memory", "b"}, {"memory", m300}},
         std::nullopt},
        {R"({"memories":[{"content":")" + m300 + R"(x"},{"target":"user"},"c"],
            "skill":{"name":" stub-check ","description":" d ","body":" b "}})",
         {},
         ReflectionSkill{"stub-check", "d", "b"}},
        {R"({"memories":"x","skill":{"name":"n","description":" ","body":"b"}})", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Reflection r = parse_reflection_reply(c.text);
        EXPECT_EQ(r.memories, c.memories) << c.text;
        EXPECT_EQ(r.skill, c.skill) << c.text;
    }
}

TEST(Reflection, BackendChoice) {
    const std::optional<std::string> key = "sk-ant-k";
    auto kind = [](const std::optional<model::ModelBackend>& b) -> std::string {
        if (!b) return "none";
        if (std::holds_alternative<model::CloudBackend>(*b)) return "cloud";
        if (const auto* a = std::get_if<model::AnthropicBackend>(&*b)) {
            EXPECT_EQ(a->model, "claude-haiku-5-5");
            EXPECT_EQ(a->effort, "low");
            return "anthropic:" + a->api_key;
        }
        return "other";
    };
    struct Case {
        const char* engine;
        bool with_key, signed_in;
        const char* want;
    } cases[] = {
        {"anthropic", true, true, "anthropic:sk-ant-k"},
        {"openai", true, true, "cloud"},
        {"openai", true, false, "anthropic:sk-ant-k"},
        {"claude", false, false, "none"},
        {"claude", false, true, "cloud"},
        {"ollama", true, true, "none"},  // a local model: the task stays on this computer
        {"lmstudio", true, false, "none"},
        {"openrouter", true, false, "anthropic:sk-ant-k"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            kind(choose_reflection_backend(c.engine, c.with_key ? key : std::nullopt, c.signed_in)),
            c.want)
            << c.engine;
}

StubModelServer& shared_stub() {
    static StubModelServer* stub = new StubModelServer();  // never stopped, see engine tests
    return *stub;
}

class ReflectRun : public ::testing::Test {
  protected:
    void SetUp() override {
        tools::install_tools();
        secrets_ = core::use_memory_secret_store();
        ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-ant-test"));
        stub_.reset();
        core::set_service_endpoints({stub_.base_url()});
        std::filesystem::create_directories(fx_.core->workspace);
        store::Session s;
        s.id = "s1";
        s.title = "t";
        s.engine = "anthropic";
        ASSERT_TRUE(store::insert_session(*fx_.core, s));
    }
    void TearDown() override { core::set_service_endpoints({}); }

    // The user's prompt, then a turn with `tool_lines` tool uses; gives after_id.
    std::int64_t seed_turn(int tool_lines) {
        add("user", "Summarise the repo, briefly");
        const auto after = store::last_message_id(*fx_.core, "s1").value();
        std::string tools;
        for (int i = 0; i < tool_lines; ++i) tools += "read_file: f" + std::to_string(i) + "\n";
        add("assistant", "Reading files.");
        add("tool", tools);
        add("assistant", "Here is the summary.");
        return after;
    }
    void add(const char* role, const std::string& content) {
        ASSERT_TRUE(store::insert_message(*fx_.core, "s1", role, content, std::nullopt));
    }
    void answer(const std::string& text) {
        stub_.enqueue(kMessages, StubModelServer::anthropic_json(StubModelServer::anthropic_message(
                                     json::array({{{"type", "text"}, {"text", text}}}))));
    }

    test_support::RunFixture fx_;
    StubModelServer& stub_ = shared_stub();
    std::shared_ptr<core::MemorySecretBackend> secrets_;
};

TEST_F(ReflectRun, SavesMemoryAndSkillThenNotice) {
    const auto after = seed_turn(5);
    answer(
        "Here you go:\n{\"memories\":[{\"target\":\"user\",\"content\":\"Prefers short "
        "answers.\"},{\"content\":\"token sk-ant-123\"}],\"skill\":{\"name\":\"stub-check\","
        "\"description\":\"When checking stubs\",\"body\":\"1. Look\"}}");
    reflect_on_task(fx_.core, "s1", "anthropic", after);

    const auto reqs = stub_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const json body = reqs[0].json();
    EXPECT_EQ(reqs[0].header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(body["model"], "claude-haiku-5-5");
    EXPECT_EQ(body["output_config"]["effort"], "low");
    EXPECT_FALSE(body.value("stream", false));
    EXPECT_EQ(body["system"][0]["text"], kReflectionSystem);
    EXPECT_EQ(std::string(kReflectionSystem).size(), 1119u);
    EXPECT_TRUE(!body.contains("tools") || body["tools"].empty());
    const std::string user = body["messages"][0]["content"][0]["text"];
    EXPECT_TRUE(
        user.starts_with("## Existing memory\n(empty)\n\n## Existing skills\n(none)\n\n"
                         "## The task\n[User]\nSummarise the repo, briefly\n"))
        << user;

    auto mems = store::list_memories(*fx_.core).value();
    ASSERT_EQ(mems.size(), 1u);  // the secret was refused by the memory tool
    EXPECT_EQ(mems[0].content, "Prefers short answers.");
    EXPECT_EQ(mems[0].target, "user");
    const auto skills = store::list_skills(fx_.core->workspace);
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0].name, "stub-check");

    const auto rows = store::load_session_messages(*fx_.core, "s1").value();
    const auto& notice = rows.back();
    EXPECT_EQ(notice.role, "notice");
    EXPECT_EQ(notice.content,
              "Learned from this task: memory: Prefers short answers.; skill: stub-check");
    ASSERT_TRUE(notice.payload);
    EXPECT_EQ(**notice.payload, json({{"code", "MEMORY_SAVED"}}));
    bool refreshed = false;
    for (const auto& p : fx_.app->payloads())
        refreshed = refreshed || json::parse(p)["event"]["type"] == "refresh";
    EXPECT_TRUE(refreshed);
}

TEST_F(ReflectRun, ExistingSkillSkippedAndNothingSavedLeavesNoNotice) {
    ASSERT_TRUE(store::save_skill(fx_.core->workspace, "stub-check", "Old", "old body"));
    const auto after = seed_turn(6);
    answer(R"({"memories":[],"skill":{"name":"stub-check","description":"New","body":"new"}})");
    reflect_on_task(fx_.core, "s1", "anthropic", after);
    EXPECT_EQ(stub_.requests().size(), 1u);
    EXPECT_EQ(store::read_skill(fx_.core->workspace, "stub-check").value().find("new"),
              std::string::npos);
    EXPECT_EQ(store::load_session_messages(*fx_.core, "s1").value().back().role, "assistant");
}

TEST_F(ReflectRun, GateSendsNothing) {
    struct Case {
        const char* what;
        int tool_lines;
        const char* engine;
        bool auto_reflect;
        bool key;
        const char* openai_url = "";
    } cases[] = {
        {"four tool uses", 4, "anthropic", true, true},
        {"autoReflect off", 9, "anthropic", false, true},
        {"local provider", 9, "ollama", true, true},
        {"no key, signed out", 9, "anthropic", true, false},
        {"openai on loopback", 9, "openai", true, true, "http://127.0.0.1:9/v1"},
        {"openai on the local network", 9, "openai", true, true, "http://192.168.1.20:8080/v1"},
    };
    for (const auto& c : cases) {
        auto cfg = core::default_settings();
        cfg.auto_reflect = c.auto_reflect;
        cfg.openai.base_url = c.openai_url;
        ASSERT_TRUE(core::save_settings(*fx_.core, cfg));
        if (c.key)
            ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-ant-test"));
        else
            core::delete_secret("anthropic-api-key");
        const auto after = seed_turn(c.tool_lines);
        answer(R"({"memories":[{"content":"x"}],"skill":null})");
        reflect_on_task(fx_.core, "s1", c.engine, after);
        EXPECT_EQ(stub_.requests().size(), 0u) << c.what;
        stub_.reset();
    }
    EXPECT_TRUE(store::list_memories(*fx_.core).value().empty());
}

TEST(Reflection, LocalityByAddress) {
    struct Case {
        const char* engine;
        const char* openai_url;
        bool local;
    } cases[] = {
        {"openai", "http://127.0.0.1:1234/v1", true},
        {"openai", "http://[::1]:8080/v1", true},
        {"openai", "http://10.0.0.5/v1", true},
        {"openai", "http://LocalHost:11434/v1", true},
        {"openai", "http://gpu-box.local:8000/v1", true},
        {"openai", "https://93.184.215.14/v1", false},
        {"openai", "", false},
        {"ollama", "", true},
        {"anthropic", "http://127.0.0.1/v1", false},
    };
    for (const auto& c : cases) {
        auto cfg = core::default_settings();
        cfg.openai.base_url = c.openai_url;
        EXPECT_EQ(engine_runs_locally(c.engine, cfg), c.local) << c.engine << " " << c.openai_url;
    }
}

}  // namespace
}  // namespace vantrel::run
