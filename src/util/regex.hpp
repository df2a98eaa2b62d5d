// PCRE2 wrapper: UTF + UCP, JIT where available, match and depth limits.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace vantrel::util {

struct RegexOptions {
    bool case_insensitive = false;
    bool multiline = false;
    bool dot_all = false;
    bool extended = false;
    unsigned match_limit = 10'000'000;
    unsigned depth_limit = 10'000;
};

struct RegexMatch {
    // Byte ranges of the whole match (group 0) and each group; npos when a group did not take part.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t begin() const { return groups[0].first; }
    std::size_t end() const { return groups[0].second; }
    std::string_view group(std::string_view subject, std::size_t i) const;
};

class Regex {
public:
    // The error message is PCRE2's text with the offset of the fault.
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool is_match(std::string_view subject) const;
    // Size in bytes of the compiled pattern.
    std::size_t compiled_size() const;
    // A hit of the match limit answers an error, not "no match".
    Result<std::optional<RegexMatch>> find(std::string_view subject, std::size_t start = 0) const;
    Result<std::vector<RegexMatch>> find_all(std::string_view subject) const;

private:
    Regex() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::util
