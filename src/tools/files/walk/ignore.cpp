/*
 * Reads the text of an ignore file into an ordered list of rules and answers, for one path, what
 * the last matching rule says. parse() cuts the text into lines, strips the markers ("!", the
 * trailing "/", the leading "/") into flags and passes the rest to tokenize(), whose tokens become
 * a CompiledPattern. Tokens for "*", "?" and classes are built with cross off, so they stop at
 * "/"; only the "**" forms get past it. A line whose pattern is malformed is dropped without an
 * error.
 */
#include "tools/files/walk/ignore.hpp"

#include <optional>
#include <utility>

namespace vantrel::tools::files::walk {
namespace {

// POSIX bracket names, ASCII as git has them.
bool add_named_class(std::string_view name, PatternToken& t) {
    using R = std::pair<char32_t, char32_t>;
    // Ranges are appended, so a named class can stand next to other members, as in "[[:digit:]_]".
    auto add = [&](std::initializer_list<R> rs) { t.ranges.insert(t.ranges.end(), rs); };
    if (name == "alnum")
        add({{'0', '9'}, {'A', 'Z'}, {'a', 'z'}});
    else if (name == "alpha")
        add({{'A', 'Z'}, {'a', 'z'}});
    else if (name == "blank")
        add({{' ', ' '}, {'\t', '\t'}});
    else if (name == "cntrl")
        add({{0, 0x1F}, {0x7F, 0x7F}});
    else if (name == "digit")
        add({{'0', '9'}});
    else if (name == "graph")
        add({{0x21, 0x7E}});
    else if (name == "lower")
        add({{'a', 'z'}});
    else if (name == "print")
        add({{0x20, 0x7E}});
    else if (name == "punct")
        add({{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}});
    else if (name == "space")
        add({{' ', ' '}, {'\t', '\r'}});
    else if (name == "upper")
        add({{'A', 'Z'}});
    else if (name == "xdigit")
        add({{'0', '9'}, {'A', 'F'}, {'a', 'f'}});
    else
        return false;
    return true;
}

// Parses a class after its '['; nullopt when it is malformed (git then never matches).
std::optional<PatternToken> parse_class(std::string_view p, std::size_t& i) {
    PatternToken t;
    t.kind = PatternToken::Class;
    // With cross off even a negated class refuses "/", so "[!a]" cannot step into another folder.
    t.cross = false;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        t.negated = true;
        ++i;
    }
    bool first = true;
    while (true) {
        if (i >= p.size()) return std::nullopt;
        // Only an unescaped ']' that is not the first member closes the class; the escape case
        // below is reached because its byte is the backslash, not the ']'.
        if (p[i] == ']' && !first) {
            ++i;
            return t;
        }
        first = false;
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            // For "[[:digit:]]" the inner '[' is at 1 and ":]" at 8, so the name is the 5 bytes
            // from 3 and i moves to 10, the closing ']'. An unknown name makes the whole pattern
            // void.
            const auto end = p.find(":]", i + 2);
            if (end == std::string_view::npos) return std::nullopt;
            if (!add_named_class(p.substr(i + 2, end - i - 2), t)) return std::nullopt;
            i = end + 2;
            continue;
        }
        if (p[i] == '\\') {
            ++i;
            if (i >= p.size()) return std::nullopt;
        }
        const char32_t lo = next_scalar(p, i);
        char32_t hi = lo;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            ++i;
            if (p[i] == '\\') {
                ++i;
                if (i >= p.size()) return std::nullopt;
            }
            hi = next_scalar(p, i);
        }
        // If this drops the only range, the class stays empty: "[z-a]" matches nothing, and
        // "[!z-a]" any one character but "/".
        if (lo <= hi) t.ranges.emplace_back(lo, hi);  // a reversed range matches nothing
    }
}

// Tokens of one pattern in git's path-name mode; nullopt for a pattern that never matches.
std::optional<std::vector<PatternToken>> tokenize(std::string_view p) {
    std::vector<PatternToken> out;
    std::size_t i = 0;
    while (i < p.size()) {
        const char ch = p[i];
        if (ch == '*') {
            const std::size_t star = i;
            while (i < p.size() && p[i] == '*') ++i;
            const bool starts = star == 0 || p[star - 1] == '/';
            const bool ends = i == p.size() || p[i] == '/';
            PatternToken t;
            t.kind = PatternToken::Star;
            if (i - star >= 2 && starts && ends) {
                if (i < p.size()) {
                    ++i;  // "**/": any number of folders, also none
                    t.kind = PatternToken::DirPrefix;
                }
                // a final "**" matches everything below (t stays a crossing star)
            } else {
                t.cross = false;
            }
            out.push_back(std::move(t));
            continue;
        }
        if (ch == '?') {
            ++i;
            PatternToken t;
            t.kind = PatternToken::AnyOne;
            t.cross = false;
            out.push_back(std::move(t));
            continue;
        }
        if (ch == '[') {
            ++i;
            auto cls = parse_class(p, i);
            if (!cls) return std::nullopt;
            out.push_back(std::move(*cls));
            continue;
        }
        // The escaped character falls through to the literal case, so "\*" is a star to be found
        // in the name and "\#" at a line start is no comment.
        if (ch == '\\') {
            ++i;
            if (i >= p.size()) return std::nullopt;  // a trailing backslash never matches
        }
        PatternToken t;
        t.c = next_scalar(p, i);
        out.push_back(std::move(t));
    }
    return out;
}

// Drops trailing spaces that are not escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view s) {
    while (!s.empty() && s.back() == ' ') {
        std::size_t slashes = 0;
        for (std::size_t k = s.size() - 1; k > 0 && s[k - 1] == '\\'; --k) ++slashes;
        if (slashes % 2 == 1) break;
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
    IgnoreRules out;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline leaves an empty rest, which ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        line = trim_trailing_spaces(line);
        Rule rule;
        if (!line.empty() && line[0] == '!') {
            rule.negated = true;
            line.remove_prefix(1);
        }
        // The trailing "/" must go before the anchoring test below, or "build/" would count as
        // anchored and match only next to the ignore file.
        if (line.ends_with('/')) {
            rule.dir_only = true;
            line.remove_suffix(1);
        }
        // Any "/" left, leading or inside, ties the rule to the ignore file's folder: "/build" and
        // "a/b" are compared with the relative path, "build" with the bare name at any depth.
        rule.anchored = line.find('/') != std::string_view::npos;
        if (line.starts_with('/')) line.remove_prefix(1);
        // Covers lines that held nothing but spaces or markers, such as "/" or "!".
        if (line.empty()) continue;
        auto tokens = tokenize(line);
        if (!tokens) continue;
        rule.pattern = CompiledPattern(*tokens);
        out.rules_.push_back(std::move(rule));
    }
    return out;
}

IgnoreDecision IgnoreRules::decide(std::string_view rel, std::string_view name, bool is_dir) const {
    // Going backwards makes the first hit the last line of the file: after "*.log" and
    // "!keep.log", keep.log yields Keep and other.log yields Ignore. None is distinct from Keep,
    // so the caller can go on to ask other rule sets.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (!it->pattern.matches(it->anchored ? rel : name)) continue;
        return it->negated ? IgnoreDecision::Keep : IgnoreDecision::Ignore;
    }
    return IgnoreDecision::None;
}

}  // namespace vantrel::tools::files::walk
