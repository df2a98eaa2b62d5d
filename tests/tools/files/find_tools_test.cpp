// list_dir, glob, grep, move_path and delete_path through their registered bodies.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "rt/cancel.hpp"
#include "tool_fixture.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempTree;

using FindTools = testing::FileToolTest;

// Folders come first with a trailing slash, then the other entries with their size, both groups in
// order of lower-cased name.
TEST_F(FindTools, ListDir) {
    tree.write("list/b.txt", "abc");
    tree.mkdir("list/A");
    tree.write("list/a.txt", "");
    tree.write("list/\xC3\x89t\xC3\xA9.txt", "x");  // sorts by its lower-cased name
    tree.mkdir("list/zdir");
    fs::create_symlink("A", tree / "list/alink");  // a link to a folder is no folder
    // The 1 B shown for alink is the length of its target text "A": the link itself is measured,
    // not what it points to.
    EXPECT_EQ(
        ok("list_dir", {{"path", "list"}}),
        "A/\nzdir/\na.txt  (0 B)\nalink  (1 B)\nb.txt  (3 B)\n\xC3\x89t\xC3\xA9.txt  (1 B)\n");
    tree.mkdir("empty");
    EXPECT_EQ(ok("list_dir", {{"path", "empty"}}), "(empty folder)\n");
    // Four-digit names make text order equal number order. Of f1000 to f1502 the first 500 are
    // listed, up to f1499, and one more line counts the 3 left over, which makes 501 line ends.
    for (int i = 0; i < 503; ++i) tree.write("many/f" + std::to_string(1000 + i), "");
    const std::string many = ok("list_dir", {{"path", "many"}});
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 501);
    EXPECT_TRUE(many.starts_with("f1000  (0 B)\n"));
    EXPECT_TRUE(many.ends_with("f1499  (0 B)\n\xE2\x80\xA6 3 more\n"));
    EXPECT_EQ(err("list_dir", {{"path", "nope"}}),
              "Cannot list " + p("nope") + ": No such file or directory");
    EXPECT_EQ(err("list_dir", {{"path", "list/b.txt"}}),
              "Cannot list " + p("list/b.txt") + ": Not a directory");
    // No path: the working folder; none open: the call says so.
    EXPECT_TRUE(ok("list_dir", json::object()).starts_with("empty/\n"));
    close_workdir();
    // A blank path is treated like a missing one, so it needs the working folder that was just
    // closed.
    EXPECT_EQ(err("list_dir", {{"path", " "}}),
              "No working folder is open. Pass an absolute path.");
}

TEST_F(FindTools, Glob) {
    tree.write("src/deep/x.rs", "");
    tree.write("src/main.rs", "");
    tree.write("README.md", "");
    tree.write(".hidden/y.rs", "");
    tree.write("target/z.rs", "");
    tree.write(".gitignore", "target/\n");
    // Outside a repository .gitignore has no effect; .ignore has.
    EXPECT_EQ(ok("glob", {{"pattern", "*.rs"}}), "src/deep/x.rs\nsrc/main.rs\ntarget/z.rs");
    // An empty .git folder is enough for the tree to count as a repository. From here on
    // .gitignore applies and target/z.rs drops out of the results; .hidden/y.rs is absent both
    // before and after.
    tree.mkdir(".git");
    EXPECT_EQ(ok("glob", {{"pattern", "*.rs"}}), "src/deep/x.rs\nsrc/main.rs");
    EXPECT_EQ(ok("glob", {{"pattern", "**/*.RS"}}), "(no files matched)");
    EXPECT_EQ(ok("glob", {{"pattern", "{README,src/main}.{md,rs}"}}), "README.md\nsrc/main.rs");
    // Results are relative to the searched folder, hence "x.rs" and not "src/deep/x.rs".
    EXPECT_EQ(ok("glob", {{"pattern", "*.rs"}, {"path", "src/deep"}}), "x.rs");
    // A folder that does not exist gives an empty result, not an error, unlike in list_dir.
    EXPECT_EQ(ok("glob", {{"pattern", "*"}, {"path", "missing"}}), "(no files matched)");
    EXPECT_EQ(err("glob", {{"pattern", "*.[rs"}}),
              "Invalid glob: error parsing glob '*.[rs': unclosed character class; missing ']'");
    EXPECT_TRUE(err("glob", {{"pattern", "{a,b"}}).starts_with("Invalid glob: "));

    for (int i = 0; i < 520; ++i) tree.write("gen/f" + std::to_string(i) + ".txt", "");
    const std::string capped = ok("glob", {{"pattern", "gen/*.txt"}});
    // The 500 results each end in a newline here, and the closing note has none, so the count is
    // exactly 500.
    EXPECT_EQ(std::count(capped.begin(), capped.end(), '\n'), 500);
    EXPECT_TRUE(
        capped.ends_with(".txt\n\xE2\x80\xA6 (stopped at 500 results; narrow the pattern)"));

    // A cancelled run stops the walk (in process: the token is cancelled before the call).
    core::ToolContext run;
    run.workdir = tree.root();
    run.cancel.cancel();
    const core::AppConfig settings;
    bind_builtin_tools();
    for (const char* tool : {"glob", "grep"}) {
        const auto out =
            run_tool_body(tool, {{"pattern", "x"}}, CallContext{run, settings, {}, nullptr});
        // Stopping must show up as an error; an empty success would read as "nothing matched".
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, "Stopped");
    }
}

TEST_F(FindTools, Grep) {
    tree.write("src/main.rs", "use std;\n\nfn main() {\r\n    println!(\"Main\");\n}\n");
    tree.write("src/a/b.rs", "fn main_b() {}\n");
    // The second line's match starts after 1000 other characters, far beyond the part of a line
    // that grep shows.
    tree.write("notes.txt", "a fn main mention\n" + std::string(1000, 'q') + " fn main\n");
    // The explicit length of 8 keeps the NUL at the end, which construction from a plain C string
    // would drop.
    tree.write("bin.dat", std::string("fn main\0", 8));
    tree.write("huge.log", std::string(3'000'000, 'x') + "fn main\n");
    tree.write("latin1.txt", "caf\xE9 fn main\n");
    EXPECT_EQ(ok("grep", {{"pattern", "fn main"}, {"glob", "*.rs"}}),
              "src/main.rs:3: fn main() {\nsrc/a/b.rs:1: fn main_b() {}\n");
    // A glob that misses the display path may still match the file name.
    EXPECT_EQ(ok("grep", {{"pattern", "main_b"}, {"glob", "b.rs"}}),
              "src/a/b.rs:1: fn main_b() {}\n");
    EXPECT_EQ(ok("grep", {{"pattern", "fn main\\b"}, {"glob", "   "}, {"path", "notes.txt"}}),
              "notes.txt:1: a fn main mention\nnotes.txt:2: " + std::string(300, 'q') + "\n");
    // The lone byte E9 is not valid UTF-8, yet "." matches it. The output replaces it with U+FFFD,
    // so the result is valid text.
    EXPECT_EQ(ok("grep", {{"pattern", "caf. fn"}}), "latin1.txt:1: caf\xEF\xBF\xBD fn main\n");
    EXPECT_EQ(ok("grep", {{"pattern", "main\""}, {"case_insensitive", true}}),
              "src/main.rs:4:     println!(\"Main\");\n");
    EXPECT_EQ(ok("grep", {{"pattern", "main\""}}), "(no matches)");
    EXPECT_EQ(ok("grep", {{"pattern", "\\{$"}, {"path", "src/main.rs"}}),
              "main.rs:3: fn main() {\n");
    EXPECT_EQ(ok("grep", {{"pattern", "^$"}, {"path", "src/main.rs"}}), "main.rs:2: \n");

    const std::string bad = err("grep", {{"pattern", "("}});
    EXPECT_TRUE(bad.starts_with("Invalid regex: missing closing parenthesis")) << bad;
    EXPECT_TRUE(err("grep", {{"pattern", "x"}, {"glob", "[x"}}).starts_with("Invalid glob: "));
    // The nested counts multiply to 10,000 copies of the inner group, so the pattern is refused at
    // compile time, before a file is searched.
    EXPECT_TRUE(err("grep", {{"pattern", "(?:(?:ab|cd){1000}){10}"}})
                    .starts_with("Invalid regex: regular expression is too large"));

    std::string lines;
    // 250 matching lines against a limit of 200: the last one shown is "hit 200", and the note
    // follows it.
    for (int i = 1; i <= 250; ++i) lines += "hit " + std::to_string(i) + "\n";
    tree.write("z/hits.txt", lines);
    const std::string capped = ok("grep", {{"pattern", "hit"}, {"path", "z"}});
    EXPECT_TRUE(
        capped.ends_with("hits.txt:200: hit 200\n\xE2\x80\xA6 (stopped at 200 matches; "
                         "narrow the pattern)\n"));
}

TEST_F(FindTools, GrepEndsWithAnErrorWhenTheEngineGivesUp) {
    // Catastrophic backtracking must not read as "no match".
    tree.write("a.txt", "fine\n" + std::string(40, 'a') + "b\n");
    // The "b" keeps "$" from matching, so the engine tries the ways to split 40 letters between
    // the two nested "+", a number that doubles with each letter. The match limit ends this, and
    // the error names the file and line where it happened.
    EXPECT_EQ(err("grep", {{"pattern", "(a+)+$"}}),
              "Search stopped at a.txt:2: regex match failed: match limit exceeded");
}

TEST_F(FindTools, MovePath) {
    tree.write("a.txt", "A");
    tree.write("b.txt", "B");
    EXPECT_EQ(err("move_path", {{"from", "a.txt"}, {"to", "b.txt"}}),
              p("b.txt") + " already exists; set overwrite to replace it");
    EXPECT_EQ(ok("move_path", {{"from", "a.txt"}, {"to", "b.txt"}, {"overwrite", true}}),
              "Moved " + p("a.txt") + " to " + p("b.txt"));
    EXPECT_EQ(tree.read("b.txt"), "A");
    EXPECT_FALSE(fs::exists(tree / "a.txt"));
    // Parent folders that are missing at the destination, here new/dirs, are created by the move.
    EXPECT_EQ(ok("move_path", {{"from", "b.txt"}, {"to", "new/dirs/c.txt"}}),
              "Moved " + p("b.txt") + " to " + p("new/dirs/c.txt"));
    EXPECT_EQ(err("move_path", {{"from", "gone"}, {"to", "x"}}), p("gone") + " does not exist");
    tree.write("d/inner", "");
    tree.write("full/x", "");
    // Setting overwrite replaces a file, but it does not clear out a folder that has content.
    EXPECT_EQ(err("move_path", {{"from", "d"}, {"to", "full"}, {"overwrite", true}}),
              "Cannot move " + p("d") + " to " + p("full") + ": Directory not empty");
    EXPECT_EQ(err("move_path", {{"from", "d"}, {"to", "d/sub"}}),
              "Cannot move " + p("d") + " to " + p("d/sub") + ": Invalid argument");
    // The parent of the destination, d/inner, is a file, so no folder can be made there. That step
    // fails before the move itself, and its message comes without the "Cannot move" prefix.
    EXPECT_EQ(err("move_path", {{"from", "d"}, {"to", "d/inner/sub"}}), "Not a directory");
    // The message says "path" whichever argument is absent; here it is "to".
    EXPECT_EQ(err("move_path", {{"from", "d"}}), "path is required");
}

TEST_F(FindTools, MovePathOntoTheSameFileKeepsIt) {
    tree.write("a.txt", "A");
    fs::create_hard_link(tree / "a.txt", tree / "hard.txt");
    fs::create_symlink("a.txt", tree / "soft.txt");
    // The same path written another way, another hard link, a link to it (either way round):
    // clearing the destination would delete the file being moved.
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"a.txt", "./a.txt"},
                                                          {"a.txt", "hard.txt"},
                                                          {"soft.txt", "a.txt"},
                                                          {"a.txt", "soft.txt"}}) {
        // With overwrite off, a plain existence check would answer "already exists". Expecting the
        // same text for both values means the same-file check has to come first.
        for (bool overwrite : {true, false}) {
            // The destination is normalized as text only: "./a.txt" is reported as a.txt, while
            // soft.txt keeps its own name and is not resolved to its target.
            EXPECT_EQ(err("move_path", {{"from", from}, {"to", to}, {"overwrite", overwrite}}),
                      p(from) + " and " + (tree.root() / to).lexically_normal().string() +
                          " are the same file; nothing was moved")
                << from << " -> " << to;
        }
    }
    EXPECT_EQ(tree.read("a.txt"), "A");
    EXPECT_EQ(tree.read("hard.txt"), "A");
    EXPECT_EQ(tree.read("soft.txt"), "A");
}

TEST_F(FindTools, MoveAcrossFileSystems) {
    // /dev/shm is a tmpfs; the temp folder usually is not on it.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempTree other;  // in the temp folder
    std::string tmpl = "/dev/shm/vantrel-move-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // the path may be built from it only afterwards.
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    const fs::path shm = tmpl;
    struct stat a {
    }, b{};
    ::stat(tree.root().c_str(), &a);
    ::stat(shm.c_str(), &b);
    // A rename works only within one device. If both folders share one, the calls below would not
    // reach the cross-device case, so the test cleans up and skips.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(shm);
        GTEST_SKIP() << "same file system";
    }
    const auto script = tree.write("run.sh", "#!/bin/sh\n");
    // 0754 is an unusual mode, so a copy that got default permissions would not pass for one that
    // kept the source's.
    fs::permissions(script, fs::perms(0754));
    tree.write("dir/f", "");
    EXPECT_EQ(ok("move_path", {{"from", "run.sh"}, {"to", (shm / "run.sh").string()}}),
              "Moved " + p("run.sh") + " to " + (shm / "run.sh").string());
    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(fs::status(shm / "run.sh").permissions(), fs::perms(0754));
    // A single file can cross file systems, and its source is gone afterwards; a folder is
    // refused.
    EXPECT_EQ(err("move_path", {{"from", "dir"}, {"to", (shm / "dir").string()}}),
              "Cannot move " + p("dir") + " to " + (shm / "dir").string() +
                  ": cannot move a folder across file systems");
    fs::remove_all(shm);
}

TEST_F(FindTools, DeletePath) {
    EXPECT_EQ(err("delete_path", {{"path", "/"}}),
              "Refusing to delete a drive or file system root");
    // The parent of the root is the root, so "/.." must be recognized as "/" after normalizing.
    EXPECT_EQ(err("delete_path", {{"path", "/.."}}),
              "Refusing to delete a drive or file system root");
    tree.mkdir("sub");
    // Four spellings of the working folder: plain, through a subfolder and back, with a trailing
    // slash, and relative. Comparing the raw text would let some of them through.
    for (const std::string& self : {p("."), p("sub/.."), p("") + "/", std::string(".")})
        EXPECT_EQ(err("delete_path", {{"path", self}}),
                  "Refusing to delete the working folder itself")
            << self;
    tree.write("full/f", "x");
    const std::string not_empty = err("delete_path", {{"path", "full"}});
    EXPECT_EQ(not_empty, p("full") +
                             " is a folder that is not empty; set recursive to delete it "
                             "(Directory not empty)");
    EXPECT_EQ(ok("delete_path", {{"path", "full"}, {"recursive", true}}),
              "Deleted folder " + p("full"));
    // An empty folder can be deleted without recursive.
    EXPECT_EQ(ok("delete_path", {{"path", "sub"}}), "Deleted folder " + p("sub"));
    tree.write("target/keep", "k");
    fs::create_symlink("target", tree / "link");
    // The answer says "Deleted" and not "Deleted folder", because the link is removed as an entry
    // of its own and target/keep survives.
    EXPECT_EQ(ok("delete_path", {{"path", "link"}}), "Deleted " + p("link"));
    EXPECT_TRUE(fs::exists(tree / "target/keep"));
    EXPECT_EQ(err("delete_path", {{"path", "link"}}),
              "Cannot delete " + p("link") + ": No such file or directory");
    EXPECT_EQ(ok("delete_path", {{"path", "target/keep"}}), "Deleted " + p("target/keep"));

    // A folder's links are removed, not followed; a Stop leaves what it has not reached.
    tree.write("target/keep", "k");
    tree.write("tree/a/b.txt", "b");
    fs::create_symlink(tree / "target", tree / "tree/a/link");
    rt::CancelToken stop;
    stop.cancel();
    // Called directly so that the test can pass its own token. It is cancelled beforehand, so
    // b.txt must still be there, although the message speaks of a part already deleted.
    auto stopped = delete_path(tree / "tree", true, std::nullopt, stop);
    EXPECT_TRUE(stopped.is_error);
    EXPECT_EQ(stopped.text, "Stopped. Part of " + p("tree") + " was deleted already.");
    EXPECT_TRUE(fs::exists(tree / "tree/a/b.txt"));
    // The same tree now goes completely. Its inner link points to target by absolute path, and
    // following it would have taken target/keep along.
    EXPECT_EQ(ok("delete_path", {{"path", "tree"}, {"recursive", true}}),
              "Deleted folder " + p("tree"));
    EXPECT_FALSE(fs::exists(tree / "tree"));
    EXPECT_TRUE(fs::exists(tree / "target/keep"));
}

}  // namespace
}  // namespace vantrel::tools::files
