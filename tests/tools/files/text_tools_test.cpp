// read_file, write_file, edit_file and multi_edit through their registered bodies.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "tool_fixture.hpp"
#include "tools/files/safe_write.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempTree;

using Tools = testing::FileToolTest;

std::string numbered_lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\n";
    return s;
}

TEST_F(Tools, ReadFileWindows) {
    tree.write("empty", "");
    tree.write("three", "a\nb\nc\n");
    tree.write("many", numbered_lines(1, 2500));
    tree.write("crlf", "x\r\ny\r\nlone\rcr");
    EXPECT_EQ(ok("read_file", {{"path", "empty"}}), "(no lines from line 1; the file has 0 lines)");
    EXPECT_EQ(ok("read_file", {{"path", "three"}, {"offset", 5}}),
              "(no lines from line 5; the file has 3 lines)");
    EXPECT_EQ(ok("read_file", {{"path", "three"}, {"offset", 0}}),
              "     1\ta\n     2\tb\n     3\tc\n");
    EXPECT_EQ(ok("read_file", {{"path", "three"}, {"limit", 0}}),
              "     1\ta\n\xE2\x80\xA6 2 more lines (use offset 2)\n");
    // Numbers written with a fraction or below zero count as absent.
    for (const char* raw : {R"({"path":"three","offset":5.0})", R"({"path":"three","offset":-2})",
                            R"({"path":"three","offset":"2"})"})
        EXPECT_EQ(ok("read_file", json::parse(raw)), "     1\ta\n     2\tb\n     3\tc\n") << raw;

    const std::string full = ok("read_file", {{"path", "many"}});
    EXPECT_TRUE(full.starts_with("     1\tL1\n     2\tL2\n"));
    EXPECT_TRUE(full.ends_with("  2000\tL2000\n\xE2\x80\xA6 500 more lines (use offset 2001)\n"))
        << full.substr(full.size() - 80);
    const std::string tail = ok("read_file", {{"path", "many"}, {"offset", 2001}, {"limit", 5000}});
    EXPECT_TRUE(tail.starts_with("  2001\tL2001\n"));
    EXPECT_TRUE(tail.ends_with("  2500\tL2500\n"));
    EXPECT_EQ(ok("read_file", {{"path", "many"}, {"offset", 2499}, {"limit", 1}}),
              "  2499\tL2499\n\xE2\x80\xA6 1 more lines (use offset 2500)\n");

    EXPECT_EQ(ok("read_file", {{"path", "crlf"}}), "     1\tx\n     2\ty\n     3\tlone\rcr\n");
}

TEST_F(Tools, ReadFileCutsAndRefusals) {
    tree.write("long", std::string(2500, 'z') + "\n\xC3\xA9\xFF!\n");
    const std::string lines = ok("read_file", {{"path", "long"}});
    EXPECT_EQ(lines, "     1\t" + std::string(2000, 'z') + "\n     2\t\xC3\xA9\xEF\xBF\xBD!\n");

    std::string lines_8000;  // 100 lines of 80 bytes
    for (int i = 0; i < 100; ++i) lines_8000 += std::string(79, 'a') + "\n";
    std::string nul_at_8000 = lines_8000, nul_at_8001 = lines_8000 + std::string(1, '\0');
    nul_at_8000[7999] = '\0';
    tree.write("nul8000", nul_at_8000);
    tree.write("nul8001", nul_at_8001);
    EXPECT_EQ(err("read_file", {{"path", "nul8000"}}), p("nul8000") + " looks like a binary file");
    EXPECT_EQ(ok("read_file", {{"path", "nul8001"}, {"offset", 100}}),
              "   100\t" + std::string(79, 'a') + "\n   101\t" + std::string(1, '\0') + "\n");

    tree.write("big", std::string(2'097'153, 'b'));
    tree.write("edge", std::string(2'097'152, 'b'));
    EXPECT_EQ(err("read_file", {{"path", "big"}}),
              p("big") + " is larger than 2 MB; read it with grep or the shell");
    EXPECT_FALSE(call("read_file", {{"path", "edge"}}).is_error);
    // A device without end is refused at the limit, not read into memory.
    EXPECT_EQ(err("read_file", {{"path", "/dev/zero"}}),
              "/dev/zero is larger than 2 MB; read it with grep or the shell");

    tree.mkdir("sub");
    EXPECT_EQ(err("read_file", {{"path", "sub"}}), p("sub") + " is a folder; use list_dir");
    EXPECT_EQ(err("read_file", {{"path", "nope/../x"}}),
              "Cannot read " + p("x") + ": No such file or directory");
    EXPECT_EQ(err("read_file", {{"path", "  "}}), "path is required");
    close_workdir();
    EXPECT_EQ(err("read_file", {{"path", "x"}}),
              "No working folder is open. Use an absolute path.");
}

TEST_F(Tools, WriteFileCreatesThenOverwrites) {
    EXPECT_EQ(ok("write_file", {{"path", "new/deeper/f.txt"}, {"content", "hello"}}),
              "Created " + p("new/deeper/f.txt") + " (5 bytes)");
    EXPECT_EQ(ok("write_file", {{"path", "new/deeper/f.txt"}, {"content", "world"}}),
              "Overwrote " + p("new/deeper/f.txt") + " (5 bytes)");
    EXPECT_EQ(tree.read("new/deeper/f.txt"), "world");
    EXPECT_EQ(ok("write_file", {{"path", "empty.txt"}}),
              "Created " + p("empty.txt") + " (0 bytes)");
    tree.mkdir("dir");
    EXPECT_EQ(err("write_file", {{"path", "dir"}, {"content", "x"}}),
              "Cannot write " + p("dir") + ": Is a directory");
    tree.write("file", "x");
    EXPECT_EQ(err("write_file", {{"path", "file/below"}, {"content", "x"}}), "Not a directory");
    // Nothing but the file itself is left in the folder.
    int count = 0;
    for (const auto& e : fs::directory_iterator(tree / "new/deeper")) count += !e.is_directory();
    EXPECT_EQ(count, 1);
}

TEST_F(Tools, WritesKeepModeAndLinks) {
    const auto script = tree.write("run.sh", "old");
    fs::permissions(script, fs::perms(0750));
    fs::create_symlink("run.sh", tree / "link.sh");
    EXPECT_EQ(ok("write_file", {{"path", "link.sh"}, {"content", "new"}}),
              "Overwrote " + p("link.sh") + " (3 bytes)");
    EXPECT_TRUE(fs::is_symlink(tree / "link.sh"));
    EXPECT_EQ(tree.read("run.sh"), "new");
    EXPECT_EQ(fs::status(script).permissions(), fs::perms(0750));
    ok("edit_file", {{"path", "link.sh"}, {"old_string", "new"}, {"new_string", "newer"}});
    EXPECT_TRUE(fs::is_symlink(tree / "link.sh"));
    EXPECT_EQ(tree.read("run.sh"), "newer");
    EXPECT_EQ(fs::status(script).permissions(), fs::perms(0750));
    // A dangling link names the file to create.
    fs::create_symlink("made.txt", tree / "dangling");
    EXPECT_EQ(ok("write_file", {{"path", "dangling"}, {"content", "x"}}),
              "Created " + p("dangling") + " (1 bytes)");
    EXPECT_EQ(tree.read("made.txt"), "x");
}

TEST_F(Tools, FailedWriteLeavesTheOldFileWhole) {
    tree.write("keep.txt", "precious");
    // In process, so that the limit below applies to the bodies themselves.
    core::ToolContext run;
    run.workdir = tree.root();
    const core::AppConfig settings;
    bind_builtin_tools();
    const auto in_process = [&](std::string_view tool, const json& args) {
        return run_tool_body(tool, args, CallContext{run, settings, {}, nullptr});
    };
    // A file size limit makes the write fail half way, as a full disk would.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written =
        in_process("write_file", {{"path", "keep.txt"}, {"content", "replaced, longer"}});
    const auto edited = in_process(
        "edit_file",
        {{"path", "keep.txt"}, {"old_string", "precious"}, {"new_string", "much longer"}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(written.text, "Cannot write " + p("keep.txt") + ": File too large");
    EXPECT_EQ(edited.text, "File too large");
    EXPECT_EQ(tree.read("keep.txt"), "precious");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tree.root())) ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file was left behind";

    if (::geteuid() != 0) {
        // No temporary file can be made in a closed folder: the file is written in place.
        fs::permissions(tree.root(), fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_TRUE(!replace_file_contents(tree / "keep.txt", "in place"));
        fs::permissions(tree.root(), fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(tree.read("keep.txt"), "in place");
    }
}

TEST_F(Tools, EditFile) {
    tree.write("crlf", "a\r\nb\r\n");
    EXPECT_EQ(ok("edit_file", {{"path", "crlf"}, {"old_string", "a\nb"}, {"new_string", "x\ny"}}),
              "Edited " + p("crlf") + " (1 replacement)");
    EXPECT_EQ(tree.read("crlf"), "x\r\ny\r\n");

    tree.write("aaa", "aaa");
    ok("edit_file", {{"path", "aaa"}, {"old_string", "aa"}, {"new_string", "x"}});
    EXPECT_EQ(tree.read("aaa"), "xa");

    tree.write("three", "k k k");
    EXPECT_EQ(err("edit_file", {{"path", "three"}, {"old_string", "k"}, {"new_string", "v"}}),
              "old_string matches 3 places; add more context or set replace_all");
    EXPECT_EQ(tree.read("three"), "k k k");
    EXPECT_EQ(
        ok("edit_file",
           {{"path", "three"}, {"old_string", "k"}, {"new_string", "v"}, {"replace_all", true}}),
        "Edited " + p("three") + " (3 replacements)");
    EXPECT_EQ(tree.read("three"), "v v v");
    EXPECT_EQ(ok("edit_file", {{"path", "three"},
                               {"old_string", "v v v"},
                               {"new_string", "w"},
                               {"replace_all", true}}),
              "Edited " + p("three") + " (1 replacement)");

    EXPECT_EQ(err("edit_file", {{"path", "three"}, {"old_string", "zz"}, {"new_string", "v"}}),
              "old_string was not found. Read the file again and copy the exact text.");
    EXPECT_EQ(err("edit_file", {{"path", "missing"}, {"old_string", ""}, {"new_string", "v"}}),
              "old_string must not be empty");
    EXPECT_EQ(err("edit_file", {{"path", "missing"}, {"old_string", "v"}, {"new_string", "v"}}),
              "old_string and new_string are the same");
    EXPECT_EQ(err("edit_file", {{"path", "missing"}, {"old_string", "v"}, {"new_string", "w"}}),
              "Cannot read " + p("missing") + ": No such file or directory");
    tree.write("latin1", "caf\xE9");
    EXPECT_EQ(err("edit_file", {{"path", "latin1"}, {"old_string", "caf"}, {"new_string", "w"}}),
              "Cannot read " + p("latin1") + ": stream did not contain valid UTF-8");
}

TEST_F(Tools, MultiEditIsAllOrNothing) {
    tree.write("f", "one two three");
    const auto edits = [](std::initializer_list<std::pair<const char*, const char*>> list) {
        json a = json::array();
        for (auto [o, n] : list) a.push_back({{"old_string", o}, {"new_string", n}});
        return a;
    };
    EXPECT_EQ(err("multi_edit", {{"path", "f"}, {"edits", edits({{"one", "1"}, {"four", "4"}})}}),
              "Edit 2: old_string was not found. Nothing was changed.");
    EXPECT_EQ(tree.read("f"), "one two three");
    EXPECT_EQ(ok("multi_edit", {{"path", "f"}, {"edits", edits({{"one", "1"}, {"1 two", "12"}})}}),
              "Applied 2 edits to " + p("f"));
    EXPECT_EQ(tree.read("f"), "12 three");
    EXPECT_EQ(ok("multi_edit", {{"path", "f"}, {"edits", edits({{"three", "3"}})}}),
              "Applied 1 edit to " + p("f"));

    tree.write("g", "x x");
    EXPECT_EQ(err("multi_edit", {{"path", "g"}, {"edits", edits({{"x", "y"}})}}),
              "Edit 1: old_string matches 2 places; add context or set replace_all. Nothing was "
              "changed.");
    EXPECT_EQ(
        ok("multi_edit",
           {{"path", "g"},
            {"edits",
             json::array({{{"old_string", "x"}, {"new_string", "y"}, {"replace_all", true}}})}}),
        "Applied 1 edit to " + p("g"));
    EXPECT_EQ(tree.read("g"), "y y");
    // A non-object element reads as empty texts.
    EXPECT_EQ(
        err("multi_edit", {{"path", "g"}, {"edits", json::array({edits({{"y y", "z"}})[0], 7})}}),
        "Edit 2: old_string must be non-empty and differ from new_string");
    for (const json& bad : {json("x"), json::array(), json(nullptr)})
        EXPECT_EQ(err("multi_edit", {{"path", "g"}, {"edits", bad}}), "edits must not be empty");
    EXPECT_EQ(err("multi_edit", {{"path", "g"}}), "edits must not be empty");

    // The CRLF test uses the text as first read; later edits search the working copy.
    tree.write("crlf", "a\r\nb\r\n");
    EXPECT_EQ(
        ok("multi_edit", {{"path", "crlf"}, {"edits", edits({{"a\nb", "p\nq"}, {"q\n", "r\n"}})}}),
        "Applied 2 edits to " + p("crlf"));
    EXPECT_EQ(tree.read("crlf"), "p\r\nr\r\n");
}

}  // namespace
}  // namespace vantrel::tools::files
