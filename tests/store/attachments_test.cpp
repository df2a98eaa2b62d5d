/*
 * Tests the attachment store, from cleaning a file name to the text added to a prompt. Files
 * chosen by path or pasted as base64 are copied into workspace/attachments, each in a folder of
 * its own, and come back as Attachment records; such records are written as JSON, read back and
 * listed in the prompt. AttachmentsTest gives each of its tests a workspace and a copy of the
 * fixtures, so a test may add files to the source folder. Some tests check that the attachments
 * folder is missing after a refusal, which shows that the limit was applied before anything was
 * written.
 */
#include "store/attachments.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace vantrel::store {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VANTREL_FIXTURES) / "store" / "attachments";

// A file that cannot be opened reads as an empty string, with no error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts direct entries, so one stored attachment counts once, as its folder. A missing directory
// counts as zero, because the iterator would throw on it.
std::size_t count_entries(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class AttachmentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static, because GoogleTest builds a new fixture object for each test; together with the
        // process id it gives each test its own root.
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() / ("vantrel-attachments-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(counter++));
        fs::remove_all(root_);
        workspace_ = root_ / "workspace";
        src_ = root_ / "src";
        // The workspace is made without its attachments folder, so a test can tell whether the
        // store made that one.
        fs::create_directories(workspace_);
        fs::copy(kFixtures, src_, fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path attachments() const { return workspace_ / "attachments"; }

    fs::path root_, workspace_, src_;
};

TEST(SanitizeFileName, Cases) {
    // What comes before the last slash or backslash is dropped: "/home/me/dir/" has nothing after
    // it and becomes "file". Forbidden and control characters turn into one underscore each. Dots
    // and blanks at the ends are not stripped as one set, since ". .x" keeps a dot while
    // "..hidden" keeps none.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {" . .. . ", "file"},
        {". .  . . .", "file"},
        {". .x", ".x"},
        {"", "file"},
        {" notes.txt.", "notes.txt"},
        {"a:b*c?d.txt", "a_b_c_d.txt"},
        {"<x>|\"y\".md", "_x___y_.md"},
        {"\tname", "_name"},                     // a tab is replaced, so not trimmed
        {"name\x7f\xc2\x85.txt", "name__.txt"},  // DEL and U+0085
        {"C:\\Users\\me\\photo.png", "photo.png"},
        {"/home/me/dir/", "file"},
        {"\xe2\x80\x83 caf\xc3\xa9 \xe2\x80\x83", "caf\xc3\xa9"},  // Unicode white space
        {"..hidden", "hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;

    // The cut counts characters, and may cut off the extension with its image type.
    std::string longname = std::string(196, 'x') + ".png";
    // 196 letters and ".png" make 200 characters. The first 120 are all letters, so nothing of the
    // extension is left.
    EXPECT_EQ(sanitize_file_name(longname), std::string(120, 'x'));
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xc3\xa9";
    // This letter takes two bytes in UTF-8, so 120 kept characters are 240 bytes; a cut by bytes
    // would leave 120.
    EXPECT_EQ(sanitize_file_name(wide).size(), 240u);
}

TEST(ImageMediaType, ByLowerCaseExtension) {
    // A bare "png" has no dot, and ".png" is a name without an extension, so neither gets a type.
    // SVG gets none either, and a name with a byte that is not UTF-8 simply fails to match.
    struct Case {
        const char* name;
        std::optional<std::string> type;
    } cases[] = {
        {"a.png", "image/png"},   {"A.PNG", "image/png"},     {"b.jpg", "image/jpeg"},
        {"c.JPeG", "image/jpeg"}, {"d.gif", "image/gif"},     {"e.webp", "image/webp"},
        {"f.svg", std::nullopt},  {"png", std::nullopt},      {"g.", std::nullopt},
        {".png", std::nullopt},   {"h.p\xffg", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(image_media_type(c.name), c.type) << c.name;
}

TEST_F(AttachmentsTest, CountLimitIsCheckedBeforeAnyCopy) {
    // The same file eleven times: the limit counts the entries of the list, not distinct files.
    std::vector<std::string> eleven(11, (src_ / "notes.txt").string());
    auto refused = store_attachment_files(workspace_, eleven);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "TOO_MANY_ATTACHMENTS");
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().message, "Attach up to 10 files at a time");
    EXPECT_FALSE(fs::exists(attachments()));

    auto none = store_attachment_files(workspace_, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    std::vector<std::string> ten(10, (src_ / "notes.txt").string());
    // An image among text files shows that the type is set for each file by itself, up to the last
    // allowed position.
    ten[9] = (src_ / "pixel.PNG").string();
    auto stored = store_attachment_files(workspace_, ten);
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_EQ(stored->size(), 10u);
    EXPECT_EQ(count_entries(attachments()), 10u);  // same name, ten folders
    const Attachment& first = (*stored)[0];
    EXPECT_EQ(first.name, "notes.txt");
    EXPECT_EQ(first.size, read_file(src_ / "notes.txt").size());
    EXPECT_EQ(first.image, std::nullopt);
    EXPECT_EQ(read_file(first.path), read_file(src_ / "notes.txt"));
    const fs::path folder = fs::path(first.path).parent_path();
    EXPECT_EQ(folder.parent_path(), attachments());
    // The folder's name is 32 lower-case hex digits. These separate folders let files of the same
    // name lie side by side without being renamed.
    EXPECT_EQ(folder.filename().string().size(), 32u);
    EXPECT_EQ(folder.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE((*stored)[1].path, first.path);
    EXPECT_EQ((*stored)[9].image, "image/png");
}

TEST_F(AttachmentsTest, SizeLimitOfChosenFiles) {
    // resize_file sets the length without writing the bytes, so files this large are quick to
    // make. One is exactly at the limit, the other one byte over.
    const fs::path exact = src_ / "exact.bin", over = src_ / "over.bin";
    std::ofstream(exact).close();
    fs::resize_file(exact, kMaxAttachmentBytes);
    std::ofstream(over).close();
    fs::resize_file(over, kMaxAttachmentBytes + 1);

    auto refused = store_attachment_files(workspace_, {over.string()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              AppError::make("ATTACHMENT_TOO_LARGE", "over.bin is larger than 50 MB", 413));
    EXPECT_FALSE(fs::exists(attachments()));  // refused before its folder is made

    auto stored = store_attachment_files(workspace_, {exact.string()});
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ((*stored)[0].size, kMaxAttachmentBytes);
}

TEST_F(AttachmentsTest, LinksAreFollowed) {
    fs::create_directories(src_ / "folder");
    fs::create_symlink(src_ / "notes.txt", src_ / "link.txt");
    fs::create_symlink(src_ / "folder", src_ / "folder-link");
    // A link to a file attaches that file under the link's name.
    auto stored = store_attachment_files(workspace_, {(src_ / "link.txt").string()});
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].name, "link.txt");
    EXPECT_EQ(read_file((*stored)[0].path), read_file(src_ / "notes.txt"));
    // The copy must hold the bytes itself: a copied link would change or break along with the
    // user's file.
    EXPECT_FALSE(fs::is_symlink((*stored)[0].path));
    // A link to a folder is a folder.
    auto folder = store_attachment_files(workspace_, {(src_ / "folder-link").string()});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(),
              AppError::make("ATTACHMENT_NOT_FILE", "folder-link is a folder, not a file", 400));
}

TEST_F(AttachmentsTest, RefusedEntries) {
    // The colon shows that the message uses the cleaned name, "My_ Folder". With a slash at the
    // end, the folder's name must still be found and not come out empty, which would read as
    // "file".
    fs::create_directories(src_ / "My: Folder");
    // For a path that does not exist, the message carries the whole path as given, not the cleaned
    // name.
    const std::string missing = (src_ / "gone.txt").string();
    struct Case {
        std::string path;
        AppError error;
    } cases[] = {
        {(src_ / "My: Folder").string(),
         AppError::make("ATTACHMENT_NOT_FILE", "My_ Folder is a folder, not a file", 400)},
        {(src_ / "My: Folder").string() + "/",
         AppError::make("ATTACHMENT_NOT_FILE", "My_ Folder is a folder, not a file", 400)},
        {missing,
         AppError::make("ATTACHMENT_UNREADABLE", missing + ": No such file or directory", 400)},
    };
    for (const auto& c : cases) {
        auto r = store_attachment_files(workspace_, {c.path});
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << r.error().message;
    }
    // The first failure ends the call; copies made before it stay.
    auto r = store_attachment_files(workspace_, {(src_ / "notes.txt").string(), missing});
    ASSERT_FALSE(r);
    EXPECT_EQ(count_entries(attachments()), 1u);
}

TEST_F(AttachmentsTest, PastedData) {
    // The folder part of the name is dropped and the white space around the text is trimmed. The
    // eight characters left decode to the five bytes of "hello".
    auto png = store_attachment_data(workspace_, "shots/Screen Shot.PNG", "  aGVsbG8=\n");
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(png->name, "Screen Shot.PNG");
    EXPECT_EQ(png->image, "image/png");
    EXPECT_EQ(png->size, 5u);
    EXPECT_EQ(read_file(png->path), "hello");
    EXPECT_EQ(fs::path(png->path).parent_path().parent_path(), attachments());

    auto svg = store_attachment_data(workspace_, "logo.svg", "PHN2Zy8+");
    ASSERT_TRUE(svg);
    // An SVG is stored like any other file but gets no image type.
    EXPECT_EQ(svg->image, std::nullopt);

    // In order: a line break inside the text, missing padding, a data URL's prefix, a last
    // character whose leftover bits are not zero ("9" where "8" is the exact form), and "-" from
    // the URL alphabet. White space is forgiven at the ends and not within.
    for (std::string bad :
         {"aGVs\nbG8=", "aGVsbG8", "data:image/png;base64,aGVsbG8=", "aGVsbG9=", "aGV-bG8="}) {
        auto r = store_attachment_data(workspace_, "x.txt", bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), AppError::make("VALIDATION_ERROR", "Bad attachment data", 400));
    }
}

TEST_F(AttachmentsTest, PastedLengthLimit) {
    // The limit is on the text before trimming; only over-long text is refused as too large,
    // the longest allowed text goes on to decoding (and fails it: its length is not 4n).
    auto over =
        store_attachment_data(workspace_, "big.bin", std::string(kMaxPastedTextBytes + 1, 'A'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              AppError::make("ATTACHMENT_TOO_LARGE", "big.bin is larger than 50 MB", 413));
    auto at = store_attachment_data(workspace_, "big.bin", std::string(kMaxPastedTextBytes, 'A'));
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().code, "VALIDATION_ERROR");
    // Neither refusal may leave a folder behind, although the second got as far as decoding.
    EXPECT_FALSE(fs::exists(attachments()));
}

TEST_F(AttachmentsTest, FromPathReadsTheStoredCopy) {
    auto a = attachment_from_path(src_ / "pixel.PNG", "pixel.PNG");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, fs::file_size(src_ / "pixel.PNG"));
    EXPECT_EQ(a->image, "image/png");
    // The pixel size comes from the file's content, as the call is given just a path and a name.
    EXPECT_EQ(a->pixels, (PixelSize{1, 1}));
    auto missing = attachment_from_path(src_ / "gone", "gone");
    ASSERT_FALSE(missing);
    // Unlike store_attachment_files, this reports a missing file as an internal error and without
    // its path.
    EXPECT_EQ(missing.error(), AppError::internal("No such file or directory"));
}

TEST(AttachmentJson, FormsAndReading) {
    Attachment text{"a.txt", "/w/attachments/1/a.txt", 12, std::nullopt};
    Attachment image{"b.png", "/w/attachments/2/b.png", 3, "image/png", PixelSize{640, 480}};
    EXPECT_EQ(attachment_json_text(text),
              R"({"name":"a.txt","path":"/w/attachments/1/a.txt","size":12,"image":null})");
    EXPECT_EQ(attachments_json_text({}), "[]");

    // An empty list has no payload at all, whereas attachments_json_text writes "[]" for it.
    EXPECT_EQ(serialize_attachment({}), std::nullopt);
    auto payload = serialize_attachment({text, image});
    ASSERT_TRUE(payload);
    EXPECT_TRUE((*payload)["attachments"][0]["image"].is_null());
    // Width and height are left out where the pixel size is unknown, so a reader must accept
    // records without them.
    EXPECT_FALSE((*payload)["attachments"][0].contains("width"));
    EXPECT_EQ((*payload)["attachments"][1]["width"], 640);
    EXPECT_EQ((*payload)["attachments"][1]["height"], 480);
    // The command answers keep their four members.
    EXPECT_EQ(attachment_json_text(image),
              R"({"name":"b.png","path":"/w/attachments/2/b.png","size":3,"image":"image/png"})");
    // Reading the payload back must give equal records, pixel size included.
    EXPECT_EQ(read_attachments((*payload)["attachments"]), (std::vector<Attachment>{text, image}));

    using nlohmann::json;
    // The array form goes by position and needs its four members; the same form with three is
    // refused below.
    EXPECT_EQ(read_attachment(json::parse(R"(["b.png","/p",3,"image/png"])")),
              (Attachment{"b.png", "/p", 3, "image/png"}));
    // A missing `image` reads as none, and an unknown member is ignored.
    EXPECT_EQ(read_attachment(json::parse(R"({"name":"n","path":"/p","size":0,"x":1})")),
              (Attachment{"n", "/p", 0, std::nullopt}));
    // A size that is not two positive whole numbers is no size; the record still reads.
    for (const char* odd : {R"("width":0,"height":5)", R"("width":5)", R"("width":"5","height":5)",
                            R"("width":-5,"height":5)", R"("width":4294967296,"height":5)"})
        EXPECT_EQ(read_attachment(
                      json::parse(std::string(R"({"name":"n","path":"/p","size":0,)") + odd + "}")),
                  (Attachment{"n", "/p", 0, std::nullopt}))
            << odd;
    // Path, size and image type are strict, unlike width and height: a missing path, a negative or
    // fractional size, or an image that is not a string voids the record.
    for (const char* bad :
         {R"({"name":"n","size":1})", R"({"name":"n","path":"/p","size":-1})",
          R"({"name":"n","path":"/p","size":1.5})",
          R"({"name":"n","path":"/p","size":1,"image":5})", R"(["n","/p",1])", R"("n")"})
        EXPECT_EQ(read_attachment(json::parse(bad)), std::nullopt) << bad;
    // One unreadable entry voids the whole list; it is not skipped, so a caller never gets a list
    // that is silently shorter.
    EXPECT_EQ(read_attachments(json::parse(R"([{"name":"n","path":"/p","size":1},{}])")),
              std::nullopt);
}

TEST(AttachmentsPrompt, Text) {
    auto with_size = [](std::uint64_t size) {
        return attachments_prompt("hi", {{"f", "/p", size, std::nullopt}});
    };
    // Kilobytes are rounded up and are at least 1: 1025 bytes show as 2 KB, and one byte below a
    // megabyte as 1024 KB. From 1,048,576 bytes on, megabytes are shown with one decimal:
    // 5,347,738 / 1,048,576 is just over 5.1.
    struct Case {
        std::uint64_t size;
        const char* shown;
    } cases[] = {{0, "1 KB"},           {1024, "1 KB"},
                 {1025, "2 KB"},        {1'048'575, "1024 KB"},
                 {1'048'576, "1.0 MB"}, {5'347'738, "5.1 MB"}};
    for (const auto& c : cases)
        EXPECT_TRUE(with_size(c.size).ends_with(std::string("- f (") + c.shown + "): /p"))
            << c.size << " " << with_size(c.size);

    // Without attachments the text comes back untouched, blanks included.
    EXPECT_EQ(attachments_prompt("  as is  ", {}), "  as is  ");
    // The user's text keeps its own line break and two more follow, hence three in a row before
    // the bracket. An image is marked as one in front of its size.
    EXPECT_EQ(attachments_prompt("  look \n", {{"a.txt", "/w/a.txt", 2048, std::nullopt},
                                               {"b.png", "/w/b.png", 10, "image/png"}}),
              "  look \n\n\n[Attached files \u2014 the user attached these for this message. "
              "Read them from these paths with your file tools.]\n"
              "- a.txt (2 KB): /w/a.txt\n"
              "- b.png (image, 1 KB): /w/b.png");
    // White space alone counts as no text, so a fixed sentence takes its place.
    EXPECT_TRUE(attachments_prompt(" \n\t", {{"a", "/a", 1, std::nullopt}})
                    .starts_with("(The user sent only attachments.)\n\n[Attached files"));
}

TEST_F(AttachmentsTest, AttachmentPathTest) {
    const fs::path att = attachments();
    fs::create_directories(att / "ab12");
    fs::create_directories(root_ / "outside");
    { std::ofstream(att / "ab12" / "a.txt") << "x"; }
    { std::ofstream(root_ / "outside" / "secret.txt") << "s"; }
    // A link inside the attachments folder that leads out of it. The two cases that go through it
    // differ in whether the target file exists, and both are refused.
    fs::create_directory_symlink(root_ / "outside", att / "link");
    // Both the form of a path and the place it leads to count. The ".." path would end at the
    // stored file and is refused all the same, while the link cases look right as text and fail
    // once the link is resolved. The attachments folder itself is accepted.
    struct Case {
        fs::path path;
        bool want;
    } cases[] = {
        {att / "ab12" / "a.txt", true},
        {att / "ab12" / "not-yet.txt", true},  // the existing part decides
        {att, true},
        {att / "ab12" / ".." / "ab12" / "a.txt", false},  // ".." is refused outright
        {"ab12/a.txt", false},                            // relative
        {workspace_ / "attachments2" / "a.txt", false},   // a sibling sharing the prefix
        {workspace_ / "other.txt", false},
        {att / "link" / "secret.txt", false},  // a link out of the folder
        {att / "link" / "new.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_attachment_path(c.path, workspace_), c.want) << c.path;
}

}  // namespace
}  // namespace vantrel::store
