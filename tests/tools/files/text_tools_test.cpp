// read_file, write_file, edit_file and multi_edit through their registered bodies.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "as_user.hpp"
#include "core/settings.hpp"
#include "tool_fixture.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/safe_write.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::as_user;
using testing::give_to_plain_user;
using testing::plain_user;
using testing::TempTree;

using Tools = testing::FileToolTest;

// Runs the text tools on real files in a private temporary folder, compares their exact answers
// and then reads the disk back to see what really changed. Most tests go through the fixture's ok
// and err, which send a call to the tool runner and also check whether the answer is an error. One
// test runs the bodies in its own process and another calls the tool functions under as_user,
// because file size limits and permissions act on the process that writes. Those two must put
// back, or keep confined, whatever limits and modes they change.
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
    // An offset past the last line is an ordinary answer, not an error, and an empty file counts 0
    // lines.
    EXPECT_EQ(ok("read_file", {{"path", "empty"}}), "(no lines from line 1; the file has 0 lines)");
    EXPECT_EQ(ok("read_file", {{"path", "three"}, {"offset", 5}}),
              "(no lines from line 5; the file has 3 lines)");
    // Offsets count from 1, and 0 is read as the first line.
    EXPECT_EQ(ok("read_file", {{"path", "three"}, {"offset", 0}}),
              "     1\ta\n     2\tb\n     3\tc\n");
    // A limit of 0 still shows one line. Of three lines two are then left, so the note says 2 and
    // names offset 2 as the place to go on.
    EXPECT_EQ(ok("read_file", {{"path", "three"}, {"limit", 0}}),
              "     1\ta\n\xE2\x80\xA6 2 more lines (use offset 2)\n");
    // Numbers written with a fraction or below zero count as absent.
    for (const char* raw : {R"({"path":"three","offset":5.0})", R"({"path":"three","offset":-2})",
                            R"({"path":"three","offset":"2"})"})
        EXPECT_EQ(ok("read_file", json::parse(raw)), "     1\ta\n     2\tb\n     3\tc\n") << raw;

    // With no limit the window is 2000 lines: 2500 - 2000 leaves 500, and the next offset is 2001.
    const std::string full = ok("read_file", {{"path", "many"}});
    EXPECT_TRUE(full.starts_with("     1\tL1\n     2\tL2\n"));
    EXPECT_TRUE(full.ends_with("  2000\tL2000\n\xE2\x80\xA6 500 more lines (use offset 2001)\n"))
        << full.substr(full.size() - 80);
    const std::string tail = ok("read_file", {{"path", "many"}, {"offset", 2001}, {"limit", 5000}});
    EXPECT_TRUE(tail.starts_with("  2001\tL2001\n"));
    EXPECT_TRUE(tail.ends_with("  2500\tL2500\n"));
    EXPECT_EQ(ok("read_file", {{"path", "many"}, {"offset", 2499}, {"limit", 1}}),
              "  2499\tL2499\n\xE2\x80\xA6 1 more lines (use offset 2500)\n");

    // A CR goes away only as part of a CRLF ending. The one inside the last line is text and
    // stays, and that line gets a newline although the file has none there.
    EXPECT_EQ(ok("read_file", {{"path", "crlf"}}), "     1\tx\n     2\ty\n     3\tlone\rcr\n");
}

TEST_F(Tools, ReadFileCutsAndRefusals) {
    // The first line is 500 characters over the cut at 2000 and loses them without a mark. The
    // second holds a valid two-byte character and then a stray 0xFF, which comes back as the
    // replacement character U+FFFD.
    tree.write("long", std::string(2500, 'z') + "\n\xC3\xA9\xFF!\n");
    const std::string lines = ok("read_file", {{"path", "long"}});
    EXPECT_EQ(lines, "     1\t" + std::string(2000, 'z') + "\n     2\t\xC3\xA9\xEF\xBF\xBD!\n");

    std::string lines_8000;  // 100 lines of 80 bytes
    for (int i = 0; i < 100; ++i) lines_8000 += std::string(79, 'a') + "\n";
    // Both files probe the edge of the binary check. Index 7999 is the 8000th byte and still
    // counts; the NUL appended to the other copy is byte 8001 and goes unnoticed.
    std::string nul_at_8000 = lines_8000, nul_at_8001 = lines_8000 + std::string(1, '\0');
    nul_at_8000[7999] = '\0';
    tree.write("nul8000", nul_at_8000);
    tree.write("nul8001", nul_at_8001);
    EXPECT_EQ(err("read_file", {{"path", "nul8000"}}), p("nul8000") + " looks like a binary file");
    EXPECT_EQ(ok("read_file", {{"path", "nul8001"}, {"offset", 100}}),
              "   100\t" + std::string(79, 'a') + "\n   101\t" + std::string(1, '\0') + "\n");

    // 2 MB here means 2 * 1024 * 1024 = 2097152 bytes. A file of exactly that size is read, one
    // byte more is refused.
    tree.write("big", std::string(2'097'153, 'b'));
    tree.write("edge", std::string(2'097'152, 'b'));
    EXPECT_EQ(err("read_file", {{"path", "big"}}),
              p("big") + " is larger than 2 MB; read it with grep or the shell");
    EXPECT_FALSE(call("read_file", {{"path", "edge"}}).is_error);

    tree.mkdir("sub");
    EXPECT_EQ(err("read_file", {{"path", "sub"}}), p("sub") + " is a folder; use list_dir");
    // The path is tidied as text before the file is opened: the folder "nope" does not exist, yet
    // the message names plain x.
    EXPECT_EQ(err("read_file", {{"path", "nope/../x"}}),
              "Cannot read " + p("x") + ": No such file or directory");
    EXPECT_EQ(err("read_file", {{"path", "  "}}), "path is required");
    // This also drops the runner, so the next call starts a new one without a folder. It has to
    // stay last, since relative paths cannot be resolved after it.
    close_workdir();
    EXPECT_EQ(err("read_file", {{"path", "x"}}),
              "No working folder is open. Use an absolute path.");
}

TEST_F(Tools, SpecialFilesAnswerAtOnce) {
    // A plain open of a pipe for reading waits until a writer appears, so the tools have to find
    // out the file type without such a wait or this test would hang.
    const fs::path fifo = tree / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("pipe", tree / "to-pipe");
    const std::string refused = " is a named pipe, not a regular file";
    EXPECT_EQ(err("read_file", {{"path", "pipe"}}), p("pipe") + refused);
    // The link is followed to judge the type, but the message keeps the name the caller gave.
    EXPECT_EQ(err("read_file", {{"path", "to-pipe"}}), p("to-pipe") + refused);
    // A device without end is refused too, not read into memory.
    EXPECT_EQ(err("read_file", {{"path", "/dev/zero"}}),
              "/dev/zero is a device, not a regular file");
    // The edit tools give the same reason as read_file, worded as a failed read.
    const std::string cannot =
        "Cannot read " + p("pipe") + ": it is a named pipe, not a regular file";
    EXPECT_EQ(err("edit_file", {{"path", "pipe"}, {"old_string", "a"}, {"new_string", "b"}}),
              cannot);
    EXPECT_EQ(
        err("multi_edit", {{"path", "pipe"},
                           {"edits", json::array({{{"old_string", "a"}, {"new_string", "b"}}})}}),
        cannot);
    // Writing waits for no reader: none is there, so the write is refused...
    EXPECT_EQ(err("write_file", {{"path", "pipe"}, {"content", "x"}}),
              "Cannot write " + p("pipe") + ": No such device or address");
    // ...and one that never reads leaves the write to the run's Stop.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader opens without blocking because no writer exists yet. It must stay open until the
    // call has answered, or the write would fail for want of a reader instead of waiting.
    ASSERT_GE(reader, 0);
    // 1 << 20 bytes are more than a pipe holds by default, so the write fills it and then waits.
    // Only the cancel after 300 ms ends the call.
    const auto stopped =
        call("write_file", {{"path", "pipe"}, {"content", std::string(1 << 20, 'x')}}, 300);
    ::close(reader);
    EXPECT_TRUE(stopped.is_error);
    EXPECT_EQ(stopped.text, "Cannot write " + p("pipe") + ": Operation canceled");
}

TEST_F(Tools, WriteFileCreatesThenOverwrites) {
    // Missing parent folders are made on the way. The second call finds the file there and so
    // answers "Overwrote".
    EXPECT_EQ(ok("write_file", {{"path", "new/deeper/f.txt"}, {"content", "hello"}}),
              "Created " + p("new/deeper/f.txt") + " (5 bytes)");
    EXPECT_EQ(ok("write_file", {{"path", "new/deeper/f.txt"}, {"content", "world"}}),
              "Overwrote " + p("new/deeper/f.txt") + " (5 bytes)");
    EXPECT_EQ(tree.read("new/deeper/f.txt"), "world");
    // Content that is left out counts as empty text and still creates the file.
    EXPECT_EQ(ok("write_file", {{"path", "empty.txt"}}),
              "Created " + p("empty.txt") + " (0 bytes)");
    tree.mkdir("dir");
    EXPECT_EQ(err("write_file", {{"path", "dir"}, {"content", "x"}}),
              "Cannot write " + p("dir") + ": Is a directory");
    tree.write("file", "x");
    // Here a parent is a regular file, and the answer is the bare system reason without the
    // "Cannot write" lead.
    EXPECT_EQ(err("write_file", {{"path", "file/below"}, {"content", "x"}}), "Not a directory");
    // Nothing but the file itself is left in the folder.
    int count = 0;
    // A temporary file that was not cleaned up would raise this count to 2.
    for (const auto& e : fs::directory_iterator(tree / "new/deeper")) count += !e.is_directory();
    EXPECT_EQ(count, 1);
}

TEST_F(Tools, WritesKeepModeAndLinks) {
    const auto script = tree.write("run.sh", "old");
    fs::permissions(script, fs::perms(0750));
    fs::create_symlink("run.sh", tree / "link.sh");
    // The link has to be resolved before the write. Renaming a new file over the link's own name
    // would turn the link into a regular file and leave run.sh with its old text.
    EXPECT_EQ(ok("write_file", {{"path", "link.sh"}, {"content", "new"}}),
              "Overwrote " + p("link.sh") + " (3 bytes)");
    EXPECT_TRUE(fs::is_symlink(tree / "link.sh"));
    EXPECT_EQ(tree.read("run.sh"), "new");
    EXPECT_EQ(fs::status(script).permissions(), fs::perms(0750));
    // Editing must keep the link and the mode just as a full write does.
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
    // The bodies must be bound in this process before run_tool_body can find them here; the runner
    // used by the other tests is a separate process.
    bind_builtin_tools();
    const auto in_process = [&](std::string_view tool, const json& args) {
        return run_tool_body(tool, args, CallContext{run, settings, {}, nullptr});
    };
    // A file size limit makes the write fail half way, as a full disk would.
    rlimit old{};
    // The limit holds for the whole process, so the old one is kept to be put back.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the tools
    // can report.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, since a process without privileges could not raise a lowered
    // hard limit again. Both new texts, 16 and 11 bytes, go past 4.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The answers are only stored here and checked once the limit is lifted, because it would also
    // hit other files this process writes, such as redirected test output.
    const auto written =
        in_process("write_file", {{"path", "keep.txt"}, {"content", "replaced, longer"}});
    const auto edited = in_process(
        "edit_file",
        {{"path", "keep.txt"}, {"old_string", "precious"}, {"new_string", "much longer"}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    // write_file puts the path before the reason, while edit_file gives the reason alone.
    EXPECT_EQ(written.text, "Cannot write " + p("keep.txt") + ": File too large");
    EXPECT_EQ(edited.text, "File too large");
    EXPECT_EQ(tree.read("keep.txt"), "precious");
    // The folder held keep.txt only, so any other count means something was left over.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tree.root())) ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file was left behind";

    // Root may write to a folder whatever its mode says, so the closed folder would prove nothing
    // there.
    if (::geteuid() != 0) {
        // No temporary file can be made in a closed folder: the file is written in place.
        fs::permissions(tree.root(), fs::perms::owner_write, fs::perm_options::remove);
        // The result converts to false on success, hence the negation.
        EXPECT_TRUE(!replace_file_contents(tree / "keep.txt", "in place"));
        fs::permissions(tree.root(), fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(tree.read("keep.txt"), "in place");
    }
}

// As a user other than root, the tools are refused what a shell is refused, and a write keeps
// the file itself: every hard link, the owner, the group and the mode; a move onto itself
// keeps the file.
TEST(FileWritesAsAUser, FollowTheFileSystem) {
    TempTree tree;
    const fs::path dir = tree.mkdir("u");
    tree.write("u/ro.txt", "old");
    tree.write("u/linked.txt", "one two");
    // A second name for the same inode shows whether a write changes the file itself: replacing it
    // by rename would leave this name with the old text.
    fs::create_hard_link(dir / "linked.txt", dir / "other-name.txt");
    tree.write("u/private.txt", "secret");
    tree.write("u/grouped.txt", "before");
    tree.write("u/closed/w.txt", "in a closed folder");
    give_to_plain_user(dir);
    // Mode 0444 denies writing even to the owner, and 0555 below stops new files in the folder
    // while w.txt in it stays writable.
    fs::permissions(dir / "ro.txt", fs::perms(0444));
    fs::permissions(dir / "private.txt", fs::perms(0640));
    fs::permissions(dir / "grouped.txt", fs::perms(0664));
    fs::permissions(dir / "closed", fs::perms(0555));
    // A group the user is not in: only root can hand the file to it.
    const gid_t other_group = 4242;
    // The owner is set to the plain user again in the same call, so only the group becomes
    // foreign. When this does not work, the group check below is skipped.
    const bool other_group_set = ::geteuid() == 0 && ::chown((dir / "grouped.txt").c_str(),
                                                             plain_user().uid, other_group) == 0;
    struct stat linked_before {};
    ASSERT_EQ(::stat((dir / "linked.txt").c_str(), &linked_before), 0);

    // The tool functions are called directly with relative paths, so the answers repeat those
    // names. All outcomes are joined into one text, one line per call, in call order.
    const std::string answers = as_user(dir, [] {
        const rt::CancelToken never;
        std::string out;
        auto note = [&](const model::ToolOutput& o) {
            out += (o.is_error ? "error: " : "ok: ") + o.text + "\n";
        };
        note(write_file("ro.txt", "new", never));
        note(edit_file("ro.txt", "old", "new", false, never));
        note(multi_edit("ro.txt", {{"old", "new", false}}, never));
        note(edit_file("linked.txt", "one", "1", false, never));
        note(write_file("private.txt", "still secret", never));
        note(write_file("grouped.txt", "after", never));
        note(write_file("closed/w.txt", "written in place", never));
        // "./ro.txt" is another spelling of the same file, so comparing the two paths as text
        // would miss it, and a move that first cleared its target would lose the file.
        note(move_path("ro.txt", "./ro.txt", true));
        return out;
    });
    EXPECT_EQ(answers,
              "error: Cannot write ro.txt: Permission denied\n"
              "error: Permission denied\n"
              "error: Permission denied\n"
              "ok: Edited linked.txt (1 replacement)\n"
              "ok: Overwrote private.txt (12 bytes)\n"
              "ok: Overwrote grouped.txt (5 bytes)\n"
              "ok: Overwrote closed/w.txt (16 bytes)\n"
              "error: ro.txt and ./ro.txt are the same file; nothing was moved\n");
    EXPECT_EQ(tree.read("u/ro.txt"), "old");
    EXPECT_EQ(tree.read("u/linked.txt"), "1 two");
    EXPECT_EQ(tree.read("u/other-name.txt"), "1 two");
    struct stat linked_after {};
    ASSERT_EQ(::stat((dir / "linked.txt").c_str(), &linked_after), 0);
    // An unchanged inode number and a link count of 2 show that the text went into the existing
    // file and no new file took its name.
    EXPECT_EQ(linked_after.st_ino, linked_before.st_ino);
    EXPECT_EQ(linked_after.st_nlink, 2u);
    EXPECT_EQ(tree.read("u/private.txt"), "still secret");
    EXPECT_EQ(fs::status(dir / "private.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(tree.read("u/grouped.txt"), "after");
    EXPECT_EQ(fs::status(dir / "grouped.txt").permissions(), fs::perms(0664));
    struct stat grouped {};
    ASSERT_EQ(::stat((dir / "grouped.txt").c_str(), &grouped), 0);
    // A file made anew by the user would normally carry one of the user's own groups, so owner and
    // group together show that the old file was kept.
    EXPECT_EQ(grouped.st_uid, plain_user().uid);
    if (other_group_set) {
        EXPECT_EQ(grouped.st_gid, other_group);
    }
    EXPECT_EQ(tree.read("u/closed/w.txt"), "written in place");
    // TempTree opens up only its root when it cleans up, so without this a user other than root
    // could not delete w.txt from the closed folder.
    fs::permissions(dir / "closed", fs::perms(0755));
    // Nothing is left beside the files.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"closed", "grouped.txt", "linked.txt", "other-name.txt",
                                        "private.txt", "ro.txt", "w.txt"}));

    // A write that cannot finish (the disk is full) leaves both names of a linked file whole.
    const std::string full = as_user(dir, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        // Both limits are 8 bytes and are not put back, so they must stay inside this as_user run.
        // The new text of 18 bytes does not fit, while the old "1 two" has only 5.
        rlimit small{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const rt::CancelToken never;
        return edit_file("linked.txt", "1 two", "a much longer text", false, never).text;
    });
    EXPECT_EQ(full, "File too large");
    EXPECT_EQ(tree.read("u/linked.txt"), "1 two");
    EXPECT_EQ(tree.read("u/other-name.txt"), "1 two");
}

TEST_F(Tools, EditFile) {
    tree.write("crlf", "a\r\nb\r\n");
    // The file uses CRLF and the caller sends LF. Line ends in both strings are adapted to the
    // file, so "a\nb" matches and the new text is written with CRLF.
    EXPECT_EQ(ok("edit_file", {{"path", "crlf"}, {"old_string", "a\nb"}, {"new_string", "x\ny"}}),
              "Edited " + p("crlf") + " (1 replacement)");
    EXPECT_EQ(tree.read("crlf"), "x\r\ny\r\n");

    // "aa" fits at positions 0 and 1, but matches do not overlap, so this counts as one place. The
    // first is replaced, which leaves "xa".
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
    // With replace_all a single match is fine too, and the answer then uses the singular.
    EXPECT_EQ(ok("edit_file", {{"path", "three"},
                               {"old_string", "v v v"},
                               {"new_string", "w"},
                               {"replace_all", true}}),
              "Edited " + p("three") + " (1 replacement)");

    EXPECT_EQ(err("edit_file", {{"path", "three"}, {"old_string", "zz"}, {"new_string", "v"}}),
              "old_string was not found. Read the file again and copy the exact text.");
    // The arguments are checked before the file is touched: it does not exist, yet the first two
    // calls complain about the strings. Only the third, with valid strings, gets as far as
    // reading.
    EXPECT_EQ(err("edit_file", {{"path", "missing"}, {"old_string", ""}, {"new_string", "v"}}),
              "old_string must not be empty");
    EXPECT_EQ(err("edit_file", {{"path", "missing"}, {"old_string", "v"}, {"new_string", "v"}}),
              "old_string and new_string are the same");
    EXPECT_EQ(err("edit_file", {{"path", "missing"}, {"old_string", "v"}, {"new_string", "w"}}),
              "Cannot read " + p("missing") + ": No such file or directory");
    // A lone 0xE9 is not valid UTF-8. read_file shows such bytes as U+FFFD, but an edit writes the
    // text back and would destroy them, so it refuses.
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
    // The first edit matches and the second does not, so the file must keep its old text. Edits
    // are numbered from 1 in messages.
    EXPECT_EQ(err("multi_edit", {{"path", "f"}, {"edits", edits({{"one", "1"}, {"four", "4"}})}}),
              "Edit 2: old_string was not found. Nothing was changed.");
    EXPECT_EQ(tree.read("f"), "one two three");
    // Each edit works on the result of the one before: "one two three" becomes "1 two three", and
    // only then does "1 two" exist to be turned into "12".
    EXPECT_EQ(ok("multi_edit", {{"path", "f"}, {"edits", edits({{"one", "1"}, {"1 two", "12"}})}}),
              "Applied 2 edits to " + p("f"));
    EXPECT_EQ(tree.read("f"), "12 three");
    EXPECT_EQ(ok("multi_edit", {{"path", "f"}, {"edits", edits({{"three", "3"}})}}),
              "Applied 1 edit to " + p("f"));

    tree.write("g", "x x");
    EXPECT_EQ(err("multi_edit", {{"path", "g"}, {"edits", edits({{"x", "y"}})}}),
              "Edit 1: old_string matches 2 places; add context or set replace_all. Nothing was "
              "changed.");
    // replace_all belongs to a single edit, not to the whole call.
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
    // A value of the wrong type, an empty list and null all count as having no edits, as does a
    // missing key below.
    for (const json& bad : {json("x"), json::array(), json(nullptr)})
        EXPECT_EQ(err("multi_edit", {{"path", "g"}, {"edits", bad}}), "edits must not be empty");
    EXPECT_EQ(err("multi_edit", {{"path", "g"}}), "edits must not be empty");

    // The CRLF test uses the text as first read; later edits search the working copy.
    tree.write("crlf", "a\r\nb\r\n");
    // Since the file was read with CRLF, "q\n" is searched as "q\r\n". That text exists only after
    // the first edit, which turned "a\r\nb" into "p\r\nq".
    EXPECT_EQ(
        ok("multi_edit", {{"path", "crlf"}, {"edits", edits({{"a\nb", "p\nq"}, {"q\n", "r\n"}})}}),
        "Applied 2 edits to " + p("crlf"));
    EXPECT_EQ(tree.read("crlf"), "p\r\nr\r\n");
}

}  // namespace
}  // namespace vantrel::tools::files
