// The matching machine behind globs and ignore rules: a pattern compiled into a small
// automaton that is run over the text once (no backtracking, so no pattern can take long),
// with shortcuts for the common shapes (a literal, "*.ext", "prefix*", "*").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tools::files::walk {

// One element of a parsed pattern.
struct PatternToken {
    enum Kind : std::uint8_t {
        Literal,    // the scalar value c
        AnyOne,     // any one scalar value ("/" only when cross)
        Star,       // any run of scalar values ("/" only when cross)
        DirPrefix,  // "" or any text ending in "/" (a "**/")
        Class,      // one scalar value in (or, negated, not in) ranges
        Alternatives,
    };
    Kind kind = Literal;
    bool cross = true;     // AnyOne, Star, Class: may match "/"
    bool negated = false;  // Class
    char32_t c = 0;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
    std::vector<std::vector<PatternToken>> branches;    // Alternatives
};

class CompiledPattern {
  public:
    CompiledPattern() = default;
    explicit CompiledPattern(const std::vector<PatternToken>& tokens);
    bool matches(std::string_view text) const;

  private:
    enum class Shape : std::uint8_t { Machine, Exact, Suffix, Prefix, All };
    struct Node {
        enum Kind : std::uint8_t { Char, Any, AnyNoSlash, Class, Split, Match } kind = Match;
        char32_t c = 0;
        int cls = -1;  // index into classes_
        int out = -1;
        int out2 = -1;  // Split only
    };
    struct ClassSet {
        bool negated = false;
        bool cross = true;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool has(char32_t c) const;
    };

    int build(const std::vector<PatternToken>& tokens, int next);
    int add(Node n);
    void add_state(std::vector<int>& set, std::vector<std::uint32_t>& mark, std::uint32_t gen,
                   int s) const;
    bool run(std::string_view text) const;

    Shape shape_ = Shape::Machine;
    std::string literal_;     // Exact, Suffix, Prefix
    bool star_cross_ = true;  // Suffix, Prefix, All: the star part may hold "/"
    std::vector<Node> nodes_;
    std::vector<ClassSet> classes_;
    int start_ = -1;
};

// Decodes one scalar value at s[i] and advances i; an ill-formed byte reads as U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i);

}  // namespace vantrel::tools::files::walk
