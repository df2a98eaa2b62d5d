// The ignore-aware walk on small trees; the peer tests compare it with ripgrep at large.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/files/walk/walker.hpp"
#include "tree.hpp"

namespace vantrel::tools::files::walk {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::vector<std::string> walked(const fs::path& start) {
    std::vector<std::string> out;
    walk_files(start, [&](const WalkedFile& f) {
        EXPECT_EQ(std::string(f.path), (start / std::string(f.rel)).string());
        out.emplace_back(f.rel);
        return true;
    });
    std::sort(out.begin(), out.end());
    return out;
}

using Files = std::vector<std::string>;

TEST(Walker, IgnoreFilesAndTheirPrecedence) {
    TempTree t;
    t.mkdir("repo/.git/info");
    t.write("repo/.git/info/exclude", "*.tmp\n");
    t.write("repo/.gitignore", "*.log\nbuild/\n!keep.tmp\n");
    t.write("repo/.ignore", "!wanted.log\n!.keep-me\n");
    t.write("repo/.keep-me", "");  // a "!" line keeps a hidden name
    t.write("repo/a.log", "");
    t.write("repo/wanted.log", "");  // .ignore beats .gitignore
    t.write("repo/x.tmp", "");
    t.write("repo/keep.tmp", "");  // .gitignore beats the exclude file
    t.write("repo/build/out.txt", "");
    t.write("repo/sub/.gitignore", "!*.log\n");
    t.write("repo/sub/deep.log", "");  // the deepest file decides
    t.write("repo/sub/.ignore", "build/\n");
    t.write("repo/sub/build/.gitignore", "!*\n");
    t.write("repo/sub/build/never.txt", "");  // inside an ignored folder
    t.write("repo/.hidden/h.txt", "");
    t.write("repo/.env", "");
    t.write("repo/src/main.rs", "");
    fs::create_symlink("src/main.rs", t / "repo/link.rs");
    fs::create_symlink("src", t / "repo/linkdir");
    EXPECT_EQ(walked(t / "repo"),
              (Files{".keep-me", "keep.tmp", "src/main.rs", "sub/deep.log", "wanted.log"}));
}

TEST(Walker, GitignoreCountsOnlyInsideARepository) {
    TempTree t;
    t.write("plain/.gitignore", "*.log\n");
    t.write("plain/.ignore", "*.bak\n");
    t.write("plain/a.log", "");
    t.write("plain/a.bak", "");
    EXPECT_EQ(walked(t / "plain"), (Files{"a.log"}));

    // A worktree's ".git" is a file that names the repository folder.
    t.mkdir("main/.git/info");
    t.write("main/.git/info/exclude", "*.ex\n");
    t.mkdir("main/.git/worktrees/wt");
    t.write("main/.git/worktrees/wt/commondir", "../..\n");
    t.write("wt/.git", "gitdir: " + (t / "main/.git/worktrees/wt").string() + "\n");
    t.write("wt/.gitignore", "*.log\n");
    t.write("wt/a.log", "");
    t.write("wt/a.ex", "");
    t.write("wt/a.txt", "");
    EXPECT_EQ(walked(t / "wt"), (Files{"a.txt"}));

    // A repository nested below the start stops the outer .gitignore at its root.
    t.mkdir("outer/.git");
    t.write("outer/.gitignore", "*.log\n");
    t.mkdir("outer/inner/.git");
    t.write("outer/inner/x.log", "");
    t.write("outer/y.log", "");
    EXPECT_EQ(walked(t / "outer"), (Files{"inner/x.log"}));
}

TEST(Walker, ParentsIgnoreFilesApplyToTheStart) {
    TempTree t;
    t.mkdir("repo/.git");
    t.write("repo/.gitignore", "*.log\n/sub/top.txt\n");
    t.write("repo/.ignore", "!special.log\n");
    t.write("repo/sub/a.log", "");
    t.write("repo/sub/special.log", "");
    t.write("repo/sub/top.txt", "");
    t.write("repo/sub/ok.txt", "");
    EXPECT_EQ(walked(t / "repo/sub"), (Files{"ok.txt", "special.log"}));
}

TEST(Walker, DepthLimitAndEarlyStop) {
    TempTree t;
    std::string rel;
    for (int d = 1; d <= 25; ++d) {
        rel += "d" + std::to_string(d) + "/";
        t.write(rel + "f", "");  // the file in dN is at depth N + 1
    }
    t.write("top", "");
    const Files files = walked(t.root());
    ASSERT_EQ(files.size(), 24u);  // top plus the files down to d23/f at depth 24
    EXPECT_TRUE(std::count_if(files.begin(), files.end(),
                              [](auto& f) { return f.ends_with("d23/f"); }) == 1);
    int seen = 0;
    walk_files(t.root(), [&](const WalkedFile&) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(walked(t / "missing").empty());
    EXPECT_TRUE(walked(t / "top").empty());
}

}  // namespace
}  // namespace vantrel::tools::files::walk
