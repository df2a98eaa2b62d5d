// The walker, the ignore rules and the glob matcher against outside oracles: ripgrep's file
// list on generated trees, git's own ignore decisions and python's fnmatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/files/file_tools.hpp"
#include "tools/files/walk/glob.hpp"
#include "tools/files/walk/ignore.hpp"
#include "tools/files/walk/walker.hpp"
#include "tree.hpp"

namespace vantrel::tools::files::walk {
namespace {

namespace fs = std::filesystem;
using files::testing::TempTree;

// Checks the file walk, the ignore rules and the globs by comparing their results with those of
// ripgrep, git and python on generated input. Each test builds its cases from fixed seeds, writes
// them to a temporary folder, runs the outside program through the shell with its output sent to a
// file, and compares line by line. The programs must be installed, since a failing command fails
// the test. Failure messages carry the seed, rules or pattern needed to find the case again.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the text, adds an
    // escaped quote and opens again: a'b becomes 'a'\''b'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command and answers its standard output; fails the test on a non-zero exit.
std::string run(const std::string& command, const fs::path& out_file) {
    // The parentheses make the redirection cover the whole command, including parts joined by &&
    // or a semicolon.
    const int rc = std::system(("(" + command + ") > " + shell_quote(out_file.string())).c_str());
    EXPECT_EQ(rc, 0) << command;
    std::ifstream in(out_file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty lines are dropped, while spaces stay, which matters for names such as "trail ".
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Lines ignore files are made of: anchors, negations, folder rules, "**", escapes.
const char* const kRulePool[] = {
    "*.log",   "!keep.log", "/build",    "build/",    "a/**/b",   "**/deep", "src/*.txt",
    "\\#hash", "\\!bang",   "trail\\ ",  "[ab].txt",  "[!a]*.md", "x?.rs",   "deep/",
    "!deep",   "foo/**",    "# comment", "",          "**/x.log", "d*/",     "*/sub",
    "!*.md",   "sub",       "!/build",   "*.txt  ",   "!src/",    "a",       "b/",
    "/a/b",    "!x1.rs",    "src",       "**/sub/**", "*",        "!*/",     "!sub/*.log",
};
// The names are picked to meet the rules above, for example "#hash" and "!bang" for the escaped
// ones. Any of them can become a file or a folder, so folder-only rules are tried both ways.
const char* const kNames[] = {"a",        "b",     "src",   "build", "deep",    "sub",   "x.log",
                              "keep.log", "f.txt", "g.md",  "x1.rs", "xy.rs",   "#hash", "!bang",
                              "trail ",   "a.txt", "c.txt", "7z",    "Foo.TXT", "d1",    "foo"};

// Every choice is drawn from the one generator in a fixed order, so a seed gives the same tree
// again with the same standard library. An added or moved draw changes everything after it.
struct TreeMaker {
    std::mt19937 rng;
    const fs::path root;
    int files = 0;

    std::size_t pick(std::size_t n) {
        // n must be at least 1, since n - 1 would wrap around at 0.
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    void write(const fs::path& p, const std::string& s) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
    }
    std::string rules(int n) {
        std::string s;
        // Rules are drawn with repeats and in any order, so later lines can undo or restate
        // earlier ones.
        for (int i = 0; i < n; ++i) s += std::string(kRulePool[pick(std::size(kRulePool))]) + "\n";
        return s;
    }

    void fill(const fs::path& dir, int depth) {
        fs::create_directories(dir);
        // This gives 1 to 4 rules, and the .ignore file below gets 1 to 3.
        if (chance(35)) write(dir / ".gitignore", rules(1 + static_cast<int>(pick(4))));
        if (chance(20)) write(dir / ".ignore", rules(1 + static_cast<int>(pick(3))));
        const int entries = 2 + static_cast<int>(pick(5));
        for (int i = 0; i < entries; ++i) {
            const std::string name = kNames[pick(std::size(kNames))];
            const fs::path p = dir / name;
            // A name can be drawn twice in one folder. The second draw is skipped, or it could try
            // to write a file over a folder.
            if (fs::exists(fs::symlink_status(p))) continue;
            // Ordinary folders nest down to depth 4, which bounds the size of the tree.
            if (depth < 4 && chance(40)) {
                fill(p, depth + 1);
            } else {
                write(p, "x");
                ++files;
            }
        }
        if (chance(15)) write(dir / ".hidden.txt", "");
        // Passing depth 4 keeps ordinary subfolders out of the hidden folder, though it can still
        // get a hidden one of its own.
        if (chance(10)) fill(dir / ".hdir", 4);
        if (chance(15)) {
            std::error_code ec;
            // The link points to a neighbour that may not exist or to a folder outside the tree. A
            // failed creation is ignored and just leaves the tree without a link.
            fs::create_symlink(chance(50) ? "a" : "/tmp", dir / "link", ec);
        }
    }
};

TEST(WalkPeer, FilesEqualRipgrepsList) {
    TempTree scratch;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        TempTree t;
        TreeMaker maker{std::mt19937(seed), t.root()};
        const fs::path repo = t / "repo";
        // Every fourth seed has no .git folder, because ripgrep by default honours .gitignore only
        // inside a repository.
        const bool git = seed % 4 != 0;
        if (git) {
            fs::create_directories(repo / ".git/info");
            if (seed % 3 == 0) maker.write(repo / ".git/info/exclude", maker.rules(2));
        }
        maker.fill(repo, 0);
        // A chain deeper than the walk goes, with an ignored and a kept file at every level.
        if (seed % 5 == 0) {
            // Counted from repo, the file in folder c22 lies at depth 24, the last level ripgrep
            // is asked to list. Folders c23 to c26 lie beyond it and must be missing from both
            // lists.
            fs::path d = repo / "chain";
            for (int i = 1; i <= 26; ++i) {
                d /= "c" + std::to_string(i);
                maker.write(d / "f.txt", "");
                maker.write(d / "y.log", "");
            }
        }
        // Sometimes start below the repository root, so its ignore files are parents' files.
        fs::path start = repo;
        // Even seeds start in the first visible folder found, or stay at repo if there is none.
        // The order of iteration is not fixed, so the failure message prints the start.
        if (seed % 2 == 0) {
            for (const auto& e : fs::directory_iterator(repo))
                if (e.is_directory() && !e.is_symlink() && e.path().filename().string()[0] != '.') {
                    start = e.path();
                    break;
                }
        }
        std::vector<std::string> ours;
        walk_files(start, [&](const WalkedFile& f) {
            ours.emplace_back(f.rel);
            return true;
        });
        // std::string compares by unsigned bytes, the same order that sort gives under LC_ALL=C.
        std::sort(ours.begin(), ours.end());
        auto theirs =
            split_lines(run("cd " + shell_quote(start.string()) +
                                " && rg --files --no-config --no-ignore-global --max-depth 24"
                                " --no-messages | LC_ALL=C sort",
                            scratch / "rg.out"));
        EXPECT_EQ(ours, theirs) << "seed " << seed << " start " << start;
        // The glob tool with "*" answers the same list, sorted by bytes.
        if (theirs.size() < 500) {
            const auto out = glob_files("*", start, rt::CancelToken());
            // The text for no matches must become an empty list, or it would be taken for a file
            // name.
            const auto listed = out.text == "(no files matched)" ? std::vector<std::string>{}
                                                                 : split_lines(out.text);
            EXPECT_EQ(listed, theirs) << "seed " << seed;
        }
    }
}

// A path's decision as git sees it: an ignored parent folder ignores everything below.
IgnoreDecision git_style(const IgnoreRules& rules, const std::string& path, bool is_dir) {
    // For "a/x/b" this asks about "a" and "a/x" as folders before the path itself. Only Ignore on
    // a parent settles the matter; Keep or None lets the search go on.
    std::size_t pos = 0;
    while ((pos = path.find('/', pos)) != std::string::npos) {
        const std::string prefix = path.substr(0, pos);
        const std::string name =
            prefix.substr(prefix.rfind('/') + 1 == 0 ? 0 : prefix.rfind('/') + 1);
        if (rules.decide(prefix, prefix.substr(prefix.find_last_of('/') + 1), true) ==
            IgnoreDecision::Ignore)
            return IgnoreDecision::Ignore;
        ++pos;
    }
    const auto slash = path.find_last_of('/');
    // The rules take both the whole path and its last part.
    return rules.decide(path, slash == std::string::npos ? path : path.substr(slash + 1), is_dir);
}

TEST(WalkPeer, IgnoreDecisionsEqualGits) {
    TempTree t;
    ASSERT_EQ(std::system(("git init -q " + shell_quote((t / "repo").string())).c_str()), 0);
    // Folders are made in the work tree, since git looks there to tell them from files.
    const char* const files[] = {
        "x.log",           "keep.log",  "a/x.log",      "a/b",    "a/x/y/b", "src/f.txt",
        "src/a/f.txt",     "#hash",     "!bang",        "trail ", "trail",   "a.txt",
        "c.txt",           "b.md",      "a.md",         "x1.rs",  "xy.rs",   "foo/z",
        "q/sub/k.log",     "sub/k.log", "7z",           "b",      "Foo.TXT", "build/o.txt",
        "c/deep/keep.log", "d1/deep",   "a/build/x.log"};
    std::vector<std::string> paths;
    std::set<std::string> dirs;
    for (const char* f : files) {
        // Each slash marks a parent: "a/x/y/b" adds "a", "a/x" and "a/x/y". The set keeps a folder
        // shared by several files from being listed twice.
        const std::string s = f;
        for (auto pos = s.find('/'); pos != std::string::npos; pos = s.find('/', pos + 1))
            dirs.insert(s.substr(0, pos));
        paths.push_back(s);
    }
    // Folders are tested as paths of their own, after the files. The order of this list must not
    // change from here on, since git's answers are matched to it by position.
    for (const auto& d : dirs) {
        fs::create_directories(t / "repo" / d);
        paths.push_back(d);
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        std::string rules;
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i)
            rules += std::string(kRulePool[rng() % std::size(kRulePool)]) + "\n";
        std::ofstream(t / "repo/.gitignore", std::ios::binary) << rules;
        std::string input;
        for (const auto& p : paths) input += p + "\n";
        std::ofstream(t / "paths.txt", std::ios::binary) << input;
        // With -v and -n git prints a line for every path, even an unmatched one. It exits with 1
        // when no path is ignored, which the closing "true" hides from run.
        const auto out = split_lines(run("cd " + shell_quote((t / "repo").string()) +
                                             " && git check-ignore --no-index -v -n --stdin < " +
                                             shell_quote((t / "paths.txt").string()) + "; true",
                                         t / "git.out"));
        // A missing line would pair every later answer with the wrong path, so the round stops
        // here.
        ASSERT_EQ(out.size(), paths.size()) << rules;
        const IgnoreRules parsed = IgnoreRules::parse(rules);
        for (std::size_t k = 0; k < out.size(); ++k) {
            // "<source>:<line>:<pattern>\t<path>", all empty when nothing matched
            const std::string& line = out[k];
            const auto tab = line.find('\t');
            const std::string head = line.substr(0, tab);
            // The pattern starts after the second colon: ".gitignore:3:!deep" gives "!deep". For
            // an unmatched path the head is "::" and the pattern is empty.
            const std::string pattern = head.substr(head.find(':', head.find(':') + 1) + 1);
            // A leading "!" means the path is kept. An escaped one, as in "\!bang", starts with a
            // backslash and so counts as an ordinary ignore rule.
            const IgnoreDecision want = pattern.empty()     ? IgnoreDecision::None
                                        : pattern[0] == '!' ? IgnoreDecision::Keep
                                                            : IgnoreDecision::Ignore;
            const std::string& path = paths[k];
            const bool is_dir = dirs.count(path) > 0;
            EXPECT_EQ(git_style(parsed, path, is_dir), want)
                << "rules:\n"
                << rules << "path " << paths[k] << " git: " << line;
        }
    }
}

TEST(WalkPeer, GlobsEqualPythonsFnmatch) {
    // Without braces, "[^" and "**/", our globs and fnmatchcase agree ("*" crosses "/" there too).
    const char* const atoms[] = {"a", "b", ".", "/", "*", "?", "[ab]", "[!a]", "[a-c]", "c"};
    const char* const chars[] = {"a", "b", "c", ".", "/"};
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 3000; ++i) {
        std::string glob, path;
        // A glob has 1 to 5 atoms and a path 0 to 6 characters, so the empty path is tried as
        // well.
        for (int k = 1 + static_cast<int>(rng() % 5); k > 0; --k)
            glob += atoms[rng() % std::size(atoms)];
        for (int k = static_cast<int>(rng() % 7); k > 0; --k)
            path += chars[rng() % std::size(chars)];
        if (glob.find("**/") != std::string::npos) continue;
        cases.emplace_back(glob, path);
    }
    TempTree t;
    {
        // The inner block closes the file, so all cases are on disk before python reads them. No
        // atom or path character is a tab or newline, so each pair stays on one line.
        std::ofstream in(t / "cases.txt", std::ios::binary);
        for (const auto& [g, p] : cases) in << g << '\t' << p << '\n';
    }
    const std::string script =
        "import sys, fnmatch\n"
        "for line in open(sys.argv[1]):\n"
        "    g, p = line.rstrip('\\n').split('\\t')\n"
        "    print(1 if fnmatch.fnmatchcase(p, g) else 0)\n";
    std::ofstream(t / "fn.py") << script;
    const auto out = split_lines(run("python3 " + shell_quote((t / "fn.py").string()) + " " +
                                         shell_quote((t / "cases.txt").string()),
                                     t / "py.out"));
    ASSERT_EQ(out.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        auto g = Glob::compile(cases[k].first);
        // Brackets occur only as whole atoms, so every glob here is well formed and has to
        // compile.
        ASSERT_TRUE(g) << cases[k].first;
        EXPECT_EQ(g->matches(cases[k].second), out[k] == "1")
            << cases[k].first << " vs " << cases[k].second;
    }
}

}  // namespace
}  // namespace vantrel::tools::files::walk
