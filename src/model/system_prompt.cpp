#include "model/system_prompt.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <span>

#include "core/settings.hpp"
#include "store/skills.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::model {
namespace {

constexpr std::array<std::string_view, 34> kTextDocumentExtensions = {
    "txt", "md",    "markdown", "csv", "tsv", "json", "yaml", "yml", "toml", "xml", "html", "htm",
    "log", "rst",   "ini",      "sql", "py",  "js",   "ts",   "tsx", "jsx",  "rs",  "go",   "java",
    "kt",  "swift", "c",        "h",   "cpp", "cs",   "rb",   "php", "sh",   "ps1"};

constexpr const char* kTruncatedMarker = "\n\u2026(truncated, read the file for the rest)";

constexpr std::string_view kWorkingRules[] = {
    "## Working rules",
    "- You run on the user's computer with real file and shell access. Read before you edit, "
    "and keep edits minimal.",
    "- Paths are relative to the working folder unless absolute.",
    "- Some tools need the user's approval; if one is denied, do not retry it, explain what you "
    "needed instead.",
    "- Use memory to keep durable facts (preferences, project conventions). Use session_search "
    "to recall earlier conversations.",
    "- After a complex task you are likely to repeat, save the procedure with skill_save.",
    "- web_search finds pages and web_fetch reads one; use the browser_* tools for pages that "
    "need JavaScript, clicks or forms.",
    "- For long-running commands (dev servers, watchers) use shell with background=true, then "
    "shell_output and shell_kill.",
    "- image_generate and text_to_speech save files that the chat shows; mention the saved path "
    "in your answer.",
};

constexpr std::string_view kCliTools[] = {
    "## Vantrel tools",
    "The `agent` MCP server gives you memory, skills, session search, schedules and messaging "
    "(Telegram/Discord). Use memory for durable facts about the user, and save repeatable "
    "procedures as skills. It also has web_search, browser_* tools that drive a real Chrome or "
    "Edge (open, read, click, type, screenshot), image_generate and text_to_speech (saved files "
    "are shown in the user's chat) and background processes (shell with background=true, "
    "shell_output, shell_kill). Prefer your own built-in tools for ordinary file edits and "
    "commands, but start anything that keeps running (dev servers, watchers, long builds) with "
    "the agent server's shell background=true instead of your own background shell: the user "
    "can only see and stop processes started that way.",
};

constexpr std::string_view kCloudServices[] = {
    "## Quorvane services",
    "The `quorvane` tools reach the user's Quorvane account (docs, storage, forms, slides, "
    "calendar, Velm image/video and more). Each call spends the user's Quorvane credits, so use "
    "them only when they help.",
};

std::string path_text(const std::filesystem::path& p) {
    return util::utf8_lossy(p.string());
}

bool is_text_document(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext = util::to_lower(name.substr(dot + 1));
    return std::find(kTextDocumentExtensions.begin(), kTextDocumentExtensions.end(), ext) !=
           kTextDocumentExtensions.end();
}

struct DocumentText {
    std::string text;  // the first `chars` characters at most
    bool whole = true;
};

// Reads no more than the characters wanted can take (4 bytes each) plus one more character,
// so a large file in the knowledge folder costs no more than a small one.
std::optional<DocumentText> read_document_prefix(const std::filesystem::path& file,
                                                 std::size_t chars) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::size_t want = chars * 4 + 4;
    std::string bytes(want, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(want));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const bool at_end = bytes.size() < want;
    std::string_view valid = bytes;
    if (!at_end) {
        // The read may have stopped inside a character: judge only what is complete.
        for (std::size_t drop = 1; drop < 4 && !util::utf8_valid(valid); ++drop) {
            valid = std::string_view(bytes).substr(0, bytes.size() - std::min(drop, bytes.size()));
        }
    }
    if (!util::utf8_valid(valid)) return std::nullopt;
    DocumentText out;
    std::string_view taken = util::utf8_cut_chars(valid, chars);
    out.whole = at_end && taken.size() == valid.size();
    out.text.assign(taken);
    return out;
}

void append_lines(std::string& out, std::span<const std::string_view> lines) {
    for (auto line : lines) {
        out += line;
        out += '\n';
    }
    out += '\n';
}

std::vector<store::Memory> with_target(const std::vector<store::Memory>& all,
                                       std::string_view target) {
    std::vector<store::Memory> out;
    for (const auto& m : all) {
        if (m.target == target) out.push_back(m);
    }
    return out;
}

}  // namespace

std::string build_base_system_prompt(const store::Agent& agent,
                                     const std::vector<store::Agent>& others,
                                     const core::AppConfig& settings,
                                     const std::filesystem::path& workspace) {
    std::string out(util::trim(settings.soul));
    out += "\n\n# Your role\nYou are the agent \"" + agent.name + "\".";
    if (!agent.description.empty()) out += " " + agent.description;
    if (!agent.instructions.empty()) {
        out += "\n\n## Instructions from the user\n" + agent.instructions;
    }
    if (!others.empty()) {
        out += "\n\n## Other agents in this conversation\n";
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (i) out += ", ";
            out += "\"" + others[i].name + "\"";
        }
        out +=
            " also take part. Their messages may appear in the conversation; answer only as "
            "yourself and do not repeat their work.";
    }

    const auto knowledge = store::agent_knowledge_dir(workspace, agent.id);
    const auto docs = store::list_agent_docs(knowledge);
    if (!docs.empty()) {
        out +=
            "\n\n## Reference documents\nThe user gave you these documents to know. They are "
            "in " +
            path_text(knowledge) + " (read them with your file tools when needed).\n";
        for (const auto& d : docs) {
            out += "- " + d.name + " (" + std::to_string(d.size) + " bytes)\n";
        }
        std::size_t budget = kDocumentBudgetChars;
        for (const auto& d : docs) {
            if (budget == 0) break;
            if (!is_text_document(d.name)) continue;
            const std::size_t take = std::min(kDocumentMaxChars, budget);
            auto doc = read_document_prefix(knowledge / d.name, take);
            if (!doc) continue;
            budget -= std::min(budget, util::utf8_count(doc->text));
            out += "\n<document name=\"" + d.name + "\">\n" + doc->text;
            if (!doc->whole) out += kTruncatedMarker;
            out += "\n</document>\n";
        }
    }

    out += "\n\n## Your document space\nSave documents you create for the user in " +
           path_text(store::agent_files_dir(workspace, agent.id)) +
           " unless they ask for another place.\n";
    return out;
}

std::string build_system_prompt_tail(const SystemPromptTailInput& input) {
    std::string out(util::trim(input.base));
    out += "\n\n";
    if (input.native) {
        append_lines(out, kWorkingRules);
    } else {
        append_lines(out, kCliTools);
    }
    if (input.cloud_services) append_lines(out, kCloudServices);
    out += store::render_memory_section("About the user", with_target(input.memories, "user"));
    out += store::render_memory_section("Memory", with_target(input.memories, "memory"));
    const auto skills = store::list_skills(input.skills_base);
    if (!skills.empty()) {
        out += "## Skills\nLoad a skill with skill_view before doing a task it covers.\n";
        const std::size_t n = std::min(skills.size(), kMaxPromptSkills);
        for (std::size_t i = 0; i < n; ++i) {
            out += "- " + skills[i].name + ": " + skills[i].description + "\n";
        }
        out += "\n";
    }
    out += "## Environment\n- OS: " + input.os + "\n";
    if (input.working_folder) {
        out += "- Working folder: " + *input.working_folder + "\n";
    } else {
        out += "- No working folder is open; ask before touching files.\n";
    }
    return out;
}

std::string os_name() {
    struct utsname u {};
    if (uname(&u) == 0 && u.sysname[0]) return u.sysname;
    return "Linux";
}

}  // namespace vantrel::model
