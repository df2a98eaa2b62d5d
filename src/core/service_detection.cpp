/*
 * Names the outside services a tool call touches by running a table of regular expressions over
 * its name and summary, and falls back to one broad category taken from the name alone.
 * service_patterns holds the sources, compiled_patterns compiles them once, and services_for_tool
 * walks the compiled list. A call can yield several services but at most one category, and the two
 * are never mixed. Table order decides the order of the services and which category wins.
 */
#include "core/service_detection.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace vantrel::core {
namespace {

struct Category {
    const char* name;
    std::initializer_list<std::string_view> words;
};

// The first row with a hit wins, so the order is part of the meaning: "browser_read" is browser,
// not files. Words must be lower case, because they are searched in the lower-cased name.
const std::array<Category, 10> kCategories = {{
    {"quorvane", {"quorvane"}},
    {"browser", {"browser"}},
    {"web", {"web_search", "websearch", "web_fetch", "webfetch", "fetch", "http"}},
    {"shell", {"bash", "shell", "command", "exec", "terminal"}},
    {"files", {"read", "write", "edit", "glob", "grep", "file", "notebook"}},
    {"memory", {"memory"}},
    {"skill", {"skill"}},
    {"schedule", {"schedule", "cron"}},
    {"message", {"message", "send"}},
    {"media", {"image", "media", "video", "audio"}},
}};

struct Compiled {
    const char* service;
    util::Regex regex;
};

// Built once on first use, then shared read-only by every thread.
const std::vector<Compiled>& compiled_patterns() {
    static const std::vector<Compiled> table = [] {
        std::vector<Compiled> out;
        util::RegexOptions opts;
        opts.case_insensitive = true;
        for (const auto& p : service_patterns()) {
            auto re = util::Regex::compile(p.pattern, opts);
            // The patterns are part of the program, not input, so one that does not compile ends
            // the process on first use instead of quietly dropping a service.
            if (!re) {
                std::fprintf(stderr, "valid service regex: %s: %s\n", p.service,
                             re.error().message.c_str());
                std::abort();
            }
            out.push_back({p.service, std::move(*re)});
        }
        return out;
    }();
    return table;
}

}  // namespace

// Short names carry word boundaries or separators: "aws" must not match inside "draws", and "gh"
// counts only at the start or after white space, ';', '&' or '|', with white space behind it.
const std::vector<ServicePattern>& service_patterns() {
    static const std::vector<ServicePattern> table = {
        {"gmail", R"(gmail|mail\.google\.com)"},
        {"google-calendar", R"(google[\-. ]?calendar|\bgcal\b|calendar\.google\.com)"},
        {"google-drive", R"(google[\-. ]?drive|gdrive|drive\.google\.com)"},
        {"google-docs", R"(google[\-. ]?docs|docs\.google\.com)"},
        {"google-sheets", R"(google[\-. ]?sheets|sheets\.google\.com)"},
        {"microsoft-outlook", R"(outlook)"},
        {"microsoft-teams", R"(ms[\- ]?teams|microsoft[\-. ]?teams|teams\.microsoft\.com)"},
        {"github", R"(github|(^|[\s;&|])gh\s)"},
        {"gitlab", R"(gitlab)"},
        {"vercel", R"(vercel)"},
        {"cloudflare", R"(cloudflare|wrangler)"},
        {"aws", R"(\baws\b|amazonaws)"},
        {"docker", R"(docker)"},
        {"postgresql", R"(postgres|\bpsql\b)"},
        {"supabase", R"(supabase)"},
        {"sentry", R"(sentry)"},
        {"npm", R"(\bnpm\b|npmjs)"},
        {"notion", R"(notion)"},
        {"confluence", R"(confluence)"},
        {"jira", R"(\bjira\b|atlassian\.net/browse)"},
        {"airtable", R"(airtable)"},
        {"dropbox", R"(dropbox)"},
        {"slack", R"(slack)"},
        {"discord", R"(discord)"},
        {"telegram", R"(telegram|\bt\.me/)"},
        {"whatsapp", R"(whatsapp)"},
        {"zoom", R"(zoom\.us|mcp +zoom\b)"},
        {"linear", R"(\blinear\b|linear\.app)"},
        {"trello", R"(trello)"},
        {"asana", R"(asana)"},
        {"figma", R"(figma)"},
        {"hubspot", R"(hubspot)"},
        {"salesforce", R"(salesforce)"},
        {"stripe", R"(stripe)"},
        {"shopify", R"(shopify)"},
        {"x", R"(twitter|\bx\.com/)"},
        {"linkedin", R"(linkedin)"},
        {"youtube", R"(youtube|youtu\.be)"},
        {"instagram", R"(instagram)"},
    };
    return table;
}

std::vector<std::string> services_for_tool(std::string_view name, std::string_view summary) {
    std::string text;
    text.reserve(name.size() + 1 + summary.size());
    text.append(name).append(" ").append(summary);
    // An underscore is a word character in a regex, so \baws\b would miss "mcp_aws_list" as it
    // stands. With blanks instead, "mcp__zoom__join" also meets the pattern "mcp +zoom\b", whose
    // plus takes both blanks.
    for (char& c : text)
        if (c == '_') c = ' ';

    std::vector<std::string> out;
    for (const auto& p : compiled_patterns())
        if (p.regex.is_match(text)) out.emplace_back(p.service);
    if (!out.empty()) return out;

    // The name is taken afresh with its underscores, since words such as "web_search" contain one.
    // "Bash" with the summary "gh pr list" has already returned github above; with "ls -la" it
    // gets here and gives shell.
    std::string lower = util::to_lower(name);
    for (const auto& cat : kCategories)
        for (auto w : cat.words)
            if (lower.find(w) != std::string::npos) return {cat.name};
    return {};
}

}  // namespace vantrel::core
