/*
 * Compiles tokens into either a plain string comparison or a small state machine, and matches
 * whole texts against it. The constructor tries the string shapes first; otherwise build() links
 * nodes by their index in nodes_, ending in the single Match node. run() then reads the text once,
 * one scalar value at a time, and carries the set of all nodes that are possible at that point.
 * Both the parsers and run() decode with next_scalar(), so patterns and texts are compared by the
 * same units.
 */
#include "tools/files/walk/pattern.hpp"

#include "util/utf8.hpp"

namespace vantrel::tools::files::walk {

// Needs i < s.size(). It moves i on by at least one byte, which is what lets the loops around it
// end. A sequence that is cut short, overlong, a surrogate or above U+10FFFF consumes just its
// first byte, so the bytes after it are decoded afresh.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    // The mask also removes the upper bits that sign extension sets where char is signed.
    auto cb = [&](std::size_t k) { return static_cast<char32_t>(s[i + k]) & 0x3F; };
    char32_t cp = 0;
    std::size_t n = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms. For C3 A9 the result is (0x03 <<
    // 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        cp = ((b0 & 0x1F) << 6) | cb(1);
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        cp = ((b0 & 0x0F) << 12) | (cb(1) << 6) | cb(2);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) n = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        cp = ((b0 & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) n = 4;
    }
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    i += n;
    return cp;
}

bool CompiledPattern::ClassSet::has(char32_t c) const {
    // This comes before the negation, since a negated class would otherwise accept "/" for not
    // being in its ranges.
    if (c == '/' && !cross) return false;
    bool in = false;
    for (const auto& [lo, hi] : ranges) {
        if (c >= lo && c <= hi) {
            in = true;
            break;
        }
    }
    return in != negated;
}

namespace {

bool no_slash(std::string_view s) {
    return s.find('/') == std::string_view::npos;
}

}  // namespace

CompiledPattern::CompiledPattern(const std::vector<PatternToken>& tokens) {
    // Shortcuts: literals, optionally with one star at the start or the end.
    auto literal_run = [&](std::size_t from, std::size_t to, std::string& out) {
        for (std::size_t k = from; k < to; ++k) {
            if (tokens[k].kind != PatternToken::Literal) return false;
            util::utf8_append(out, tokens[k].c);
        }
        return true;
    };
    const std::size_t n = tokens.size();
    std::string lit;
    // An empty token list ends here as Exact with an empty literal, so tokens[0] and tokens[n - 1]
    // below exist.
    if (literal_run(0, n, lit)) {
        shape_ = Shape::Exact;
        literal_ = std::move(lit);
        return;
    }
    if (tokens[0].kind == PatternToken::Star && literal_run(1, n, lit)) {
        shape_ = n == 1 ? Shape::All : Shape::Suffix;
        star_cross_ = tokens[0].cross;
        literal_ = std::move(lit);
        return;
    }
    // A failed literal_run() may have left the literals it met before stopping, which would
    // otherwise end up in the prefix.
    lit.clear();
    if (tokens[n - 1].kind == PatternToken::Star && literal_run(0, n - 1, lit)) {
        shape_ = Shape::Prefix;
        star_cross_ = tokens[n - 1].cross;
        literal_ = std::move(lit);
        return;
    }
    // Match takes index 0, which is the successor passed to build().
    nodes_.push_back(Node{Node::Match});
    start_ = build(tokens, 0);
}

int CompiledPattern::add(Node n) {
    nodes_.push_back(n);
    return static_cast<int>(nodes_.size()) - 1;
}

// Builds the tokens back to front; `next` is the node that follows the last one.
int CompiledPattern::build(const std::vector<PatternToken>& tokens, int next) {
    int cur = next;
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        const PatternToken& t = *it;
        switch (t.kind) {
            case PatternToken::Literal:
                cur = add(Node{Node::Char, t.c, -1, cur});
                break;
            case PatternToken::AnyOne:
                cur = add(Node{t.cross ? Node::Any : Node::AnyNoSlash, 0, -1, cur});
                break;
            case PatternToken::Class: {
                classes_.push_back(ClassSet{t.negated, t.cross, t.ranges});
                cur = add(Node{Node::Class, 0, static_cast<int>(classes_.size()) - 1, cur});
                break;
            }
            case PatternToken::Star: {
                // The two nodes point at each other, so the split is added with out unset and
                // patched once the index of the other is known. Each round either consumes one
                // character and returns to the split, or leaves through out2 to what follows the
                // star.
                const int split = add(Node{Node::Split, 0, -1, -1, cur});
                const int any = add(Node{t.cross ? Node::Any : Node::AnyNoSlash, 0, -1, split});
                nodes_[split].out = any;
                cur = split;
                break;
            }
            case PatternToken::DirPrefix: {
                // "" or (any run then "/"): S -> next | L;  L -> any L | "/" next
                const int slash = add(Node{Node::Char, '/', -1, cur});
                const int loop = add(Node{Node::Split, 0, -1, -1, slash});
                const int any = add(Node{Node::Any, 0, -1, loop});
                nodes_[loop].out = any;
                cur = add(Node{Node::Split, 0, -1, cur, loop});
                break;
            }
            case PatternToken::Alternatives: {
                int first = -1;
                for (auto b = t.branches.rbegin(); b != t.branches.rend(); ++b) {
                    // All branches lead to the same following node. For "{a,b,c}" this gives
                    // Split(a, Split(b, c)); an empty branch returns cur, so its split leads
                    // straight on.
                    const int s = build(*b, cur);
                    first = first < 0 ? s : add(Node{Node::Split, 0, -1, s, first});
                }
                if (first >= 0) cur = first;
                break;
            }
        }
    }
    return cur;
}

// Adds s to the set, following splits to the nodes behind them, so a set holds only nodes that
// consume a character or are Match. The mark admits a node once per generation, which bounds the
// work per character by the number of nodes.
void CompiledPattern::add_state(std::vector<int>& set, std::vector<std::uint32_t>& mark,
                                std::uint32_t gen, int s) const {
    while (true) {
        if (mark[s] == gen) return;
        mark[s] = gen;
        const Node& n = nodes_[s];
        if (n.kind != Node::Split) {
            set.push_back(s);
            return;
        }
        add_state(set, mark, gen, n.out);
        s = n.out2;
    }
}

bool CompiledPattern::run(std::string_view text) const {
    // The sets live per thread so a walk of many names allocates nothing per name.
    thread_local std::vector<int> cur, next;
    thread_local std::vector<std::uint32_t> mark;
    thread_local std::uint32_t gen = 0;
    // The marks are shared by all patterns run on this thread. As gen keeps counting from one call
    // to the next, marks of an earlier pattern do not equal the current generation; 0 is never a
    // current one because gen is raised before use.
    if (mark.size() < nodes_.size()) mark.assign(nodes_.size(), 0);
    if (gen > 0xFFFFFFF0u) {
        std::fill(mark.begin(), mark.end(), 0);
        gen = 0;
    }
    cur.clear();
    add_state(cur, mark, ++gen, start_);
    std::size_t i = 0;
    while (i < text.size() && !cur.empty()) {
        const char32_t c = next_scalar(text, i);
        next.clear();
        ++gen;
        for (int s : cur) {
            const Node& n = nodes_[s];
            bool ok = false;
            switch (n.kind) {
                case Node::Char:
                    ok = n.c == c;
                    break;
                case Node::Any:
                    ok = true;
                    break;
                case Node::AnyNoSlash:
                    ok = c != '/';
                    break;
                case Node::Class:
                    ok = classes_[n.cls].has(c);
                    break;
                // A Match node with text still to come dies here, so a match must cover the whole
                // text.
                default:
                    break;
            }
            if (ok) add_state(next, mark, gen, n.out);
        }
        cur.swap(next);
    }
    // Text is left over only when the set ran empty early. For an empty text the loop is skipped
    // and the start set alone decides.
    if (i < text.size()) return false;
    for (int s : cur)
        if (nodes_[s].kind == Node::Match) return true;
    return false;
}

bool CompiledPattern::matches(std::string_view text) const {
    switch (shape_) {
        case Shape::Exact:
            return text == literal_;
        case Shape::All:
            return star_cross_ || no_slash(text);
        // The size test also keeps the subtraction below from wrapping. With a star that may not
        // cross, "*.log" takes "b.log" but refuses "a/b.log", as the star would have to hold
        // "a/b".
        case Shape::Suffix:
            return text.size() >= literal_.size() && text.ends_with(literal_) &&
                   (star_cross_ || no_slash(text.substr(0, text.size() - literal_.size())));
        case Shape::Prefix:
            return text.size() >= literal_.size() && text.starts_with(literal_) &&
                   (star_cross_ || no_slash(text.substr(literal_.size())));
        case Shape::Machine:
            return run(text);
    }
    return false;
}

}  // namespace vantrel::tools::files::walk
