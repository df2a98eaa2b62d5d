// The glob matcher of the tools and the gitignore rules, as tables.
#include <gtest/gtest.h>

#include "tools/files/walk/glob.hpp"
#include "tools/files/walk/ignore.hpp"

namespace vantrel::tools::files::walk {
namespace {

TEST(Glob, Matches) {
    struct Case {
        const char* glob;
        const char* path;
        bool match;
    } cases[] = {
        {"*.rs", "src/deep/x.rs", true},  // "*" spans folders
        {"*.rs", "x.rs.bak", false},
        {"src/*", "src/a/b", true},
        {"?", "/", true},
        {"a?c", "abc", true},
        {"a?c",
         "a\xC3\xA9"
         "c",
         true},                      // one scalar value, two bytes
        {"**/*.RS", "x.rs", false},  // case-sensitive
        {"**/x.rs", "x.rs", true},   // "**/" also matches no folder
        {"**/x.rs", "a/b/x.rs", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a**b", "a/x/b", true},
        {"[abc]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"{a,b}.txt", "b.txt", true},
        {"{a,b}.txt", "c.txt", false},
        {"x{,.bak}", "x", true},
        {"{src/*.rs,*.md}", "src/q/w.rs", true},
        {"a\\b", "a\\b", true},  // a backslash is an ordinary character
        {"*", "", true},
        {"", "", true},
        {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        auto g = Glob::compile(c.glob);
        // A glob that fails to compile ends the test here, since the next line dereferences the
        // result.
        ASSERT_TRUE(g) << c.glob << ": " << g.error();
        EXPECT_EQ(g->matches(c.path), c.match) << c.glob << " vs " << c.path;
    }
}

// The full text is compared, including the quoted glob, because the glob tool passes it on after
// "Invalid glob: ".
TEST(Glob, Errors) {
    const std::pair<const char*, const char*> cases[] = {
        {"*.[rs", "error parsing glob '*.[rs': unclosed character class; missing ']'"},
        {"{a,b",
         "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape "
         "'{' with '[{]'?)"},
        {"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"},
        {"a}",
         "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' "
         "with '[}]'?)"},
        {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
    };
    for (const auto& [glob, want] : cases) EXPECT_EQ(Glob::compile(glob).error(), want) << glob;
}

TEST(IgnoreRules, Decisions) {
    using D = IgnoreDecision;
    struct Case {
        const char* rules;
        const char* rel;
        // Matters for patterns that end in a slash: "build/" ignores a folder of that name and
        // leaves a file alone.
        bool is_dir;
        // Ignore and Keep come from the last line that matches, Keep from one that starts with
        // "!". None means that no line matched, which is a different answer from Keep.
        D want;
    } cases[] = {
        {"*.log", "a/b/x.log", false, D::Ignore},
        {"# comment\n\n", "# comment", false, D::None},
        {"\\#keep", "#keep", false, D::Ignore},
        {"*.log\n!keep.log", "keep.log", false, D::Keep},
        {"!keep.log\n*.log", "keep.log", false, D::Ignore},  // the last matching line decides
        {"\\!x", "!x", false, D::Ignore},
        {"/top", "top", false, D::Ignore},
        {"/top", "a/top", false, D::None},
        {"a/b", "a/b", false, D::Ignore},
        {"a/b", "x/a/b", false, D::None},  // a slash in the middle anchors
        {"build/", "build", true, D::Ignore},
        {"build/", "build", false, D::None},
        {"trail  ", "trail", false, D::Ignore},
        {"trail\\ ", "trail ", false, D::Ignore},
        {"trail\\ ", "trail", false, D::None},
        {"crlf\r\n", "crlf", false, D::Ignore},
        {"*", "a/b", false, D::Ignore},
        {"a*", "a/b", false, D::None},  // unanchored: the name "b"
        {"a/*", "a/b/c", false, D::None},
        {"a/*", "a/b", false, D::Ignore},
        {"a?", "ab", false, D::Ignore},
        {"a/?", "a//", false, D::None},
        {"[a-c]x", "bx", false, D::Ignore},
        {"[!a-c]x", "bx", false, D::None},
        {"[[:digit:]]z", "7z", false, D::Ignore},
        {"[\\]]", "]", false, D::Ignore},
        {"[unclosed", "[unclosed", false, D::None},
        {"x\\", "x", false, D::None},  // a trailing backslash never matches
        {"**/foo", "foo", false, D::Ignore},
        {"**/foo", "a/b/foo", false, D::Ignore},
        {"a/**", "a/x/y", false, D::Ignore},
        {"a/**", "a", true, D::None},
        {"a/**/b", "a/b", false, D::Ignore},
        {"a/**/b", "a/x/y/b", false, D::Ignore},
        {"a**b", "a/x/b", false, D::None},
        {"{a,b}", "{a,b}", false, D::Ignore},  // no braces in ignore files
        {"\\*", "x", false, D::None},
    };
    for (const auto& c : cases) {
        const std::string_view rel = c.rel;
        // For "a/b/x.log" the last slash is at 3, so the name is "x.log"; a path without a slash
        // is its own name. The path "a//" yields an empty name.
        const auto slash = rel.rfind('/');
        const std::string_view name = slash == rel.npos ? rel : rel.substr(slash + 1);
        // Parsing gives no error to check: a malformed line such as "[unclosed" simply matches
        // nothing, whereas Glob::compile rejects an unclosed class.
        EXPECT_EQ(IgnoreRules::parse(c.rules).decide(rel, name, c.is_dir), c.want)
            << "rules " << c.rules << " path " << c.rel;
    }
}

}  // namespace
}  // namespace vantrel::tools::files::walk
