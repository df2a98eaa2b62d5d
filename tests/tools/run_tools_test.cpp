// The registry through whole window runs: the run entry, the native loop on the
// OpenAI-compatible route of the stub model server, and this layer's tool port.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/approvals.hpp"
#include "core/endpoints.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "peers/stub_model_server.hpp"
#include "run/reflection.hpp"
#include "run/run_message.hpp"
#include "store/agents.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "store/skills.hpp"
#include "tools/approval.hpp"
#include "tools/port.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools {
namespace {

using nlohmann::json;
using peers::StubModelServer;
namespace fs = std::filesystem;

constexpr const char* kChat = "POST /v1/chat/completions";
constexpr const char* kMessages = "POST /v1/messages";

StubModelServer& shared_stub() {
    static StubModelServer* stub = new StubModelServer();  // never stopped, see engine tests
    return *stub;
}

json call(const std::string& id, const std::string& name, const json& args) {
    return {{"id", id}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
}

// A reply that asks for these tool calls, streamed as chat-completion chunks.
peers::StubReply asks(json calls) {
    return StubModelServer::openai_sse(StubModelServer::openai_chunks(
        StubModelServer::openai_completion("", std::move(calls), "tool_calls")));
}
peers::StubReply says(const std::string& text) {
    return StubModelServer::openai_sse(
        StubModelServer::openai_chunks(StubModelServer::openai_completion(text)));
}

// Waits for what the window would show; the deadline only bounds a broken run.
template <typename F>
bool eventually(F&& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ready();
}

class RunTools : public ::testing::Test {
  protected:
    void SetUp() override {
        install_tools();
        secrets_ = core::use_memory_secret_store();
        stub_.reset();
        core::set_service_endpoints({stub_.base_url()});
        wd_ = fx_.dir / "proj";
        fs::create_directories(wd_);
        fs::create_directories(fx_.core->workspace);
        settings_ = core::default_settings();
        settings_.openai.base_url = stub_.base_url() + "/v1";
        settings_.openai.model = "gpt-stub";
        settings_.auto_reflect = false;
        save();
        store::Agent a;
        a.id = "a1";
        a.name = "Ada";
        a.color = "#000";
        a.priority = {"openai"};
        ASSERT_TRUE(store::insert_agent(*fx_.core, a));
        store::Session s;
        s.id = "s1";
        s.title = "t";
        s.engine = "openai";
        s.workdir = wd_.string();
        s.created_at = s.updated_at = 1;
        ASSERT_TRUE(store::insert_session(*fx_.core, s));
    }
    void TearDown() override { core::set_service_endpoints({}); }

    void save() { ASSERT_TRUE(core::save_settings(*fx_.core, settings_)); }
    void set_mode(const std::string& mode) {
        auto s = store::load_session(*fx_.core, "s1").value().value();
        s.permission_mode = mode;
        ASSERT_TRUE(store::update_session(*fx_.core, s));
    }
    Result<std::string> run(const std::string& prompt) {
        run::RunMessageRequest r;
        r.session_id = "s1";
        r.prompt = prompt;
        return run::run_agent_message(fx_.core, std::move(r));
    }
    std::vector<json> events() {
        std::vector<json> out;
        for (auto& [name, payload] : fx_.app->events())
            if (name == "agent-event") out.push_back(json::parse(payload)["event"]);
        return out;
    }
    // Events of a type, from the from-th event on.
    std::vector<json> events_of(const std::string& type, std::size_t from = 0) {
        std::vector<json> out;
        auto all = events();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i]["type"] == type) out.push_back(all[i]);
        return out;
    }
    // The outputs of the turn's toolEnd events, in order.
    std::vector<std::string> tool_outputs() {
        std::vector<std::string> out;
        for (auto& e : events_of("toolEnd")) out.push_back(e["output"]);
        return out;
    }
    std::vector<json> chat_requests() {
        std::vector<json> out;
        for (auto& r : stub_.requests())
            if (r.method == "POST" && r.path == "/v1/chat/completions") out.push_back(r.json());
        return out;
    }

    test_support::RunFixture fx_;
    StubModelServer& stub_ = shared_stub();
    std::shared_ptr<core::MemorySecretBackend> secrets_;
    core::AppConfig settings_;
    fs::path wd_;
};

TEST_F(RunTools, ToolListOfAWindowRun) {
    stub_.enqueue(kChat, says("Hello."));
    ASSERT_TRUE(run("hi"));
    auto reqs = chat_requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::vector<std::string> names;
    std::map<std::string, json> by;
    for (auto& t : reqs[0]["tools"]) {
        names.push_back(t["function"]["name"]);
        by[names.back()] = t["function"];
    }
    const std::vector<std::string> want = {"read_file",
                                           "write_file",
                                           "edit_file",
                                           "multi_edit",
                                           "list_dir",
                                           "glob",
                                           "grep",
                                           "move_path",
                                           "delete_path",
                                           "shell",
                                           "shell_output",
                                           "shell_kill",
                                           "web_search",
                                           "web_fetch",
                                           "browser_open",
                                           "browser_read",
                                           "browser_click",
                                           "browser_type",
                                           "browser_screenshot",
                                           "browser_close",
                                           "image_generate",
                                           "text_to_speech",
                                           "memory",
                                           "skill_view",
                                           "skill_save",
                                           "session_search",
                                           "schedule_create",
                                           "schedule_list",
                                           "schedule_delete",
                                           "send_message",
                                           "delegate_task"};
    EXPECT_EQ(names, want);
    EXPECT_TRUE(by["shell"]["description"].get<std::string>().starts_with(
        "Run one bash command in the working folder and return stdout/stderr."));
    EXPECT_FALSE(by["list_dir"]["parameters"].contains("required"));
    EXPECT_EQ(by["memory"]["parameters"]["properties"]["action"]["enum"],
              json({"add", "replace", "remove", "list"}));
    EXPECT_EQ(by["memory"]["parameters"]["required"], json({"action"}));
}

TEST_F(RunTools, SwitchedOffGroups) {
    settings_.tools.disabled = {"shell", "web"};
    save();
    stub_.enqueue(kChat, asks(json::array({call("c1", "shell", {{"command", "echo hi"}}),
                                           call("c2", "web_fetch", {{"url", "https://x.org"}}),
                                           call("c3", "computer_screenshot", json::object())})));
    stub_.enqueue(kChat, says("Done."));
    ASSERT_TRUE(run("try"));
    auto reqs = chat_requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (auto& t : reqs[0]["tools"]) {
        const std::string n = t["function"]["name"];
        EXPECT_TRUE(n != "shell" && n != "shell_output" && n != "shell_kill" && n != "web_fetch" &&
                    n != "web_search")
            << n;
    }
    EXPECT_EQ(tool_outputs(),
              (std::vector<std::string>{"The shell tools are turned off in Settings → Tools.",
                                        "The web tools are turned off in Settings → Tools.",
                                        "The computer tools are turned off in Settings → Tools."}));
    EXPECT_TRUE(events_of("approval").empty());
}

TEST_F(RunTools, MemoryThroughARun) {
    stub_.enqueue(
        kChat, asks(json::array(
                   {call("c1", "memory",
                         {{"action", "add"}, {"target", "user"}, {"content", "Likes green tea"}}),
                    call("c2", "memory", {{"action", "add"}, {"content", "key sk-ant-abc123"}}),
                    call("c3", "memory", {{"action", "list"}})})));
    stub_.enqueue(kChat, says("Noted."));
    ASSERT_TRUE(run("remember my tea"));
    EXPECT_EQ(tool_outputs(),
              (std::vector<std::string>{
                  "Remembered [1]",
                  "That looks like a secret. Memory must not hold passwords, keys or tokens.",
                  "[1] (user) Likes green tea"}));
    stub_.enqueue(kChat, says("Green tea, then."));
    ASSERT_TRUE(run("what do I drink?"));
    auto reqs = chat_requests();
    ASSERT_EQ(reqs.size(), 3u);
    const std::string system = reqs[2]["messages"][0]["content"];
    EXPECT_NE(system.find("Likes green tea"), std::string::npos) << system;
}

TEST_F(RunTools, ShellApprovalThroughARun) {
    stub_.enqueue(kChat, asks(json::array({call("c1", "shell", {{"command", "echo hi"}})})));
    stub_.enqueue(kChat, says("I could not run it."));
    std::thread user([&] {
        ASSERT_TRUE(eventually([&] { return !events_of("approval").empty(); }));
        const json a = events_of("approval").front();
        EXPECT_TRUE(core::answer_approval(*fx_.core, a["approvalId"].get<std::string>(), false));
    });
    ASSERT_TRUE(run("say hi"));
    user.join();
    std::vector<std::string> kinds;
    for (auto& e : events()) {
        const std::string t = e["type"];
        if (t == "toolStart" || t == "approval" || t == "approvalResolved" || t == "toolEnd")
            kinds.push_back(t);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"toolStart", "approval", "approvalResolved", "toolEnd"}));
    const json a = events_of("approval").front();
    EXPECT_EQ(a["tool"], "shell");
    EXPECT_EQ(a["summary"], "Run: echo hi");
    EXPECT_EQ(events_of("approvalResolved").front()["approved"], false);
    EXPECT_EQ(tool_outputs(), std::vector<std::string>{kDeniedText});
    EXPECT_FALSE(core::answer_approval(*fx_.core, a["approvalId"].get<std::string>(), true));
}

TEST_F(RunTools, PathsThroughARun) {
    fs::create_directories(fx_.dir / "elsewhere");
    std::ofstream(wd_ / "inside.txt") << "in";
    std::ofstream(fx_.dir / "elsewhere" / "secret.txt") << "s";
    fs::create_directory_symlink(fx_.dir / "elsewhere", wd_ / "link");
    const fs::path pasted = fx_.core->workspace / "attachments" / "ab12" / "pasted.txt";
    fs::create_directories(pasted.parent_path());
    std::ofstream(pasted) << "pasted";
    const std::string from = (fx_.dir / "elsewhere" / "secret.txt").string();

    struct Case {
        const char* mode;
        json calls;
        std::vector<std::string> asks;
    } cases[] = {
        {"acceptEdits",
         json::array({call("c1", "read_file", {{"path", "inside.txt"}}),
                      call("c2", "read_file", {{"path", pasted.string()}}),
                      call("c3", "read_file", {{"path", "link/secret.txt"}}),
                      call("c4", "move_path", {{"from", from}, {"to", "moved.txt"}})}),
         {"Read outside the working folder: link/secret.txt",
          "Write outside the working folder: " + from + " → moved.txt"}},
        {"auto",
         json::array({call("c1", "shell", {{"command", "true"}}),
                      call("c2", "delete_path", {{"path", "inside.txt"}}),
                      call("c3", "read_file", {{"path", from}})}),
         {"Read outside the working folder: " + from}},
    };
    for (const auto& c : cases) {
        const std::size_t from = events().size();
        stub_.reset();
        set_mode(c.mode);
        stub_.enqueue(kChat, asks(c.calls));
        stub_.enqueue(kChat, says("ok"));
        std::atomic<bool> done{false};
        std::thread user([&] {
            std::size_t answered = 0;
            while (!done) {
                auto asked = events_of("approval", from);
                for (; answered < asked.size(); ++answered)
                    core::answer_approval(*fx_.core,
                                          asked[answered]["approvalId"].get<std::string>(), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        ASSERT_TRUE(run("go"));
        done = true;
        user.join();
        std::vector<std::string> asked;
        for (auto& e : events_of("approval", from)) asked.push_back(e["summary"]);
        EXPECT_EQ(asked, c.asks) << c.mode;
    }
}

TEST_F(RunTools, AgentToolsThroughARun) {
    ASSERT_TRUE(store::save_skill(fx_.core->workspace, "stub-check", "When checking", "1. Look"));
    stub_.enqueue(kChat, asks(json::array({call("c1", "skill_view", {{"name", "stub-check"}}),
                                           call("c2", "session_search", {{"query", "  "}})})));
    stub_.enqueue(kChat, says("ok"));
    ASSERT_TRUE(run("look"));
    // Both are read-only, so they run side by side and may end in either order.
    std::map<std::string, std::string> by_id;
    for (auto& e : events_of("toolEnd")) by_id[e["id"]] = e["output"];
    EXPECT_EQ(by_id["c1"], "---\nname: stub-check\ndescription: When checking\n---\n\n1. Look\n");
    EXPECT_EQ(by_id["c2"], "No matches.");
}

// Five tool calls on a model of this computer (the OpenAI-compatible engine at a loopback
// address) send nothing out for reflection; the same task on Anthropic is reflected.
TEST_F(RunTools, ReflectionAfterFiveToolCalls) {
    settings_.auto_reflect = true;
    save();
    ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-ant-test"));
    json calls = json::array();
    json uses = json::array();
    for (int i = 0; i < 5; ++i) {
        calls.push_back(call("c" + std::to_string(i), "memory", {{"action", "list"}}));
        uses.push_back({{"type", "tool_use"},
                        {"id", "t" + std::to_string(i)},
                        {"name", "memory"},
                        {"input", {{"action", "list"}}}});
    }
    stub_.enqueue(kChat, asks(calls));
    stub_.enqueue(kChat, says("Done."));
    ASSERT_TRUE(run("check the stubs"));

    auto s = store::load_session(*fx_.core, "s1").value().value();
    s.engine = "anthropic";
    ASSERT_TRUE(store::update_session(*fx_.core, s));
    auto ada = store::load_agent(*fx_.core, "a1").value().value();
    ada.priority = {"anthropic"};
    ASSERT_TRUE(store::insert_agent(*fx_.core, ada));
    auto anthropic = [](json content, const char* stop) {
        return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(
            StubModelServer::anthropic_message(std::move(content), stop)));
    };
    stub_.enqueue(kMessages, anthropic(uses, "tool_use"));
    stub_.enqueue(kMessages,
                  anthropic(json::array({{{"type", "text"}, {"text", "Done."}}}), "end_turn"));
    stub_.enqueue(
        kMessages,
        StubModelServer::anthropic_json(StubModelServer::anthropic_message(json::array(
            {{{"type", "text"},
              {"text", R"({"memories":[{"target":"user","content":"Prefers short answers."}],)"
                       R"("skill":{"name":"stub-check","description":"When checking stubs",)"
                       R"("body":"1. Look"}})"}}}))));
    auto second = run("check the stubs again");
    ASSERT_TRUE(second) << second.error().message;
    const std::string want =
        "Learned from this task: memory: Prefers short answers.; skill: stub-check";
    ASSERT_TRUE(eventually([&] {
        auto rows = store::load_session_messages(*fx_.core, "s1");
        return rows && !rows->empty() && rows->back().content == want;
    }));
    ASSERT_TRUE(eventually([&] { return !events_of("refresh").empty(); }));
    std::vector<peers::StubRequest> reflect;
    for (auto& r : stub_.requests())
        if (r.path == "/v1/messages" && !r.json().value("stream", false)) reflect.push_back(r);
    ASSERT_EQ(reflect.size(), 1u);
    const json body = reflect[0].json();
    EXPECT_EQ(body["model"], "claude-haiku-5-5");
    EXPECT_EQ(body["output_config"]["effort"], "low");
    EXPECT_FALSE(body.value("stream", false));
    EXPECT_EQ(body["system"][0]["text"], run::kReflectionSystem);
    const std::string user = body["messages"][0]["content"][0]["text"];
    for (const char* part : {"## Existing memory", "(none)", "## The task"})
        EXPECT_NE(user.find(part), std::string::npos) << part;
    auto mems = store::list_memories(*fx_.core).value();
    ASSERT_EQ(mems.size(), 1u);
    EXPECT_EQ(mems[0].content, "Prefers short answers.");
    EXPECT_EQ(store::list_skills(fx_.core->workspace).size(), 1u);
}

}  // namespace
}  // namespace vantrel::tools
