#include "shell/tab_files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

struct TabFilesTest : ::testing::Test {
    fs::path root = fs::temp_directory_path() /
                    ("vantrel-tab-files-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(TabFilesTest, AnUploadKeepsItsBytesUnderASafeName) {
    TabFiles files(root);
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
        auto path = files.upload(c.given, util::base64_encode(std::string_view("tea\0x", 5)));
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(fs::path(*path).filename(), c.kept);
        EXPECT_TRUE(fs::path(*path).string().starts_with(root.string()));
        EXPECT_EQ(read(*path), std::string("tea\0x", 5));
    }
    EXPECT_EQ(tab_file_name(std::string(300, 'a')).size(), 255u);
}

TEST_F(TabFilesTest, AnUploadOverTheLimitOrNotBase64IsRefused) {
    TabFiles files(root);
    auto big = files.upload("big.bin", std::string((kTabFileLimit + 3) / 3 * 4 + 4, 'A'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), AppError::make("FILE_TOO_LARGE", "big.bin is larger than 50 MB", 413));
    auto bad = files.upload("x.txt", "not base64!");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "VALIDATION_ERROR");
}

TEST_F(TabFilesTest, ADownloadIsTakenOnceAndOnlyFromAReservedPath) {
    TabFiles files(root);
    auto path = files.reserve_download("quorvane-agent-cloud.json");
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).filename(), "quorvane-agent-cloud.json");
    // Nothing written yet: nothing to take, and the path stays reserved.
    EXPECT_FALSE(files.take_download(*path));
    std::ofstream(*path) << "{}";
    auto other = files.upload("other.txt", util::base64_encode(std::string_view("x")));
    ASSERT_TRUE(other);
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
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    fs::create_directories(root / (std::to_string(child) + "-left") / "slot");
    fs::create_directories(root / (std::to_string(::getppid()) + "-alive"));
    fs::create_directories(root / "not-a-run");
    fs::path run;
    {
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
