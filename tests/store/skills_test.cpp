/*
 * Checks saving, reading and listing of skills, where a skill is a folder holding a SKILL.md under
 * skills_dir(base). The disk tests share a fixture that gives them a fresh temporary base folder
 * and removes it afterwards. They go in through save_skill, read_skill and list_skills, then
 * compare with the raw bytes on disk, and they plant by hand the files that a save would refuse to
 * make. Two of them set a busy reader and a killed process against repeated saves, to show that a
 * replacement is seen whole or not at all. The name table and the front matter table work on
 * strings alone.
 */
#include "store/skills.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "store/store_fixture.hpp"

namespace fs = std::filesystem;
using namespace vantrel::store;

namespace {

// Tests plant input with write_raw and inspect results with file_text, so neither step depends on
// the store functions under test.
class Skills : public ::testing::Test {
  protected:
    void SetUp() override { base_ = vantrel::store::testing::make_temp_dir("skills"); }
    void TearDown() override { fs::remove_all(base_); }
    std::string file_text(const std::string& name) {
        // A missing file leaves the stream unopened and yields an empty string, so a lost SKILL.md
        // shows up as a failed comparison.
        std::ifstream in(skills_dir(base_) / name / "SKILL.md", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write_raw(const std::string& folder, const std::string& text) {
        fs::create_directories(skills_dir(base_) / folder);
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before the next store call looks for it.
        std::ofstream(skills_dir(base_) / folder / "SKILL.md", std::ios::binary) << text;
    }
    fs::path base_;
};

}  // namespace

TEST(SkillNames, Table) {
    // 64 characters is the longest accepted name: `max` passes below, and `max + "a"` with 65 is
    // refused.
    std::string max(64, 'a');
    for (const std::string& ok :
         {std::string("a"), std::string("my-skill-2"), std::string("a--b"), max}) {
        EXPECT_TRUE(is_valid_skill_name(ok)) << ok;
    }
    // A hyphen may stand inside a name, even doubled, but not at either end. Refusing dots and
    // slashes also keeps ".." and "a/b" from naming a place other than a direct child of the
    // skills folder.
    for (const std::string& bad :
         {std::string(""), max + "a", std::string("-x"), std::string("x-"), std::string("My"),
          std::string("a_b"), std::string("a.b"), std::string(".."), std::string("a/b")}) {
        EXPECT_FALSE(is_valid_skill_name(bad)) << bad;
    }
}

TEST_F(Skills, SaveWritesTheTemplateAndCleansTheDescription) {
    // The description loses its outer blanks and its line break becomes one space, since front
    // matter holds a field on one line. The body is trimmed too, and the template then adds
    // exactly one closing newline.
    auto s = save_skill(base_, "deploy", "  Ship it\nsafely  ", "\n  Run the script.\n\n");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->description, "Ship it safely");
    EXPECT_EQ(file_text("deploy"),
              "---\nname: deploy\ndescription: Ship it safely\n---\n\nRun the script.\n");
    EXPECT_GT(s->updated_at, 0);
    // The keys are expected in this order, not sorted, so the comparison of the serialised text
    // also pins the order of the fields.
    EXPECT_EQ(write_skill(*s).dump(),
              R"({"name":"deploy","description":"Ship it safely","updatedAt":)" +
                  std::to_string(s->updated_at) + "}");

    // A body that starts with its own front matter after trimming is stored as it is: no template
    // around it and no newline added. The returned description is still the argument, "Mine",
    // while the file keeps "theirs".
    auto own =
        save_skill(base_, "own", "Mine", "  ---\nname: own\ndescription: theirs\n---\nBody  ");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->description, "Mine");
    EXPECT_EQ(file_text("own"), "---\nname: own\ndescription: theirs\n---\nBody");
    EXPECT_EQ(*read_skill(base_, "own"), file_text("own"));
}

TEST_F(Skills, RefusalsWriteNothing) {
    struct Case {
        std::string name, description, body, message;
    };
    // The template's share of a file with an empty body, 35 bytes. A body of 65,501 bytes
    // therefore makes a file of exactly 65,536, which is accepted, and one of 65,502 is refused.
    const std::string overhead = "---\nname: big\ndescription: d\n---\n\n\n";
    // The descriptions fail at both ends of the range: one is blank once cleaned, the other has
    // 1025 characters where 1024 still pass.
    const Case cases[] = {
        {"Bad", "d", "b", kBadSkillName},
        {"ok", " \r\n ", "b", kBadSkillDescription},
        {"ok", std::string(1025, 'x'), "b", kBadSkillDescription},
        {"big", "d", std::string(65537 - overhead.size(), 'x'), kSkillTooLarge},
    };
    for (const auto& c : cases) {
        auto r = save_skill(base_, c.name, c.description, c.body);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(r.error().status, 400);
        EXPECT_EQ(r.error().message, c.message);
    }
    // Must come before the successful saves below, which create the folder: a refused save may not
    // leave even an empty skills folder behind.
    EXPECT_FALSE(fs::exists(skills_dir(base_)));
    EXPECT_TRUE(save_skill(base_, "big", "d", std::string(65536 - overhead.size(), 'x')));
    EXPECT_EQ(fs::file_size(skills_dir(base_) / "big" / "SKILL.md"), 65536u);
    EXPECT_TRUE(save_skill(base_, "ok", std::string(1024, 'x'), "b"));
}

TEST_F(Skills, ReadAndListToleratesBrokenSkills) {
    write_raw("good", "---\nname: good\ndescription: \"A quoted sentence\"\n---\nbody");
    // Without a fence on the first line there is no front matter, so the later "description:" line
    // is plain text. The skill is still listed, with an empty description.
    write_raw("nofront", "# Title\ndescription: not front matter\n");
    write_raw("Upper", "---\ndescription: hidden\n---\n");
    write_raw("latin", "---\ndescription: caf\xE9\n---\n");  // not UTF-8
    fs::create_directories(skills_dir(base_) / "empty");
    std::ofstream(skills_dir(base_) / "plainfile") << "x";

    // Two of the six entries count. Upper has an invalid name, latin is not UTF-8, empty has no
    // SKILL.md and plainfile is no folder. Directory order is unspecified, so finding good before
    // nofront needs a sorted listing.
    auto list = list_skills(base_);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "good");
    EXPECT_EQ(list[0].description, "A quoted sentence");
    EXPECT_EQ(list[1].name, "nofront");
    EXPECT_EQ(list[1].description, "");

    auto missing = read_skill(base_, "empty");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "NOT_FOUND");
    EXPECT_EQ(missing.error().message, "No skill named empty");
    // The file exists, but unreadable text is reported like a missing skill, which agrees with the
    // listing that leaves it out.
    EXPECT_EQ(read_skill(base_, "latin").error().status, 404);
    EXPECT_EQ(read_skill(base_, "../x").error().message, kInvalidSkillName);
    EXPECT_TRUE(list_skills(base_ / "nowhere").empty());
}

TEST_F(Skills, LinksLeadingOutOfTheSkillsFolderAreNotFollowed) {
    fs::path outside = base_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "SKILL.md") << "---\ndescription: secret\n---\n";
    fs::create_directories(skills_dir(base_));
    // The first of two ways out: here the skill's folder is itself a link, while for "filelink"
    // below the folder is real and its SKILL.md is the link.
    fs::create_directory_symlink(outside, skills_dir(base_) / "linked");
    write_raw("filelink", "placeholder");
    fs::remove(skills_dir(base_) / "filelink" / "SKILL.md");
    fs::create_symlink(outside / "SKILL.md", skills_dir(base_) / "filelink" / "SKILL.md");

    EXPECT_TRUE(list_skills(base_).empty());
    EXPECT_EQ(read_skill(base_, "linked").error().code, "NOT_FOUND");
    EXPECT_EQ(read_skill(base_, "filelink").error().code, "NOT_FOUND");
    EXPECT_FALSE(save_skill(base_, "linked", "d", "overwrite"));
    EXPECT_FALSE(save_skill(base_, "filelink", "d", "overwrite"));
    // A save that followed either link would have changed this file, so its text is compared as
    // well as the refusals.
    std::ifstream in(outside / "SKILL.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "---\ndescription: secret\n---\n");
}

// The SKILL.md text of a save of `body` (no front matter of its own) under `name`.
std::string skill_text(const std::string& name, const std::string& description,
                       const std::string& body) {
    // Has to match the template of save_skill byte for byte, because the callers compare whole
    // files with it.
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n\n" + body + "\n";
}

// Bodies of 60 KB and 12 KB: a reader beside saves that take turns between them, and the
// listing beside it, only ever see one whole save, with its description.
TEST_F(Skills, ReadersBesideSavesSeeOneWholeFile) {
    const std::string big(60'000, 'b'), small(12'000, 's');
    // Saved before the writer starts, so that the skill exists from the first read on; a read that
    // found nothing would count as not whole.
    ASSERT_TRUE(save_skill(base_, "notes", "Big", big));
    // The two texts differ in length and in letters, so a truncated or mixed file equals neither
    // of them.
    const std::string texts[] = {skill_text("notes", "Big", big),
                                 skill_text("notes", "Small", small)};
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            (void)save_skill(base_, "notes", i % 2 ? "Big" : "Small", i % 2 ? big : small);
        done = true;
    });
    int reads = 0, whole = 0, listed = 0;
    while (!done) {
        auto text = read_skill(base_, "notes");
        ++reads;
        whole += text && (*text == texts[0] || *text == texts[1]);
        const auto list = list_skills(base_);
        listed += list.size() == 1 && !list[0].description.empty();
    }
    writer.join();
    // Guards the two checks below, which would hold as 0 == 0 if the writer had finished before
    // the first read.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(whole, reads);
    EXPECT_EQ(listed, reads);
}

// A save killed at any moment leaves the last save whole, or the new one: twenty children
// that save in a loop, each killed a while after its first save.
TEST_F(Skills, ASaveKilledAtAnyMomentLeavesAWholeFile) {
    const std::string bodies[] = {std::string(60'000, 'x'), std::string(12'000, 'y')};
    const std::string texts[] = {skill_text("cut", "X", bodies[0]),
                                 skill_text("cut", "Y", bodies[1])};
    // The wait before the kill grows by 997 microseconds a round, from 0 in round 0 to 18,943 in
    // round 19, so the kills fall at different points of the save loop.
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot go on to run the fixture's clean-up
            // or later tests; the parent's SIGKILL ends it.
            for (long i = 0;; ++i) {
                (void)save_skill(base_, "cut", i % 2 ? "Y" : "X", bodies[i % 2]);
                // Tells the parent that one complete save is in place, so even a kill without
                // delay must find a whole file. The `!` keeps compilers quiet about the unused
                // result where a cast to void alone does not.
                if (i == 0) (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char c;
        // The parent has closed its own write end, so a child that dies early gives end of file
        // and a failed check here, not a wait without end.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(round * 997 % 20'000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Read after waitpid has collected the child, so no writer is left that could change the
        // file during the check.
        const std::string text = file_text("cut");
        EXPECT_TRUE(text == texts[0] || text == texts[1])
            << "round " << round << ": " << text.size() << " bytes";
    }
    // What the cuts left beside it is no skill, and not listed.
    const auto list = list_skills(base_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "cut");
}

TEST(FrontMatter, Cases) {
    struct Case {
        const char* text;
        const char* key;
        // nullopt means that the key is absent, while an empty string means that it is there
        // without a value.
        std::optional<std::string> value;
    };
    // The opening fence must be the first line, though blanks and a carriage return around it are
    // tolerated; the end of the text can stand in for the closing one. A key ends at the first
    // colon, so "title: x: description: y" is no description. One outer pair of quotes is removed:
    // '"mixed"' becomes "mixed" with its double quotes kept.
    const Case cases[] = {
        {"---\ndescription: plain\n---\n", "description", "plain"},
        {"  ---  \r\ndescription:  \"quoted: yes\"  \r\n---", "description", "quoted: yes"},
        {"---\ndescription: '\"mixed\"'\n", "description", "\"mixed\""},
        {"---\nDescription: caps\n---\n", "description", std::nullopt},
        {"---\nname: a\n---\ndescription: after\n", "description", std::nullopt},
        {"---\nno colon here\ntitle: x: description: y\ndescription:\n", "description", ""},
        {"", "description", std::nullopt},
        {"text\n---\ndescription: x\n", "description", std::nullopt},
        {"---\nname: a\ndescription: unclosed", "description", "unclosed"},
    };
    for (const auto& c : cases) EXPECT_EQ(front_matter_field(c.text, c.key), c.value) << c.text;
}
