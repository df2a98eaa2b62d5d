// The rules of one ignore file (.gitignore, .ignore, .git/info/exclude), in gitignore
// syntax: comments, trailing blanks, "\" escapes, "!" negation, "/" anchoring, a trailing
// "/" for folders only, "*", "?", "[...]" (with [:class:] names) and "**".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/files/walk/pattern.hpp"

namespace vantrel::tools::files::walk {

enum class IgnoreDecision { None, Ignore, Keep };

class IgnoreRules {
  public:
    static IgnoreRules parse(std::string_view text);
    bool empty() const { return rules_.empty(); }
    // The decision of the last matching line. `rel` is the path relative to the folder of the
    // ignore file ("/"-separated), `name` its last component.
    IgnoreDecision decide(std::string_view rel, std::string_view name, bool is_dir) const;

  private:
    struct Rule {
        CompiledPattern pattern;
        bool negated = false;
        bool dir_only = false;
        bool anchored = false;  // matched against the whole relative path, else the name
    };
    std::vector<Rule> rules_;
};

}  // namespace vantrel::tools::files::walk
