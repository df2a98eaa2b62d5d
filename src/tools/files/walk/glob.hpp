// Globs of the glob and grep tools. Case-sensitive; "*" and "?" also match "/"; a backslash
// is an ordinary character; [abc], [a-z], [!abc] (or [^abc]); {a,b} (not nested); "**" is
// "*", and "**/" also matches no folder at all.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/files/walk/pattern.hpp"

namespace vantrel::tools::files::walk {

class Glob {
  public:
    // The error is the reason, e.g. "unclosed character class; missing ']'".
    static std::expected<Glob, std::string> compile(std::string_view pattern);
    bool matches(std::string_view path) const { return pattern_.matches(path); }

  private:
    CompiledPattern pattern_;
};

}  // namespace vantrel::tools::files::walk
