/*
 * Turns glob text into tokens in one left-to-right pass and hands them to CompiledPattern, which
 * does the matching. parse_seq() walks the text and calls parse_class() at '[' and
 * parse_alternatives() at '{'; the latter calls parse_seq() again for the text of a branch. They
 * share the cursor i and leave it just behind what they consumed. A false result comes with its
 * reason in error, which compile() wraps together with the pattern text.
 */
#include "tools/files/walk/glob.hpp"

#include "util/utf8.hpp"

namespace vantrel::tools::files::walk {
namespace {

std::string scalar_text(char32_t c) {
    std::string s;
    util::utf8_append(s, c);
    return s;
}

struct GlobParser {
    std::string_view p;
    std::size_t i = 0;
    std::string error;

    // The test for 0 has to come first, because p[star - 1] would otherwise read in front of the
    // text.
    bool at_component_start(std::size_t star) const { return star == 0 || p[star - 1] == '/'; }

    // Parses up to the end, or (inside braces) up to the ',' or '}' that ends a branch.
    bool parse_seq(std::vector<PatternToken>& out, bool in_braces) {
        while (i < p.size()) {
            const char ch = p[i];
            // The separator stays unread so that parse_alternatives() can tell ',' from '}'.
            // Outside braces a ',' falls through to the literal case.
            if (in_braces && (ch == ',' || ch == '}')) return true;
            if (ch == '*') {
                const std::size_t star = i;
                while (i < p.size() && p[i] == '*') ++i;
                const bool dbl = i - star >= 2;
                if (dbl && at_component_start(star) && i < p.size() && p[i] == '/') {
                    ++i;
                    PatternToken t;
                    t.kind = PatternToken::DirPrefix;
                    out.push_back(std::move(t));
                } else {
                    PatternToken t;
                    t.kind = PatternToken::Star;
                    out.push_back(std::move(t));
                }
                continue;
            }
            if (ch == '?') {
                ++i;
                PatternToken t;
                t.kind = PatternToken::AnyOne;
                out.push_back(std::move(t));
                continue;
            }
            if (ch == '[') {
                if (!parse_class(out)) return false;
                continue;
            }
            if (ch == '{') {
                if (in_braces) {
                    error = "nested alternate groups are not allowed";
                    return false;
                }
                if (!parse_alternatives(out)) return false;
                continue;
            }
            if (ch == '}') {
                error = "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
                return false;
            }
            PatternToken t;
            t.c = next_scalar(p, i);
            out.push_back(std::move(t));
        }
        return true;
    }

    bool parse_class(std::vector<PatternToken>& out) {
        ++i;  // '['
        PatternToken t;
        t.kind = PatternToken::Class;
        if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
            t.negated = true;
            ++i;
        }
        bool first = true;
        while (true) {
            if (i >= p.size()) {
                error = "unclosed character class; missing ']'";
                return false;
            }
            // A ']' directly after "[" or "[!" is a member: "[]a]" holds ']' and 'a', while "[]"
            // runs to the end and counts as unclosed.
            if (p[i] == ']' && !first) {
                ++i;
                break;
            }
            first = false;
            const char32_t lo = next_scalar(p, i);
            char32_t hi = lo;
            // A '-' makes a range only if something other than ']' follows: "[a-z]" gives the pair
            // (a, z), "[a-]" the two members 'a' and '-'.
            if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
                ++i;
                hi = next_scalar(p, i);
                if (hi < lo) {
                    error = "invalid range; '" + scalar_text(lo) + "' > '" + scalar_text(hi) + "'";
                    return false;
                }
            }
            t.ranges.emplace_back(lo, hi);
        }
        out.push_back(std::move(t));
        return true;
    }

    bool parse_alternatives(std::vector<PatternToken>& out) {
        ++i;  // '{'
        PatternToken t;
        t.kind = PatternToken::Alternatives;
        while (true) {
            std::vector<PatternToken> branch;
            if (!parse_seq(branch, true)) return false;
            // An empty branch is kept, so "{a,}" matches "a" or nothing.
            t.branches.push_back(std::move(branch));
            // parse_seq() also succeeds at the end of the pattern, so that case must be ruled out
            // before p[i] is read below.
            if (i >= p.size()) {
                error = "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
                return false;
            }
            if (p[i++] == '}') break;  // else ','
        }
        out.push_back(std::move(t));
        return true;
    }
};

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
    GlobParser parser{pattern};
    std::vector<PatternToken> tokens;
    if (!parser.parse_seq(tokens, false))
        return std::unexpected("error parsing glob '" + std::string(pattern) +
                               "': " + parser.error);
    Glob g;
    g.pattern_ = CompiledPattern(tokens);
    return g;
}

}  // namespace vantrel::tools::files::walk
