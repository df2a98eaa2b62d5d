/*
 * Joins a table of regular expressions into one alternation and searches a command's text with it.
 * The program is built on the first test and kept for the life of the process. The answer is only
 * yes or no; which pattern matched is not reported.
 */
#include "tools/shell/dangerous.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/regex.hpp"

namespace vantrel::tools::shell {
namespace {

// Each pattern sits in its own group in the one compiled program, so an inline (?i) stays
// inside its pattern: the fork bomb stays case-sensitive.
constexpr std::array<const char*, 17> kPatterns = {
    R"((?i)\brm\s+(-[a-z]*r[a-z]*f|-[a-z]*f[a-z]*r)[a-z]*\s+(/|~|\*|\$HOME|/\*)(\s|$))",
    R"((?i)\brm\s+-[a-z]*r[a-z]*\s+/(\s|$))",
    R"((?i)remove-item\b.*-recurse.*\s([a-z]:\\?|\\|/|~)(\s|$))",
    R"((?i)\b(mkfs(\.\w+)?|fdisk|diskpart|format-volume)\b)",
    R"((?i)\bformat\s+[a-z]:)",
    R"((?i)\bdd\b.*\bof=/dev/)",
    R"((?i)>\s*/dev/(sd|nvme|hd))",
    R"((?i)\b(shutdown|reboot|halt|poweroff|stop-computer|restart-computer)\b)",
    R"(:\(\)\s*\{\s*:\|:&\s*\};:)",
    R"((?i)\b(curl|wget|iwr|invoke-webrequest|irm|invoke-restmethod)\b[^|]*\|\s*(sudo\s+)?(sh|bash|zsh|iex|invoke-expression|python)\b)",
    R"((?i)\bchmod\s+(-r\s+)?777\s+/)",
    R"((?i)\bgit\s+push\b.*(--force|-f)\b)",
    R"((?i)\bgit\s+reset\s+--hard\b)",
    R"((?i)\bgit\s+clean\s+-[a-z]*f)",
    R"((?i)\breg\s+delete\b)",
    R"((?i)\bsudo\b)",
    R"((?i)\bdrop\s+(database|table)\b)",
};

// The function-local static compiles once, and concurrent first callers wait for it.
const util::Regex& dangerous_patterns() {
    static const util::Regex set = [] {
        std::string joined;
        for (const char* p : kPatterns) {
            // The bar goes only between patterns: a leading one would add an empty alternative,
            // which matches every command.
            if (!joined.empty()) joined.push_back('|');
            joined += "(?:";
            joined += p;
            joined += ")";
        }
        auto re = util::Regex::compile(joined);
        // Without the program no command could be tested, so a pattern that does not compile ends
        // the process.
        if (!re) {
            std::fprintf(stderr, "dangerous patterns compile: %s\n", re.error().message.c_str());
            std::abort();
        }
        return std::move(*re);
    }();
    return set;
}

}  // namespace

bool is_dangerous_command(std::string_view command) {
    auto m = dangerous_patterns().find(command);
    // A search that ran and found nothing gives a result holding an empty optional, the only case
    // that answers false.
    return !m || m->has_value();
}

}  // namespace vantrel::tools::shell
