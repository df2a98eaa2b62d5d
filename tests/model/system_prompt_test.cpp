// The system prompt: the base half's sections and document budgets, the tail's engine half.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/settings.hpp"
#include "model/system_prompt.hpp"
#include "store/skills.hpp"
#include "util/random.hpp"

namespace vantrel::model {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "\n\u2026(truncated, read the file for the rest)";

struct Workspace {
    fs::path dir = fs::temp_directory_path() / ("vantrel-prompt-" + util::uuid_v4());
    Workspace() { fs::create_directories(dir); }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path knowledge(const store::Agent& a) const {
        auto k = store::agent_knowledge_dir(dir, a.id);
        fs::create_directories(k);
        return k;
    }
};

void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

store::Agent agent(std::string name = "Scout") {
    store::Agent a;
    a.id = "a1";
    a.name = std::move(name);
    return a;
}

std::size_t count(const std::string& hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1))
        ++n;
    return n;
}

// The inlined text of one document ("" when it was not inlined).
std::string inlined(const std::string& prompt, const std::string& name) {
    const std::string open = "\n<document name=\"" + name + "\">\n";
    auto start = prompt.find(open);
    if (start == std::string::npos) return "";
    start += open.size();
    return prompt.substr(start, prompt.find("\n</document>\n", start) - start);
}

TEST(BaseSystemPrompt, SectionsInOrder) {
    Workspace ws;
    core::AppConfig settings;
    settings.soul = "  Be kind.  ";
    auto a = agent();
    a.description = " ";
    a.instructions = "Answer briefly.";
    std::vector<store::Agent> others = {agent("Ann"), agent("Bob")};
    const std::string files = store::agent_files_dir(ws.dir, a.id).string();
    EXPECT_EQ(build_base_system_prompt(a, others, settings, ws.dir),
              "Be kind.\n\n# Your role\nYou are the agent \"Scout\".  "
              "\n\n## Instructions from the user\nAnswer briefly."
              "\n\n## Other agents in this conversation\n\"Ann\", \"Bob\" also take part. Their "
              "messages may appear in the conversation; answer only as yourself and do not "
              "repeat their work."
              "\n\n## Your document space\nSave documents you create for the user in " +
                  files + " unless they ask for another place.\n");
}

TEST(BaseSystemPrompt, DocumentBudgets) {
    struct Doc {
        std::string name;
        std::size_t chars;
        std::size_t inlined;  // characters expected inline; 0 = not inlined
        bool marker;
    };
    struct Case {
        const char* what;
        std::vector<Doc> docs;
    } cases[] = {
        {"one file's cap, the budget, extensions",
         {{"a.md", 20'000, 12'000, true},
          {"b.txt", 15'000, 12'000, true},
          {"c.pdf", 100, 0, false}}},
        {"the budget runs out",
         {{"a.txt", 12'000, 12'000, false},
          {"b.txt", 12'000, 12'000, false},
          {"c.txt", 8'000, 6'000, true},
          {"d.txt", 10, 0, false}}},
        {"extension rules",
         {{"Notes.MD", 5, 5, false}, {"Makefile", 5, 0, false}, {"x.tar.gz", 5, 0, false}}},
    };
    for (const auto& c : cases) {
        Workspace ws;
        auto a = agent();
        const auto dir = ws.knowledge(a);
        for (const auto& d : c.docs) {
            std::string text;
            for (std::size_t i = 0; i < d.chars; ++i) text += (i % 2 ? "\u00e9" : "x");
            write(dir / d.name, text);
        }
        const std::string prompt = build_base_system_prompt(a, {}, core::AppConfig{}, ws.dir);
        EXPECT_NE(prompt.find("\n\n## Reference documents\nThe user gave you these documents to "
                              "know. They are in " +
                              dir.string() + " (read them with your file tools when needed).\n"),
                  std::string::npos)
            << c.what;
        for (const auto& d : c.docs) {
            const std::size_t bytes = d.chars / 2 * 3 + d.chars % 2;
            EXPECT_NE(prompt.find("- " + d.name + " (" + std::to_string(bytes) + " bytes)\n"),
                      std::string::npos)
                << c.what << ": " << d.name;
            std::string body = inlined(prompt, d.name);
            const bool cut = body.ends_with(kMarker);
            if (cut) body.resize(body.size() - std::string_view(kMarker).size());
            std::size_t chars = 0;
            for (unsigned char ch : body) chars += (ch & 0xC0) != 0x80;
            EXPECT_EQ(chars, d.inlined) << c.what << ": " << d.name;
            EXPECT_EQ(cut, d.marker) << c.what << ": " << d.name;
        }
    }
}

TEST(BaseSystemPrompt, UnreadableDocumentIsListedOnly) {
    Workspace ws;
    auto a = agent();
    write(ws.knowledge(a) / "bad.txt", "ok \xff\xfe no");
    const std::string prompt = build_base_system_prompt(a, {}, core::AppConfig{}, ws.dir);
    EXPECT_NE(prompt.find("- bad.txt (8 bytes)\n"), std::string::npos);
    EXPECT_EQ(prompt.find("<document"), std::string::npos);
}

TEST(SystemPromptTail, NativeShape) {
    SystemPromptTailInput in;
    in.base = "BASE  \n";
    in.os = "Linux";
    std::string rules =
        "## Working rules\n"
        "- You run on the user's computer with real file and shell access. Read before you edit, "
        "and keep edits minimal.\n"
        "- Paths are relative to the working folder unless absolute.\n"
        "- Some tools need the user's approval; if one is denied, do not retry it, explain what "
        "you needed instead.\n"
        "- Use memory to keep durable facts (preferences, project conventions). Use "
        "session_search to recall earlier conversations.\n"
        "- After a complex task you are likely to repeat, save the procedure with skill_save.\n"
        "- web_search finds pages and web_fetch reads one; use the browser_* tools for pages "
        "that need JavaScript, clicks or forms.\n"
        "- For long-running commands (dev servers, watchers) use shell with background=true, "
        "then shell_output and shell_kill.\n"
        "- image_generate and text_to_speech save files that the chat shows; mention the saved "
        "path in your answer.\n\n";
    EXPECT_EQ(build_system_prompt_tail(in),
              "BASE\n\n" + rules +
                  "## Environment\n- OS: Linux\n- No working folder is open; ask before touching "
                  "files.\n");

    in.working_folder = "/home/u/proj";
    in.cloud_services = true;
    in.memories = {{1, "user", "likes tea", 0},
                   {2, "memory", "repo uses make", 0},
                   {3, "other", "left out", 0}};
    const std::string full = build_system_prompt_tail(in);
    EXPECT_NE(full.find(rules + "## Quorvane services\nThe `quorvane` tools"), std::string::npos);
    EXPECT_NE(full.find("likes tea"), std::string::npos);
    EXPECT_NE(full.find("repo uses make"), std::string::npos);
    EXPECT_EQ(full.find("left out"), std::string::npos);
    EXPECT_LT(full.find("About the user"), full.find("repo uses make"));
    EXPECT_TRUE(full.ends_with("## Environment\n- OS: Linux\n- Working folder: /home/u/proj\n"));

    in.native = false;
    const std::string cli = build_system_prompt_tail(in);
    EXPECT_NE(cli.find("BASE\n\n## Vantrel tools\nThe `agent` MCP server gives you memory"),
              std::string::npos);
    EXPECT_EQ(cli.find("## Working rules"), std::string::npos);
}

TEST(SystemPromptTail, AtMostAHundredSkills) {
    Workspace ws;
    for (int i = 0; i < 120; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "skill-%03d", i);
        ASSERT_TRUE(store::save_skill(ws.dir, name, "does " + std::string(name), "body"));
    }
    SystemPromptTailInput in;
    in.skills_base = ws.dir;
    in.os = "Linux";
    const std::string prompt = build_system_prompt_tail(in);
    EXPECT_NE(prompt.find("## Skills\nLoad a skill with skill_view before doing a task it "
                          "covers.\n- skill-000: does skill-000\n"),
              std::string::npos);
    EXPECT_EQ(count(prompt, "\n- skill-"), 100u);
    EXPECT_NE(prompt.find("- skill-099: does skill-099\n\n## Environment"), std::string::npos);
}

TEST(SystemPromptTail, OsNameIsUnames) {
    EXPECT_EQ(os_name(), "Linux");
}

}  // namespace
}  // namespace vantrel::model
