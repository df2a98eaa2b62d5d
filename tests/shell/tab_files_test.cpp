/*
 * Exercises TabFiles against real folders: uploads sent whole or in pieces, downloads written to a
 * reserved path and taken once, and the removal of what a run leaves behind. A file lies at
 * root/run/slot/name, so two tests climb two parents from an answered path to reach the run's
 * folder. For an upload in pieces, the first call sends an empty upload id, the answer carries the
 * id for the next piece, and an empty id in the answer means the file is complete. The last test
 * covers typed_folder, which needs no TabFiles.
 */
#include "shell/tab_files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "util/encoding.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Process id and test name make the folder distinct, so tests running in parallel processes do not
// touch each other's files. It is removed before the test too, in case an earlier process with the
// same id left one.
struct TabFilesTest : ::testing::Test {
    fs::path root = fs::temp_directory_path() /
                    ("vantrel-tab-files-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(TabFilesTest, AnUploadKeepsItsBytesUnderASafeName) {
    TabFiles files(root);
    // Slashes become underscores and dots stay, so "../../etc/passwd" turns into the single name
    // ".._.._etc_passwd", while ".." and a blank name fall back to "file".
    struct Case {
        const char* given;
        const char* kept;
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {"plan ü.md", "plan ü.md"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "file"},
        {"  ", "file"},
        {"a/b", "a_b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The length is given because the data holds a zero byte: built from the literal alone,
        // the view would end after "tea" and the test would miss a cut at that byte.
        auto path = files.upload(c.given, util::base64_encode(std::string_view("tea\0x", 5)));
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(fs::path(*path).filename(), c.kept);
        EXPECT_TRUE(fs::path(*path).string().starts_with(root.string()));
        EXPECT_EQ(read(*path), std::string("tea\0x", 5));
    }
    // 300 letters are cut to 255, the usual limit for one file name on Linux.
    EXPECT_EQ(tab_file_name(std::string(300, 'a')).size(), 255u);
}

TEST_F(TabFilesTest, AnUploadOverTheLimitOrNotBase64IsRefused) {
    TabFiles files(root);
    // Base64 writes three bytes as four characters. The sum rounds up past the limit to a whole
    // group and adds one more, so the text stands for four to six bytes too many: a limit of 6
    // would give 16 characters, or 12 bytes.
    auto big = files.upload("big.bin", std::string((kTabFileLimit + 3) / 3 * 4 + 4, 'A'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), AppError::make("FILE_TOO_LARGE", "big.bin is larger than 50 MB", 413));
    auto bad = files.upload("x.txt", "not base64!");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "VALIDATION_ERROR");
}

// A file handed over in pieces, the next piece sent to the upload the one before answered.
Result<TabUploadStep> send_in_pieces(TabFiles& files, std::string_view name, std::string_view bytes,
                                     std::size_t piece) {
    TabUploadStep step;
    std::uint64_t offset = 0;
    // The body runs once even for empty bytes, since an empty file still needs one piece. Ten
    // bytes in pieces of four go out at offsets 0, 4 and 8, the last with two bytes, and the empty
    // upload id in its answer ends the loop.
    do {
        std::string_view part = bytes.substr(offset, piece);
        auto next = files.upload_piece(
            {name, bytes.size(), offset, step.upload, util::base64_encode(part)});
        if (!next) return next;
        step = std::move(*next);
        // The offset counts the file's own bytes, not base64 characters.
        offset += part.size();
    } while (!step.upload.empty());
    return step;
}

TEST_F(TabFilesTest, AFileInPiecesIsWrittenWholeAndTheSameFileAgainKeepsItsPath) {
    TabFiles files(root);
    std::string bytes;
    // Numbers with a zero byte after each make content that does not repeat from piece to piece,
    // so a lost, swapped or truncated piece would show in the comparison.
    for (int i = 0; i < 1000; ++i) bytes += std::to_string(i * 7919) + '\0';
    auto first = send_in_pieces(files, "f1.txt", bytes, 1000);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(fs::path(first->path).filename(), "f1.txt");
    EXPECT_EQ(read(first->path), bytes);
    // Picked again: the first path, and nothing more is kept.
    auto again = send_in_pieces(files, "f1.txt", bytes, 333);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, first->path);
    auto slots = [&] {
        auto run = fs::path(first->path).parent_path().parent_path();
        return std::distance(fs::directory_iterator(run), fs::directory_iterator());
    };
    // One slot after two uploads means the second left none of its own, although its pieces were
    // cut at 333 bytes and not at 1000. The match therefore rests on the content, not on how it
    // was divided.
    EXPECT_EQ(slots(), 1);
    // Other bytes, or another name, are another file.
    auto changed = send_in_pieces(files, "f1.txt", bytes + "!", 1000);
    auto renamed = send_in_pieces(files, "f2.txt", bytes, 1000);
    ASSERT_TRUE(changed && renamed);
    EXPECT_NE(changed->path, first->path);
    EXPECT_NE(renamed->path, first->path);
    EXPECT_EQ(read(changed->path), bytes + "!");
    // Once the first is gone, the same file is written anew.
    fs::remove(first->path);
    auto anew = send_in_pieces(files, "f1.txt", bytes, 1000);
    ASSERT_TRUE(anew);
    // The earlier path cannot be answered again, as its file is gone, so the upload gets a new
    // one.
    EXPECT_NE(anew->path, first->path);
    EXPECT_EQ(read(anew->path), bytes);
    // An empty file is one empty piece.
    auto empty = files.upload_piece({"empty.txt", 0, 0, "", ""});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->upload.empty());
    EXPECT_EQ(read(empty->path), "");
}

TEST_F(TabFilesTest, APieceOutOfOrderOrBeyondTheSizeEndsItsUpload) {
    TabFiles files(root);
    // Opens an upload of six bytes and sends three, so the piece that fits next is "def" at offset
    // 3.
    auto begin = [&] {
        auto step = files.upload_piece({"a.bin", 6, 0, "", util::base64_encode("abc")});
        EXPECT_TRUE(step && !step->upload.empty());
        return step ? step->upload : std::string();
    };
    const std::string longer = "The data of a.bin is longer than its size";
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::string data;
        std::string message;  // "" where any text will do
    } cases[] = {
        {"a gap", 4, util::base64_encode("ef"), ""},
        {"a piece sent twice", 0, util::base64_encode("abc"), ""},
        {"more than the size", 3, util::base64_encode("defg"), longer},
        {"far more than the size", 3, util::base64_encode(std::string(1000, 'd')), longer},
        {"no base64", 3, "d*f=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh upload, because the refused piece ends the one it was sent to.
        std::string upload = begin();
        auto step = files.upload_piece({"a.bin", 6, c.offset, upload, c.data});
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error().code, "VALIDATION_ERROR");
        if (!c.message.empty()) {
            EXPECT_EQ(step.error().message, c.message);
        }
        // The upload is over: its next piece finds nothing.
        auto next = files.upload_piece({"a.bin", 6, 3, upload, util::base64_encode("def")});
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().code, "NOT_FOUND");
    }
    // A piece without an upload id must start at offset 0. The answer is a validation error and
    // not NOT_FOUND, since no upload was named.
    auto first_late = files.upload_piece({"a.bin", 6, 3, "", util::base64_encode("def")});
    ASSERT_FALSE(first_late);
    EXPECT_EQ(first_late.error().code, "VALIDATION_ERROR");
    // The declared size alone is enough for the refusal; no data is sent with it.
    auto big = files.upload_piece({"big.bin", kTabFileLimit + 1, 0, "", ""});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), AppError::make("FILE_TOO_LARGE", "big.bin is larger than 50 MB", 413));
    // What the ended uploads wrote is gone with them.
    std::size_t files_left = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        files_left += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files_left, 0u);
}

// An upload whose tab went away after its first piece ends once it has waited the idle time:
// its file is removed and its next piece finds nothing. A later upload is not held up by it.
TEST_F(TabFilesTest, AnUploadLeftAfterItsFirstPieceEndsWhenIdle) {
    TabFiles files(root, std::chrono::milliseconds(200));
    auto first = files.upload_piece({"left.bin", 6, 0, "", util::base64_encode("abc")});
    ASSERT_TRUE(first && !first->upload.empty());
    auto partial = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root))
            n += e.is_regular_file() && e.path().filename() == "left.bin";
        return n;
    };
    EXPECT_EQ(partial(), 1u);
    // The 20 seconds only bound a failing run. Otherwise the loop ends soon after the idle time of
    // 200 ms, when the file disappears.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (partial() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(partial(), 0u);
    auto late = files.upload_piece({"left.bin", 6, 3, first->upload, util::base64_encode("def")});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, "NOT_FOUND");
    auto whole = send_in_pieces(files, "next.bin", "123456", 3);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(read(whole->path), "123456");
}

// The program's end does not wait for an upload's idle time.
TEST_F(TabFilesTest, AWaitingUploadDoesNotHoldUpTheEnd) {
    // With an idle time of an hour, a destructor that waited for it would be plain to see. The
    // pointer lets the test run that destructor before its own end.
    auto files = std::make_unique<TabFiles>(root, std::chrono::hours(1));
    ASSERT_TRUE(files->upload_piece({"w.bin", 6, 0, "", util::base64_encode("abc")}));
    files.reset();
    EXPECT_FALSE(fs::exists(root) && !fs::is_empty(root)) << "the run's folder is left";
}

TEST_F(TabFilesTest, ADownloadIsTakenOnceAndOnlyFromAReservedPath) {
    TabFiles files(root);
    auto path = files.reserve_download("quorvane-agent-cloud.json");
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).filename(), "quorvane-agent-cloud.json");
    // Nothing written yet: nothing to take, and the path stays reserved.
    EXPECT_FALSE(files.take_download(*path));
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before take_download looks.
    std::ofstream(*path) << "{}";
    auto other = files.upload("other.txt", util::base64_encode(std::string_view("x")));
    ASSERT_TRUE(other);
    // None of these is a reserved path: an empty string, an upload's path, the reserved path with
    // more added, and a file outside the root. The refusals must also leave the real reservation
    // usable for the take below.
    for (const std::string& p :
         {std::string(), *other, *path + "/../x", std::string("/etc/hostname")})
        EXPECT_FALSE(files.take_download(p)) << p;
    auto saved = files.take_download(*path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "quorvane-agent-cloud.json");
    EXPECT_EQ(saved->bytes, "{}");
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_FALSE(files.take_download(*path));
}

TEST_F(TabFilesTest, ARunRemovesItsFolderAndThoseOfEndedRuns) {
    // A child that has ended and been waited for gives a process id that no longer runs, which
    // marks its folder as an ended run's.
    pid_t child = ::fork();
    // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
    // would otherwise happen in both processes.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    fs::create_directories(root / (std::to_string(child) + "-left") / "slot");
    // The parent process is still running, so a folder under its id must stay.
    fs::create_directories(root / (std::to_string(::getppid()) + "-alive"));
    fs::create_directories(root / "not-a-run");
    fs::path run;
    {
        // The inner scope ends the TabFiles, so what its destructor removes can be checked
        // afterwards.
        TabFiles files(root);
        auto path = files.upload("a.txt", util::base64_encode(std::string_view("a")));
        ASSERT_TRUE(path);
        run = fs::path(*path).parent_path().parent_path();
        EXPECT_FALSE(fs::exists(root / (std::to_string(child) + "-left")));
        EXPECT_TRUE(fs::exists(root / (std::to_string(::getppid()) + "-alive")));
        EXPECT_TRUE(fs::exists(root / "not-a-run"));
    }
    EXPECT_FALSE(fs::exists(run));
}

TEST(TypedFolder, TakesAFolderAndSaysWhatElseItIs) {
    fs::path home = fs::temp_directory_path() / ("vantrel-typed-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "proj");
    std::ofstream(home / "file.txt") << "x";
    // `folder` holds the path or the error code. The paths start with a slash, so the two cannot
    // be confused. "~" stands for the `home` passed in, not for the real home of whoever runs the
    // test.
    struct Case {
        std::string typed;
        std::string folder;  // or the error's code
    } cases[] = {
        {"~/proj/", (home / "proj").string()},
        {" " + (home / "proj" / "." / "").string() + " ", (home / "proj").string()},
        {"~", home.string()},
        {"/", "/"},
        {"proj", "FOLDER_NOT_ABSOLUTE"},
        {"", "FOLDER_NOT_ABSOLUTE"},
        {(home / "missing").string(), "FOLDER_NOT_FOUND"},
        {(home / "file.txt").string(), "NOT_A_FOLDER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto got = typed_folder(c.typed, home);
        EXPECT_EQ(got ? *got : got.error().code, c.folder);
    }
    EXPECT_EQ(typed_folder((home / "missing").string(), home).error().message,
              "No folder at " + (home / "missing").string());
    fs::remove_all(home);
}

}  // namespace
}  // namespace vantrel::shell
