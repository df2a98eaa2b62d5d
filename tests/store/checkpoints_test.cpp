#include "store/checkpoints.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "util/hash.hpp"
#include "util/random.hpp"

namespace vantrel::store {
namespace {
namespace fs = std::filesystem;

const fs::path kCheckpointFixtures = fs::path(VANTREL_FIXTURES) / "store" / "checkpoints";

std::string read_blob(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

void sized_file(const fs::path& p, std::uintmax_t size) {
    write_file(p, "");
    fs::resize_file(p, size);
}

class CheckpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        root_ = fs::temp_directory_path() / ("vantrel-checkpoints-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(counter++));
        fs::remove_all(root_);
        base_ = root_ / "data";
        work_ = root_ / "work";
        fs::create_directories(base_);
        fs::copy(kCheckpointFixtures / "tree", work_, fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A manifest on disk as an earlier turn would have left it.
    void put_manifest(const std::string& session, const std::string& folder,
                      const CheckpointManifest& m) {
        write_file(checkpoints_dir(base_, session) / folder / "manifest.json", manifest_to_text(m));
    }
    // A checkpoint folder of tests/fixtures/store/checkpoints, its manifest's "@WORK@" and
    // the other placeholders given filled in.
    fs::path put_fixture(const std::string& name, const std::string& id,
                         std::vector<std::pair<std::string, std::string>> fill) {
        const fs::path folder = checkpoints_dir(base_, "s1") / id;
        fs::create_directories(folder);
        fs::copy(kCheckpointFixtures / name, folder, fs::copy_options::recursive);
        std::string text = read_blob(folder / "manifest.json");
        fill.emplace_back("@WORK@", work_.string());
        for (const auto& [mark, value] : fill)
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        write_file(folder / "manifest.json", text);
        return folder;
    }
    static CheckpointManifest manifest(std::string id, std::int64_t created,
                                       std::int64_t user_id = 0) {
        return {std::move(id), "s1", user_id, created, {}, {}};
    }

    fs::path root_, base_, work_;
};

TEST_F(CheckpointsTest, RestorePutsChangedDeletedAndCreatedFilesBack) {
    const fs::path notes = work_ / "notes.txt";
    const fs::path config = work_ / "docs" / "config.ini";
    const fs::path created = work_ / "new" / "made.txt";
    std::string checkpoint_folder;
    {
        TurnCheckpoint cp(base_, "s1", 7);
        // Three writes to one file keep only its state before the first.
        for (int i = 0; i < 3; ++i) {
            checkpoint_file(cp, notes);
            write_file(notes, "draft " + std::to_string(i));
        }
        checkpoint_file(cp, config);
        fs::remove(config);
        checkpoint_file(cp, created);
        write_file(created, "made by the turn");
        checkpoint_folder = checkpoint_dir(cp)->string();
    }

    auto list = list_checkpoints(base_, "s1");
    ASSERT_EQ(list.size(), 1u);
    const auto& m = list[0];
    EXPECT_TRUE(is_checkpoint_id(m.id)) << m.id;
    EXPECT_EQ(m.session_id, "s1");
    EXPECT_EQ(m.user_message_id, 7);
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.files[0].path, notes.string());
    EXPECT_EQ(m.files[0].blob, "0");
    EXPECT_EQ(m.files[0].after, util::sha256_hex("draft 2"));
    EXPECT_EQ(m.files[1].blob, "1");
    EXPECT_EQ(m.files[1].after, "absent");
    EXPECT_FALSE(m.files[2].existed);
    EXPECT_EQ(m.files[2].blob, std::nullopt);
    EXPECT_EQ(read_blob(fs::path(checkpoint_folder) / "blobs" / "0"), "first draft\n");

    auto report = restore_checkpoints(base_, "s1", 7);
    std::vector<std::string> expected{notes.string(), config.string(), created.string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(report.restored, expected);
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_EQ(read_blob(notes), "first draft\n");
    EXPECT_EQ(read_blob(config), "old config\n");
    EXPECT_FALSE(fs::exists(created));
    EXPECT_EQ(read_blob(work_ / "docs" / "readme.md"), "keep me\n");
    EXPECT_FALSE(fs::exists(checkpoint_folder));
}

TEST_F(CheckpointsTest, RestoreLeavesLaterEditsAndEarlierTurnsAlone) {
    const fs::path notes = work_ / "notes.txt";
    const fs::path readme = work_ / "docs" / "readme.md";
    const fs::path big = work_ / "big.bin";
    sized_file(big, kCheckpointMaxFileBytes + 1);
    {
        TurnCheckpoint earlier(base_, "s1", 3);
        checkpoint_file(earlier, readme);
        write_file(readme, "turn 3");
    }
    {
        TurnCheckpoint later(base_, "s1", 9);
        checkpoint_file(later, notes);
        checkpoint_file(later, big);
        write_file(notes, "agent");
    }
    write_file(notes, "user edit after the turn");

    auto report = restore_checkpoints(base_, "s1", 5);
    EXPECT_TRUE(report.restored.empty());
    using Skip = std::pair<std::string, std::string>;
    EXPECT_EQ(report.skipped, (std::vector<Skip>{{notes.string(), kChangedAfterTurn},
                                                 {big.string(), kTooLargeToKeep}}));
    EXPECT_EQ(read_blob(notes), "user edit after the turn");
    EXPECT_EQ(read_blob(readme), "turn 3");
    auto left = list_checkpoints(base_, "s1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].user_message_id, 3);
}

TEST_F(CheckpointsTest, PerFileAndPerTurnLimits) {
    TurnCheckpoint cp(base_, "s1", 0);
    const fs::path exact = work_ / "exact.bin", over = work_ / "over.bin";
    sized_file(exact, kCheckpointMaxFileBytes);
    sized_file(over, kCheckpointMaxFileBytes + 1);
    checkpoint_file(cp, exact);
    checkpoint_file(cp, over);
    ASSERT_EQ(cp.manifest->files.size(), 1u);
    EXPECT_EQ(cp.manifest->files[0].path, exact.string());
    EXPECT_EQ(cp.manifest->skipped, std::vector<std::string>{over.string()});
    EXPECT_EQ(cp.bytes_copied, kCheckpointMaxFileBytes);

    // Turn budget: a file that would pass it is skipped, an empty one still fits exactly.
    cp.bytes_copied = kCheckpointMaxTurnBytes - 5;
    const fs::path six = work_ / "six.txt", empty = work_ / "empty.txt";
    write_file(six, "123456");
    write_file(empty, "");
    checkpoint_file(cp, six);
    cp.bytes_copied = kCheckpointMaxTurnBytes;
    checkpoint_file(cp, empty);
    EXPECT_EQ(cp.manifest->skipped.back(), six.string());
    EXPECT_EQ(cp.manifest->files.back().path, empty.string());
    EXPECT_TRUE(cp.manifest->files.back().existed);

    // Entry cap: existing files stop being copied at 500 entries, absent paths still count.
    while (cp.manifest->files.size() < kCheckpointMaxFiles)
        checkpoint_file(cp, work_ / ("absent-" + std::to_string(cp.manifest->files.size())));
    checkpoint_file(cp, work_ / "notes.txt");
    checkpoint_file(cp, work_ / "one-more-absent");
    EXPECT_EQ(cp.manifest->skipped.back(), (work_ / "notes.txt").string());
    ASSERT_EQ(cp.manifest->files.size(), kCheckpointMaxFiles + 1);
    EXPECT_EQ(cp.manifest->files.back().path, (work_ / "one-more-absent").string());
    EXPECT_FALSE(cp.manifest->files.back().existed);
}

TEST_F(CheckpointsTest, EachSkippedPathTellsWhyOnRewind) {
    const fs::path big = work_ / "big.bin", six = work_ / "six.txt", late = work_ / "late.txt";
    const fs::path loop = work_ / "loop", pipe = work_ / "pipe";
    sized_file(big, kCheckpointMaxFileBytes + 1);
    write_file(six, "123456");
    write_file(late, "late");
    fs::create_symlink(loop, loop);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    {
        TurnCheckpoint cp(base_, "s1", 4);
        checkpoint_file(cp, big);
        checkpoint_file(cp, loop);                                   // its metadata cannot be read
        checkpoint_file(cp, pipe);                                   // no file to copy
        checkpoint_skip(cp, work_ / "locked", "Permission denied");  // a folder not walked
        cp.bytes_copied = kCheckpointMaxTurnBytes - 5;
        checkpoint_file(cp, six);
        cp.bytes_copied = 0;
        while (cp.manifest->files.size() < kCheckpointMaxFiles)
            checkpoint_file(cp, work_ / ("absent-" + std::to_string(cp.manifest->files.size())));
        checkpoint_file(cp, late);
    }
    auto report = restore_checkpoints(base_, "s1", 4);
    using Skip = std::pair<std::string, std::string>;
    EXPECT_EQ(report.skipped,
              (std::vector<Skip>{{big.string(), kTooLargeToKeep},
                                 {loop.string(), "Too many levels of symbolic links"},
                                 {pipe.string(), kNotRegularFile},
                                 {(work_ / "locked").string(), "Permission denied"},
                                 {six.string(), kOverTurnByteLimit},
                                 {late.string(), kOverTurnFileLimit}}));
    EXPECT_EQ(read_blob(late), "late");

    // A manifest written without reasons reads its skipped paths as too large.
    auto m = parse_manifest(R"({"id":"1-0000000a","sessionId":"s1","userMessageId":1,"createdAt":1,
                                "files":[],"skipped":["/a","/b"],"skippedReasons":{"/b":"gone"}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(skipped_reason(*m, "/a"), kTooLargeToKeep);
    EXPECT_EQ(skipped_reason(*m, "/b"), "gone");
    auto again = parse_manifest(manifest_to_text(*m));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->skipped, m->skipped);
    EXPECT_EQ(again->skipped_reasons, m->skipped_reasons);
}

// Named pipes are never opened to be read or written: each of these would wait for a peer
// that never comes, at the end of a turn or on the thread that answers the rewind.
TEST_F(CheckpointsTest, NamedPipesAreNeitherWaitedOnNorReplaced) {
    const fs::path kept = work_ / "kept.txt", made = work_ / "made", pipe = work_ / "pipe";
    write_file(kept, "before");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_EQ(file_content_hash(pipe), kAbsentHash);
    {
        TurnCheckpoint cp(base_, "s1", 2);
        checkpoint_file(cp, kept);
        checkpoint_file(cp, made);  // the turn creates it: `move_path pipe -> made`
        checkpoint_file(cp, pipe);
        write_file(kept, "during");
        fs::rename(pipe, made);
        // The turn ends with a pipe at a recorded path: hashed as unreadable.
    }
    auto listed = list_checkpoints(base_, "s1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].files[1].after, kAbsentHash);
    EXPECT_EQ(listed[0].skipped, std::vector<std::string>{pipe.string()});

    // Then the kept file becomes a pipe too. A rewind neither reads, writes nor removes a pipe.
    fs::remove(kept);
    ASSERT_EQ(::mkfifo(kept.c_str(), 0644), 0);
    auto report = restore_checkpoints(base_, "s1", 2);
    using Skip = std::pair<std::string, std::string>;
    EXPECT_EQ(report.skipped, (std::vector<Skip>{{kept.string(), kNotRegularFile},
                                                 {made.string(), kNotRegularFile},
                                                 {pipe.string(), kNotRegularFile}}));
    EXPECT_TRUE(report.restored.empty());
    EXPECT_TRUE(fs::is_fifo(kept));
    EXPECT_TRUE(fs::is_fifo(made));
}

TEST_F(CheckpointsTest, TheRunsStopEndsOnlyHashingThatIsUnderWay) {
    const fs::path a = work_ / "a.txt";
    write_file(a, "abc");
    rt::CancelToken stopped;
    stopped.cancel();
    EXPECT_EQ(file_content_hash(a, &stopped), kAbsentHash);
    EXPECT_EQ(file_content_hash(a, nullptr), util::sha256_hex("abc"));
    // Stopped before the turn's end: the files are hashed all the same, so the turn can be
    // undone.
    {
        TurnCheckpoint cp(base_, "s1", 1, stopped);
        checkpoint_file(cp, a);
    }
    auto listed = list_checkpoints(base_, "s1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].files[0].after, util::sha256_hex("abc"));
}

TEST_F(CheckpointsTest, UnreadableMetadataIsSkippedNotRecordedAsAbsent) {
    // A link loop cannot be stat'ed, yet the entry is there: a rewind must not remove it.
    const fs::path loop = work_ / "loop";
    fs::create_symlink(work_ / "loop2", loop);
    fs::create_symlink(loop, work_ / "loop2");
    {
        TurnCheckpoint cp(base_, "s1", 1);
        checkpoint_file(cp, loop);
        EXPECT_TRUE(cp.manifest->files.empty());
        EXPECT_EQ(cp.manifest->skipped, std::vector<std::string>{loop.string()});
    }
    restore_checkpoints(base_, "s1", 1);
    EXPECT_TRUE(fs::is_symlink(loop));
}

TEST_F(CheckpointsTest, StartingACheckpointPrunesBeyondNewestThirtyAndOlderThanSevenDays) {
    const std::int64_t now = util::now_ms();
    for (int i = 0; i < 35; ++i) {
        std::string id = std::to_string(now - 100'000 + i) + "-0000000" + std::to_string(i % 10);
        put_manifest("s1", id, manifest(id, now - 100'000 + i));
    }
    {
        TurnCheckpoint cp(base_, "s1", 0);
        checkpoint_file(cp, work_ / "notes.txt");
        auto list = list_checkpoints(base_, "s1");
        ASSERT_EQ(list.size(), 30u);
        EXPECT_EQ(list.front().created_at, now - 100'000 + 5);
    }
    EXPECT_EQ(list_checkpoints(base_, "s1").size(), 31u);

    // Age applies even below thirty.
    const std::string old_id = std::to_string(now - kCheckpointMaxAgeMs - 1000) + "-aaaaaaaa";
    const std::string young_id = std::to_string(now - kCheckpointMaxAgeMs + 60'000) + "-bbbbbbbb";
    put_manifest("s2", old_id, manifest(old_id, now - kCheckpointMaxAgeMs - 1000));
    put_manifest("s2", young_id, manifest(young_id, now - kCheckpointMaxAgeMs + 60'000));
    {
        TurnCheckpoint cp(base_, "s2", 0);
        checkpoint_file(cp, work_ / "notes.txt");
    }
    auto s2 = list_checkpoints(base_, "s2");
    ASSERT_EQ(s2.size(), 2u);
    EXPECT_EQ(s2[0].id, young_id);
}

TEST_F(CheckpointsTest, ForeignIdsInManifestsNeverRemoveOutsideTheSessionFolder) {
    const fs::path victim = base_ / "checkpoints" / "victim";
    write_file(victim / "keep.txt", "other data");
    write_file(checkpoints_dir(base_, "s1") / "x" / "keep.txt", "sibling");
    // An expired manifest (pruned) and a restorable one, both naming folders outside.
    put_manifest("s1", "a", manifest("../victim", 1));
    put_manifest("s1", "b", manifest("x", util::now_ms(), 9));
    {
        TurnCheckpoint cp(base_, "s1", 0);
        checkpoint_file(cp, work_ / "notes.txt");
    }
    restore_checkpoints(base_, "s1", 9);
    EXPECT_EQ(read_blob(victim / "keep.txt"), "other data");
    EXPECT_EQ(read_blob(checkpoints_dir(base_, "s1") / "x" / "keep.txt"), "sibling");
}

TEST_F(CheckpointsTest, SessionFolderNames) {
    const std::string uuid = "3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b";
    EXPECT_EQ(session_folder_name(uuid), uuid);
    EXPECT_EQ(session_folder_name("tg_123-x"), "tg_123-x");

    // Ids that lose characters keep what is allowed and can meet neither a clean id, each
    // other, nor the shared root.
    const std::string abc = session_folder_name("a/b:c");
    EXPECT_EQ(abc.rfind("abc.", 0), 0u) << abc;
    std::vector<std::string> names{abc,
                                   session_folder_name("ab:c"),
                                   session_folder_name("abc"),
                                   session_folder_name(""),
                                   session_folder_name("///"),
                                   session_folder_name("..")};
    for (const auto& n : names) {
        EXPECT_FALSE(n.empty());
        EXPECT_NE(n, "..");
        EXPECT_EQ(n.find('/'), std::string::npos);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

    write_file(checkpoints_dir(base_, "s1") / "k" / "manifest.json", "{}");
    remove_session_checkpoints(base_, "///");
    EXPECT_TRUE(fs::exists(checkpoints_dir(base_, "s1") / "k" / "manifest.json"));
    remove_session_checkpoints(base_, "s1");
    EXPECT_FALSE(fs::exists(checkpoints_dir(base_, "s1")));
}

TEST_F(CheckpointsTest, ListingReadsTolerantlyAndSortsByTimeThenId) {
    EXPECT_TRUE(list_checkpoints(base_, "nobody").empty());

    for (const auto& e : fs::directory_iterator(kCheckpointFixtures / "manifests"))
        write_file(checkpoints_dir(base_, "s1") / e.path().stem() / "manifest.json",
                   read_blob(e.path()));
    write_file(checkpoints_dir(base_, "s1") / "not-utf8" / "manifest.json",
               "{\"id\": \"\xff\", \"sessionId\": \"s1\", \"userMessageId\": 0, "
               "\"createdAt\": 1, \"files\": []}");
    put_manifest("s1", "tie-b", manifest("1000-b", 1000));
    put_manifest("s1", "tie-a", manifest("1000-a", 1000));

    std::vector<std::string> ids;
    for (const auto& m : list_checkpoints(base_, "s1")) ids.push_back(m.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"1000-a", "1000-aaaaaaaa", "1000-b", "2000-bbbbbbbb"}));
    auto list = list_checkpoints(base_, "s1");
    EXPECT_EQ(list[1].skipped, std::vector<std::string>{"/big"});
    EXPECT_TRUE(list[3].skipped.empty());
    EXPECT_EQ(list[3].files[0].blob, std::nullopt);
}

TEST_F(CheckpointsTest, ManifestTextLayout) {
    CheckpointManifest m{
        "1700000000000-0a1b2c3d",
        "s/1",
        4,
        1700000000001,
        {{"/w/a.txt", true, "0", std::string(64, 'f')}, {"/w/b", false, std::nullopt, "absent"}},
        {}};
    EXPECT_EQ(manifest_to_text(m),
              "{\n"
              "  \"id\": \"1700000000000-0a1b2c3d\",\n"
              "  \"sessionId\": \"s/1\",\n"
              "  \"userMessageId\": 4,\n"
              "  \"createdAt\": 1700000000001,\n"
              "  \"files\": [\n"
              "    {\n"
              "      \"path\": \"/w/a.txt\",\n"
              "      \"existed\": true,\n"
              "      \"blob\": \"0\",\n"
              "      \"after\": \"" +
                  std::string(64, 'f') +
                  "\"\n"
                  "    },\n"
                  "    {\n"
                  "      \"path\": \"/w/b\",\n"
                  "      \"existed\": false,\n"
                  "      \"blob\": null,\n"
                  "      \"after\": \"absent\"\n"
                  "    }\n"
                  "  ],\n"
                  "  \"skipped\": []\n"
                  "}");
    auto back = parse_manifest(manifest_to_text(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files[1].after, "absent");
    EXPECT_EQ(back->session_id, "s/1");

    // The reasons follow the order of `skipped`, not that of the paths.
    m.files.clear();
    m.skipped = {"/z", "/a"};
    m.skipped_reasons = {{"/a", "second"}, {"/z", "first"}};
    const std::string text = manifest_to_text(m);
    EXPECT_NE(
        text.find("  \"skippedReasons\": {\n    \"/z\": \"first\",\n    \"/a\": \"second\"\n  }"),
        std::string::npos)
        << text;
}

// The manifest's writer against the JSON library's own output for the same members.
TEST_F(CheckpointsTest, ManifestTextMatchesTheJsonLibrary) {
    const std::string odd = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f ") + "é€😀";
    CheckpointManifest m{"1-0000000a", "s" + odd, -3, 0, {}, {}};
    m.files = {{"/w/" + odd, true, "0", std::nullopt}, {"/w/x", false, std::nullopt, "absent"}};
    m.skipped = {"/w/skip" + odd, "/w/plain"};
    m.skipped_reasons = {{"/w/skip" + odd, "why" + odd}};
    nlohmann::ordered_json j;
    j["id"] = m.id;
    j["sessionId"] = m.session_id;
    j["userMessageId"] = m.user_message_id;
    j["createdAt"] = m.created_at;
    j["files"] = nlohmann::ordered_json::array();
    for (const auto& f : m.files) {
        nlohmann::ordered_json snap;
        snap["path"] = f.path;
        snap["existed"] = f.existed;
        snap["blob"] = f.blob ? nlohmann::ordered_json(*f.blob) : nullptr;
        snap["after"] = f.after ? nlohmann::ordered_json(*f.after) : nullptr;
        j["files"].push_back(snap);
    }
    j["skipped"] = m.skipped;
    j["skippedReasons"] = {{"/w/skip" + odd, "why" + odd}};
    EXPECT_EQ(manifest_to_text(m), j.dump(2));
    auto back = parse_manifest(manifest_to_text(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->session_id, m.session_id);
    EXPECT_EQ(back->skipped_reasons, m.skipped_reasons);

    // A text that is not UTF-8 is written with replacement characters and still reads back.
    m.session_id = "bad\xff\xfe";
    auto lossy = parse_manifest(manifest_to_text(m));
    ASSERT_TRUE(lossy);
    EXPECT_TRUE(lossy->session_id.starts_with("bad"));
}

TEST_F(CheckpointsTest, ContentHash) {
    write_file(work_ / "abc", "abc");
    EXPECT_EQ(file_content_hash(work_ / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string big(300'000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 251);
    write_file(work_ / "big", big);
    EXPECT_EQ(file_content_hash(work_ / "big"), util::sha256_hex(big));
    EXPECT_EQ(file_content_hash(work_ / "missing"), "absent");
    EXPECT_EQ(file_content_hash(work_ / "docs"), "absent");
}

// What move_path does, after recording the move as the executor does.
void move_in_turn(TurnCheckpoint& cp, const fs::path& from, const fs::path& to) {
    checkpoint_move(cp, from, to, rt::CancelToken{});
    fs::create_directories(to.parent_path());
    fs::rename(from, to);
}

std::uint64_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

using Skip = std::pair<std::string, std::string>;
using Paths = std::vector<std::string>;

Paths sorted(Paths p) {
    std::sort(p.begin(), p.end());
    return p;
}

// A move is undone by moving the thing back, whatever its size: a file past the copy limit,
// one moved twice in the turn, a folder with more files than a turn keeps, a small file.
TEST_F(CheckpointsTest, MovesAreUndoneByMovingTheThingBack) {
    const fs::path big = work_ / "video.mp4", clip = work_ / "clips" / "clip.mp4";
    sized_file(big, 12 * 1024 * 1024);
    write_file(big, "not all zeros");
    fs::resize_file(big, 12 * 1024 * 1024);
    const fs::path twice = work_ / "disk.img", mid = work_ / "tmp" / "disk.img",
                   last = work_ / "images" / "disk.img";
    sized_file(twice, kCheckpointMaxFileBytes + 1);
    const fs::path dir = work_ / "photos", moved_dir = work_ / "archive" / "photos";
    for (int i = 0; i < 14; ++i) write_file(dir / ("p" + std::to_string(i) + ".jpg"), "jpg");
    sized_file(dir / "raw.dng", kCheckpointMaxFileBytes + 1);
    const fs::path small = work_ / "notes.txt", renamed = work_ / "notes.md";
    const auto inodes = std::vector{inode_of(big), inode_of(twice), inode_of(dir)};
    {
        TurnCheckpoint cp(base_, "s1", 3);
        move_in_turn(cp, big, clip);
        move_in_turn(cp, twice, mid);
        move_in_turn(cp, mid, last);
        // The photos leave no room for a copy: every file of the folder is past the budget.
        cp.bytes_copied = kCheckpointMaxTurnBytes;
        move_in_turn(cp, dir, moved_dir);
        cp.bytes_copied = 0;
        move_in_turn(cp, small, renamed);
    }
    auto report = restore_checkpoints(base_, "s1", 3);
    EXPECT_EQ(report.skipped, std::vector<Skip>{});
    // The photos come back as their named files and the folder for the ones counted.
    Paths restored = report.restored;
    EXPECT_EQ(
        std::erase_if(restored,
                      [&](const std::string& p) { return p.starts_with(dir.string() + "/"); }),
        kNamedSkipsPerWalk);
    EXPECT_EQ(restored,
              sorted({big.string(), clip.string(), twice.string(), mid.string(), last.string(),
                      dir.string(), moved_dir.string(), small.string(), renamed.string()}));
    EXPECT_EQ(inode_of(big), inodes[0]);
    EXPECT_EQ(read_blob(big).substr(0, 13), "not all zeros");
    EXPECT_EQ(fs::file_size(big), 12u * 1024 * 1024);
    EXPECT_EQ(inode_of(twice), inodes[1]);
    EXPECT_EQ(inode_of(dir), inodes[2]);
    EXPECT_EQ(fs::file_size(dir / "raw.dng"), kCheckpointMaxFileBytes + 1);
    EXPECT_EQ(read_blob(dir / "p13.jpg"), "jpg");
    EXPECT_EQ(read_blob(small), "first draft\n");
    for (const auto& gone : {clip, mid, last, moved_dir, renamed})
        EXPECT_FALSE(fs::exists(gone)) << gone;
}

// A folder moved back brings what the user changed in it after the turn: that file is kept
// as the user left it, not replaced by its saved copy; what the turn changed in it after the
// move is put back first.
TEST_F(CheckpointsTest, AFolderMovedBackKeepsWhatTheUserChangedInIt) {
    const fs::path dir = work_ / "site", moved = work_ / "old-site";
    write_file(dir / "index.html", "home");
    write_file(dir / "about.html", "about");
    write_file(dir / "style.css", "body{}");
    {
        TurnCheckpoint cp(base_, "s1", 1);
        move_in_turn(cp, dir, moved);
        checkpoint_file(cp, moved / "style.css");  // the turn edits a file where it went
        write_file(moved / "style.css", "body{color:red}");
    }
    write_file(moved / "about.html", "about, edited by the user");
    auto report = restore_checkpoints(base_, "s1", 1);
    EXPECT_EQ(report.skipped,
              (std::vector<Skip>{{(dir / "about.html").string(), kChangedAfterTurn}}));
    EXPECT_EQ(report.restored, sorted({(dir / "index.html").string(), (dir / "style.css").string(),
                                       moved.string(), (moved / "style.css").string()}));
    EXPECT_EQ(read_blob(dir / "about.html"), "about, edited by the user");
    EXPECT_EQ(read_blob(dir / "style.css"), "body{}");
    EXPECT_EQ(read_blob(dir / "index.html"), "home");
    EXPECT_FALSE(fs::exists(moved));
}

// Checkpoints are listed by creation time: the next turn starts in a later millisecond.
void next_millisecond() {
    const std::int64_t now = util::now_ms();
    while (util::now_ms() == now) {
    }
}

// Three files and a folder moved on in each of two turns: a file past the copy limit, a
// small one, one the first turn had no room to copy, and a folder of photos. The user chmods
// what the agent moved. Undone by one rewind to the first turn, or by a rewind to the second
// and then one to the first: each is back at its first path, the same file or folder with
// its bytes, and each path is listed once.
TEST_F(CheckpointsTest, MovesOfTwoTurnsAreUndoneByOneRewindOrByTwo) {
    const std::vector<std::string> names{"big.bin", "small.txt", "budget.txt", "photos"};
    for (const bool two_rewinds : {false, true}) {
        SCOPED_TRACE(two_rewinds ? "two rewinds" : "one rewind");
        const std::string session = two_rewinds ? "two" : "one";
        const fs::path top = work_ / session, a = top / "a", b = top / "b";
        write_file(top / "big.bin", "big header");
        fs::resize_file(top / "big.bin", 12 * 1024 * 1024);
        write_file(top / "small.txt", "small");
        write_file(top / "budget.txt", "budget");
        write_file(top / "photos" / "p1.jpg", "one");
        write_file(top / "photos" / "p2.jpg", "two");
        std::vector<std::uint64_t> inodes;
        for (const auto& n : names) inodes.push_back(inode_of(top / n));
        {
            TurnCheckpoint cp(base_, session, 1);
            move_in_turn(cp, top / "big.bin", a / "big.bin");
            move_in_turn(cp, top / "small.txt", a / "small.txt");
            move_in_turn(cp, top / "photos", a / "photos");
            cp.bytes_copied = kCheckpointMaxTurnBytes;  // no room left for budget.txt
            move_in_turn(cp, top / "budget.txt", a / "budget.txt");
        }
        next_millisecond();
        {
            TurnCheckpoint cp(base_, session, 3);
            for (const auto& n : names) move_in_turn(cp, a / n, b / n);
        }
        // What the undoing of a move from `from` to `to` reports: the files it recorded at
        // its source (those of a folder one by one) and its destination.
        auto undone = [&](const fs::path& from, const fs::path& to) {
            Paths out;
            for (const auto& n : names) {
                if (n == "photos") {
                    out.push_back((from / n / "p1.jpg").string());
                    out.push_back((from / n / "p2.jpg").string());
                } else {
                    out.push_back((from / n).string());
                }
                out.push_back((to / n).string());
            }
            return out;
        };
        auto both = [](Paths x, const Paths& y) {
            x.insert(x.end(), y.begin(), y.end());
            std::sort(x.begin(), x.end());
            x.erase(std::unique(x.begin(), x.end()), x.end());
            return x;
        };
        for (const auto& n : names) fs::permissions(b / n, fs::perms(0700));
        if (two_rewinds) {
            auto second = restore_checkpoints(base_, session, 3);
            EXPECT_EQ(second.skipped, std::vector<Skip>{});
            EXPECT_EQ(second.restored, sorted(undone(a, b)));
            fs::permissions(a / "big.bin", fs::perms(0640));
        }
        auto report = restore_checkpoints(base_, session, 1);
        EXPECT_EQ(report.skipped, std::vector<Skip>{});
        EXPECT_EQ(report.restored,
                  two_rewinds ? sorted(undone(top, a)) : both(undone(top, a), undone(a, b)));
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(inode_of(top / names[i]), inodes[i]) << names[i];
            EXPECT_FALSE(fs::exists(a / names[i]) || fs::exists(b / names[i])) << names[i];
        }
        EXPECT_EQ(read_blob(top / "big.bin").substr(0, 10), "big header");
        EXPECT_EQ(fs::file_size(top / "big.bin"), 12u * 1024 * 1024);
        EXPECT_EQ(read_blob(top / "small.txt"), "small");
        EXPECT_EQ(read_blob(top / "budget.txt"), "budget");
        EXPECT_EQ(read_blob(top / "photos" / "p2.jpg"), "two");
        EXPECT_TRUE(list_checkpoints(base_, session).empty());
    }
}

// The files a rewind works on, as they were before the first turn and after the last.
struct CutScene {
    fs::path top;
    static constexpr int kEdited = 300, kGone = 400, kBig = 8;
    static constexpr std::uintmax_t kBigBytes = 4u << 20;

    std::string before_edit(int i) const { return "before " + std::to_string(i) + "\n"; }
    std::string gone_text(int i) const { return std::string(2000, char('a' + i % 26)); }
    std::string big_text(int i, char turn) const {
        std::string s(kBigBytes, turn);
        s.replace(0, 8, std::to_string(10000000 + i));
        return s;
    }
    fs::path edited(int i) const { return top / "edited" / (std::to_string(i) + ".txt"); }
    fs::path gone(int i) const { return top / "gone" / (std::to_string(i) + ".txt"); }
    fs::path big(int i) const { return top / "big" / (std::to_string(i) + ".bin"); }

    std::size_t gone_back() const {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(top / "gone", ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return n;
    }
    // Every path holds the state before the turns or after them, none a part of either.
    void expect_whole_states() const {
        for (int i = 0; i < kEdited; ++i) {
            const auto t = read_blob(edited(i));
            EXPECT_TRUE(t == before_edit(i) || t == "after " + std::to_string(i)) << edited(i);
        }
        for (int i = 0; i < kGone; ++i)
            if (fs::exists(gone(i))) EXPECT_EQ(read_blob(gone(i)), gone_text(i)) << gone(i);
        for (int i = 0; i < kBig; ++i) {
            const auto t = read_blob(big(i));
            EXPECT_TRUE(t == big_text(i, 'o') || t == big_text(i, 'n'))
                << big(i) << " " << t.size();
        }
    }
    void expect_as_before() const {
        for (int i = 0; i < kEdited; ++i) EXPECT_EQ(read_blob(edited(i)), before_edit(i));
        for (int i = 0; i < kGone; ++i) EXPECT_EQ(read_blob(gone(i)), gone_text(i)) << gone(i);
        for (int i = 0; i < kBig; ++i) EXPECT_TRUE(read_blob(big(i)) == big_text(i, 'o')) << i;
        EXPECT_EQ(read_blob(top / "album" / "p3.jpg"), "photo 3");
        EXPECT_FALSE(fs::exists(top / "archive" / "album"));
        EXPECT_FALSE(fs::exists(top / "made.txt"));
        for (const auto& e : fs::recursive_directory_iterator(top))
            EXPECT_FALSE(e.path().filename().string().starts_with(".vantrel-restore-")) << e.path();
    }
};

// The files and the three turns of a CutScene, made afresh (a copy would not be the files
// that the moves recorded); answers the checkpoints a rewind onto the first turn undoes.
std::vector<CheckpointManifest> make_cut_scene(const fs::path& base, const std::string& session,
                                               const CutScene& scene) {
    fs::remove_all(scene.top);
    remove_session_checkpoints(base, session);
    for (int i = 0; i < CutScene::kEdited; ++i) write_file(scene.edited(i), scene.before_edit(i));
    for (int i = 0; i < CutScene::kGone; ++i) write_file(scene.gone(i), scene.gone_text(i));
    for (int i = 0; i < CutScene::kBig; ++i) write_file(scene.big(i), scene.big_text(i, 'o'));
    for (int i = 0; i < 5; ++i)
        write_file(scene.top / "album" / ("p" + std::to_string(i) + ".jpg"),
                   "photo " + std::to_string(i));
    {
        TurnCheckpoint cp(base, session, 1);
        for (int i = 0; i < CutScene::kEdited; ++i) {
            checkpoint_file(cp, scene.edited(i));
            write_file(scene.edited(i), "after " + std::to_string(i));
        }
        move_in_turn(cp, scene.top / "album", scene.top / "archive" / "album");
        checkpoint_file(cp, scene.top / "made.txt");
        write_file(scene.top / "made.txt", "made");
    }
    next_millisecond();
    {
        TurnCheckpoint cp(base, session, 3);
        for (int i = 0; i < CutScene::kGone; ++i) checkpoint_file(cp, scene.gone(i));
        fs::remove_all(scene.top / "gone");
    }
    next_millisecond();
    {
        TurnCheckpoint cp(base, session, 5);
        for (int i = 0; i < CutScene::kBig; ++i) {
            checkpoint_file(cp, scene.big(i));
            write_file(scene.big(i), scene.big_text(i, 'n'));
        }
    }
    return checkpoints_to_undo(base, session, 1);
}

// The undoing of a scene made afresh, in a child killed once `cut_at` of the deleted folder
// is back; a child that a busy machine let finish first is tried again. Answers what the
// child was undoing, or none when it always ended before the kill.
std::optional<std::vector<CheckpointManifest>> cut_undoing(const fs::path& base,
                                                           const std::string& session,
                                                           const CutScene& scene, double cut_at) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto undo = make_cut_scene(base, session, scene);
        if (undo.size() != 3u) return std::nullopt;
        const pid_t child = ::fork();
        if (child < 0) return std::nullopt;
        if (child == 0) {
            (void)undo_checkpoints(base, session, undo);
            ::_exit(0);
        }
        const auto want = static_cast<std::size_t>(cut_at * CutScene::kGone);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (scene.gone_back() < want && std::chrono::steady_clock::now() < until &&
               ::waitpid(child, &status, WNOHANG) == 0) {
        }
        bool cut = ::kill(child, SIGKILL) == 0 && scene.gone_back() < std::size_t(CutScene::kGone);
        ::waitpid(child, &status, 0);
        if (cut && WIFSIGNALED(status)) return undo;
    }
    return std::nullopt;
}

// A rewind of three turns (files edited, a folder and a file moved, a file made; a folder of
// 400 files deleted; 4 MiB files rewritten) is killed once a tenth, and once half, of the
// deleted files are back. Every file is then whole, as it was before the turns or after them,
// and the same undoing again ends as one that was never cut: every file back with its bytes,
// the same report, no copy left beside a file, no checkpoint folder left.
TEST_F(CheckpointsTest, ARewindKilledMidwayIsFinishedByUndoingAgain) {
    for (const double cut_at : {0.1, 0.5}) {
        SCOPED_TRACE(cut_at);
        const std::string session = "cut" + std::to_string(int(cut_at * 10));
        CutScene scene{work_ / session};
        // What the undoing reports when nothing cuts it.
        const auto whole = undo_checkpoints(base_, session, make_cut_scene(base_, session, scene));
        ASSERT_EQ(whole.skipped, std::vector<Skip>{});
        scene.expect_as_before();

        const auto undo = cut_undoing(base_, session, scene, cut_at);
        ASSERT_TRUE(undo) << "the undoing always ended before the kill";
        scene.expect_whole_states();

        const auto report = undo_checkpoints(base_, session, *undo);
        EXPECT_EQ(report.skipped, std::vector<Skip>{});
        EXPECT_EQ(report.restored, whole.restored);
        scene.expect_as_before();
        EXPECT_TRUE(list_checkpoints(base_, session).empty());
    }
}

// Between a cut and the undoing done again, the user changes files: a big file the undoing
// had put back and a deleted one it had put back are edited, a file is made where a deleted
// one was not back yet, a file of the oldest turn is edited, and a deleted file that was back
// is deleted once more. The undoing done again judges each file anew: the user's files stay
// as the user left them and are listed as changed after the turn; the one deleted again, as
// the agent's turn had left it, comes back; everything else ends as an uncut undoing.
TEST_F(CheckpointsTest, AnUndoingDoneAgainLeavesWhatTheUserChangedSinceTheCut) {
    const std::string session = "again";
    CutScene scene{work_ / session};
    const auto whole = undo_checkpoints(base_, session, make_cut_scene(base_, session, scene));
    ASSERT_EQ(whole.skipped, std::vector<Skip>{});
    const auto undo = cut_undoing(base_, session, scene, 0.5);
    ASSERT_TRUE(undo) << "the undoing always ended before the kill";

    int back = -1, again = -1, missing = -1;
    for (int i = 0; i < CutScene::kGone; ++i) {
        if (!fs::exists(scene.gone(i)))
            missing = missing < 0 ? i : missing;
        else if (back < 0)
            back = i;
        else if (again < 0)
            again = i;
    }
    ASSERT_TRUE(back >= 0 && missing >= 0 && again >= 0);
    ASSERT_TRUE(read_blob(scene.big(2)) == scene.big_text(2, 'o')) << "the newest turn is undone";
    write_file(scene.big(2), "the user's big file");
    write_file(scene.gone(back), "the user's edit");
    write_file(scene.gone(missing), "the user's new file");
    write_file(scene.edited(7), "the user's notes");
    fs::remove(scene.gone(again));

    const auto report = undo_checkpoints(base_, session, *undo);
    const std::vector<std::string> users{scene.big(2).string(), scene.gone(back).string(),
                                         scene.gone(missing).string(), scene.edited(7).string()};
    std::vector<Skip> skipped;
    for (const auto& p : users) skipped.emplace_back(p, kChangedAfterTurn);
    std::sort(skipped.begin(), skipped.end());
    auto got = report.skipped;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, skipped);
    Paths restored;
    for (const auto& p : whole.restored)
        if (std::find(users.begin(), users.end(), p) == users.end()) restored.push_back(p);
    EXPECT_EQ(report.restored, restored);

    EXPECT_EQ(read_blob(scene.big(2)), "the user's big file");
    EXPECT_EQ(read_blob(scene.gone(back)), "the user's edit");
    EXPECT_EQ(read_blob(scene.gone(missing)), "the user's new file");
    EXPECT_EQ(read_blob(scene.edited(7)), "the user's notes");
    EXPECT_EQ(read_blob(scene.gone(again)), scene.gone_text(again));
    for (int i = 0; i < CutScene::kGone; ++i)
        if (i != back && i != missing) EXPECT_EQ(read_blob(scene.gone(i)), scene.gone_text(i));
    for (int i = 0; i < CutScene::kEdited; ++i)
        if (i != 7) EXPECT_EQ(read_blob(scene.edited(i)), scene.before_edit(i));
    EXPECT_TRUE(list_checkpoints(base_, session).empty());
}

// A rewind over several turns lists a path once: restored when it is back as it was before
// the oldest of them, else with the reason that holds for what is left.
TEST_F(CheckpointsTest, ARewindOfTwoTurnsNamesEachPathOnceWithTheReasonThatHolds) {
    struct Case {
        const char* name;
        std::function<void(TurnCheckpoint&, const fs::path& dir)> first;
        std::function<void(const fs::path& dir)> between;  // the user
        std::function<void(TurnCheckpoint&, const fs::path& dir)> second;
        std::function<std::vector<Skip>(const fs::path& dir)> skipped;
        std::function<Paths(const fs::path& dir)> restored;
    };
    const std::vector<Case> cases = {
        {"moved past the copy limit, then deleted: no copy of it was kept, by either turn",
         [](TurnCheckpoint& cp, const fs::path& dir) {
             sized_file(dir / "big.bin", kCheckpointMaxFileBytes + 1);
             move_in_turn(cp, dir / "big.bin", dir / "m.bin");
         },
         {},
         [](TurnCheckpoint& cp, const fs::path& dir) {
             checkpoint_path(cp, dir / "m.bin", rt::CancelToken{});
             fs::remove(dir / "m.bin");
         },
         [](const fs::path& dir) {
             return std::vector<Skip>{{(dir / "m.bin").string(), kTooLargeToKeep},
                                      {(dir / "big.bin").string(), kTooLargeToKeep}};
         },
         [](const fs::path&) { return Paths{}; }},
        {"changed by the user between the turns: back as the user left it, not as before",
         [](TurnCheckpoint& cp, const fs::path& dir) {
             write_file(dir / "notes.txt", "mine");
             checkpoint_file(cp, dir / "notes.txt");
             write_file(dir / "notes.txt", "agent, first turn");
         },
         [](const fs::path& dir) { write_file(dir / "notes.txt", "user"); },
         [](TurnCheckpoint& cp, const fs::path& dir) {
             checkpoint_file(cp, dir / "notes.txt");
             write_file(dir / "notes.txt", "agent, second turn");
         },
         [](const fs::path& dir) {
             return std::vector<Skip>{{(dir / "notes.txt").string(), kChangedAfterTurn}};
         },
         [](const fs::path&) { return Paths{}; }},
        {"not kept by the later turn, which left it alone: back from the earlier turn's copy",
         [](TurnCheckpoint& cp, const fs::path& dir) {
             write_file(dir / "plan.txt", "mine");
             checkpoint_file(cp, dir / "plan.txt");
             write_file(dir / "plan.txt", "agent");
         },
         {},
         [](TurnCheckpoint& cp, const fs::path& dir) {
             cp.bytes_copied = kCheckpointMaxTurnBytes;
             checkpoint_file(cp, dir / "plan.txt");  // the tool then failed
         },
         [](const fs::path&) { return std::vector<Skip>{}; },
         [](const fs::path& dir) { return Paths{(dir / "plan.txt").string()}; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "c" + std::to_string(n++);
        const fs::path dir = work_ / session;
        fs::create_directories(dir);
        {
            TurnCheckpoint cp(base_, session, 1);
            c.first(cp, dir);
        }
        if (c.between) c.between(dir);
        next_millisecond();
        {
            TurnCheckpoint cp(base_, session, 3);
            c.second(cp, dir);
        }
        auto report = restore_checkpoints(base_, session, 1);
        EXPECT_EQ(report.skipped, c.skipped(dir));
        EXPECT_EQ(report.restored, c.restored(dir));
    }
    EXPECT_EQ(read_blob(work_ / "c1" / "notes.txt"), "user");
    EXPECT_EQ(read_blob(work_ / "c2" / "plan.txt"), "mine");
}

// A move that cannot be undone leaves the moved file where the agent put it, and the answer
// says why; the file at the old path (if any) is left alone too.
TEST_F(CheckpointsTest, AMoveThatCannotBeUndoneDestroysNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& from, const fs::path& to)> after_move_in_turn;
        std::function<void(const fs::path& from, const fs::path& to)> after_turn;
        std::string to_reason;  // the moved file's entry; empty: the default
    };
    const std::vector<Case> cases = {
        {"the old path is taken again after the turn",
         {},
         [](const fs::path& from, const fs::path&) { write_file(from, "the user's new file"); },
         ""},
        {"the moved file is changed after the turn",
         {},
         [](const fs::path&, const fs::path& to) { write_file(to, "user edit"); },
         kChangedAfterTurn},
        {"the turn changes the moved file",
         [](const fs::path&, const fs::path& to) {
             fs::resize_file(to, kCheckpointMaxFileBytes + 7);
         },
         {},
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "m" + std::to_string(n++);
        const fs::path from = work_ / (session + ".iso"), to = work_ / "moved" / (session + ".iso");
        sized_file(from, kCheckpointMaxFileBytes + 1);
        {
            TurnCheckpoint cp(base_, session, 1);
            move_in_turn(cp, from, to);
            if (c.after_move_in_turn) c.after_move_in_turn(from, to);
        }
        if (c.after_turn) c.after_turn(from, to);
        const auto to_size = fs::file_size(to);
        const std::string from_before = fs::exists(from) ? read_blob(from) : "";
        auto report = restore_checkpoints(base_, session, 1);
        EXPECT_TRUE(report.restored.empty());
        const std::string to_reason =
            c.to_reason.empty() ? moved_here_reason(from.string()) : c.to_reason;
        EXPECT_EQ(report.skipped,
                  (std::vector<Skip>{{to.string(), to_reason}, {from.string(), kTooLargeToKeep}}));
        ASSERT_TRUE(fs::exists(to));
        EXPECT_EQ(fs::file_size(to), to_size);
        if (!from_before.empty()) {
            EXPECT_EQ(read_blob(from), from_before);
        }
    }
}

// The turn's end and a rewind read no file past the copy limit: its state is its size,
// times and inode. A digest of an earlier state never matches a file that grew past it.
TEST_F(CheckpointsTest, FilesPastTheCopyLimitAreNeverRead) {
    const fs::path small = work_ / "small.txt", grown = work_ / "grown.img",
                   made = work_ / "made.img";
    write_file(small, "abc");
    write_file(grown, "tiny");
    {
        TurnCheckpoint cp(base_, "s1", 1);
        for (const auto& p : {small, grown, made}) checkpoint_file(cp, p);
        sized_file(made, 4ull << 30);  // the turn makes a sparse 4 GiB file
    }
    auto listed = list_checkpoints(base_, "s1");
    ASSERT_EQ(listed.size(), 1u);
    const auto& files = listed[0].files;
    EXPECT_EQ(listed[0].hash_limit, kCheckpointMaxFileBytes);
    EXPECT_EQ(files[0].after, util::sha256_hex("abc"));
    EXPECT_EQ(files[1].after, util::sha256_hex("tiny"));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(files[2].after,
              "identity:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                  std::to_string(4ull << 30) + ":" +
                  std::to_string(st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec));
    EXPECT_EQ(file_after_state(made), files[2].after);

    // After the turn the user grows one file past the limit: it changed, no read needed. A
    // chmod of the other changes nothing that identifies it.
    fs::resize_file(grown, 4ull << 30);
    fs::permissions(made, fs::perms(0600));
    auto report = restore_checkpoints(base_, "s1", 1);
    EXPECT_EQ(report.restored, sorted({small.string(), made.string()}));
    EXPECT_EQ(report.skipped, (std::vector<Skip>{{grown.string(), kChangedAfterTurn}}));
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(fs::file_size(grown), 4ull << 30);
}

// A folder walk names the first files it cannot keep and counts the rest under the folder,
// so that the manifest does not grow with the folder.
TEST_F(CheckpointsTest, AFolderWalkCountsWhatItCannotKeepPastTheFirstNames) {
    auto manifest_size = [&](const std::string& session, int files) {
        const fs::path dir = work_ / session / "node_modules";
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "pkg%02d/%04d.js", i / 100, i);
            write_file(dir / name, "x");
        }
        TurnCheckpoint cp(base_, session, 1);
        cp.bytes_copied = kCheckpointMaxTurnBytes;
        checkpoint_path(cp, dir, rt::CancelToken{});
        const auto& m = *cp.manifest;
        EXPECT_EQ(m.skipped.size(), kNamedSkipsPerWalk);
        EXPECT_EQ(m.skipped_folders.size(), 1u);
        EXPECT_EQ(m.skipped_folders[0].path, dir.string());
        EXPECT_EQ(m.skipped_folders[0].count, files - kNamedSkipsPerWalk);
        // A later change to a counted file keeps the first state.
        const std::size_t before = m.skipped_folders[0].count;
        checkpoint_file(cp, dir / "pkg00" / "0000.js");
        EXPECT_EQ(m.skipped_folders[0].count, before);
        return manifest_to_text(m).size();
    };
    const auto few = manifest_size("few", 25), many = manifest_size("lot", 2'000);
    EXPECT_LE(many, few + 2);  // the count's digits

    auto report = restore_checkpoints(base_, "lot", 1);
    EXPECT_TRUE(report.restored.empty());
    ASSERT_EQ(report.skipped.size(), kNamedSkipsPerWalk + 1);
    EXPECT_EQ(report.skipped.back(),
              (Skip{(work_ / "lot" / "node_modules").string(),
                    std::string(kOverTurnByteLimit) + " (1990 more files in this folder)"}));
    for (std::size_t i = 0; i < kNamedSkipsPerWalk; ++i)
        EXPECT_EQ(report.skipped[i].second, kOverTurnByteLimit);
}

// A manifest as the earlier version wrote it: no hashLimit (its digests may cover a file of
// any size), skipped paths with and without a reason.
TEST_F(CheckpointsTest, ManifestsOfTheEarlierVersionAreStillRestored) {
    const fs::path folder = put_fixture("earlier", "1700000000000-0a1b2c3d", {});
    write_file(work_ / "notes.txt", "agent notes");
    sized_file(work_ / "made.bin", kCheckpointMaxFileBytes + 1);
    sized_file(work_ / "big.iso", kCheckpointMaxFileBytes + 5);

    auto report = restore_checkpoints(base_, "s1", 5);
    EXPECT_EQ(report.restored,
              sorted({(work_ / "made.bin").string(), (work_ / "notes.txt").string()}));
    EXPECT_EQ(report.skipped,
              (std::vector<Skip>{{(work_ / "big.iso").string(), kTooLargeToKeep},
                                 {(work_ / "locked").string(), "Permission denied"}}));
    EXPECT_EQ(read_blob(work_ / "notes.txt"), "first draft\n");
    EXPECT_FALSE(fs::exists(work_ / "made.bin"));
    EXPECT_TRUE(fs::exists(work_ / "big.iso"));
    EXPECT_FALSE(fs::exists(folder));
}

// A manifest of the version that judged files past the copy limit by size, times and inode
// ("stat:<size>:<mtime>:<ctime>:<inode>"): its moves are still undone after a rename or a
// chmod changed the file's ctime.
TEST_F(CheckpointsTest, ManifestsOfTheStatFormStillUndoMoves) {
    const fs::path disk = work_ / "disk.img", moved = work_ / "archive" / "disk.img";
    sized_file(moved, kCheckpointMaxFileBytes + 1);
    fs::permissions(moved, fs::perms(0600));
    struct stat st {};
    ASSERT_EQ(::stat(moved.c_str(), &st), 0);
    const fs::path folder = put_fixture(
        "stat-form", "1700000000000-1a2b3c4d",
        {{"@DEVICE@", std::to_string(st.st_dev)},
         {"@INODE@", std::to_string(st.st_ino)},
         {"@SIZE@", std::to_string(st.st_size)},
         {"@MTIME@", std::to_string(st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec)}});
    auto report = restore_checkpoints(base_, "s1", 5);
    EXPECT_EQ(report.skipped, std::vector<Skip>{});
    EXPECT_EQ(report.restored, sorted({disk.string(), moved.string()}));
    EXPECT_EQ(inode_of(disk), st.st_ino);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(folder));
}

// Each path a rewind restores is reached through the links that stood on the way to it when
// the turn recorded it, and no other: a folder the agent deleted and the user then replaced
// by a link to a folder elsewhere gets nothing written through the link (its copy is kept and
// the answer says where); a link the turn wrote through is followed again, and one pointed
// elsewhere since is not; a link that led nowhere, which the agent's write made a file
// through, is left as the link it was and the file goes.
TEST_F(CheckpointsTest, ARewindFollowsOnlyTheLinksThatStoodWhenTheTurnRecorded) {
    const fs::path drafts = work_ / "drafts", outside = root_ / "outside";
    const fs::path shared = work_ / "shared", elsewhere = root_ / "elsewhere";
    const fs::path pointer = work_ / "pointer", one = root_ / "one", two = root_ / "two";
    const fs::path dang = work_ / "dang", nowhere = work_ / "nowhere.txt";
    write_file(drafts / "a.txt", "draft a");
    write_file(elsewhere / "x.txt", "x before");
    write_file(one / "y.txt", "y before");
    fs::create_directories(outside);
    fs::create_directory_symlink(elsewhere, shared);
    fs::create_directory_symlink(one, pointer);
    fs::create_symlink("nowhere.txt", dang);
    {
        TurnCheckpoint cp(base_, "s1", 1);
        checkpoint_path(cp, drafts, rt::CancelToken{});
        fs::remove_all(drafts);
        for (const auto& p : {shared / "x.txt", pointer / "y.txt", dang}) {
            checkpoint_file(cp, p);
            write_file(p, "the agent's");
        }
    }
    ASSERT_EQ(read_blob(nowhere), "the agent's");
    // After the turn: the deleted folder's name is a link to a folder elsewhere, and the link
    // the agent wrote through leads to another folder holding the same file.
    fs::create_directory_symlink(outside, drafts);
    fs::create_directories(two);
    fs::copy_file(one / "y.txt", two / "y.txt");
    fs::remove(pointer);
    fs::create_directory_symlink(two, pointer);

    const auto report = restore_checkpoints(base_, "s1", 1);
    EXPECT_EQ(report.restored,
              sorted({dang.string(), nowhere.string(), (shared / "x.txt").string()}));
    ASSERT_EQ(report.skipped.size(), 2u);
    EXPECT_EQ(report.skipped[0].first, (drafts / "a.txt").string());
    EXPECT_EQ(report.skipped[1].first, (pointer / "y.txt").string());
    for (const auto& [path, reason] : report.skipped)
        EXPECT_TRUE(reason.starts_with(kLinkAfterTurn)) << path << ": " << reason;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(drafts));
    EXPECT_EQ(read_blob(elsewhere / "x.txt"), "x before");
    EXPECT_EQ(read_blob(two / "y.txt"), "the agent's");
    EXPECT_EQ(read_blob(one / "y.txt"), "the agent's");
    EXPECT_TRUE(fs::is_symlink(dang));
    EXPECT_EQ(fs::read_symlink(dang), "nowhere.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    // The deleted draft's copy stays, where its reason says.
    const std::string& reason = report.skipped[0].second;
    const auto at = reason.find(" is kept at ");
    ASSERT_NE(at, std::string::npos) << reason;
    EXPECT_EQ(read_blob(reason.substr(at + 12)), "draft a");
}

// Runs `fn` in a child as the user nobody (65534) when the test runs as root, so that a
// folder of mode 0555 refuses it new names as it would refuse any user; else runs it here.
// The files it works on must be that user's. False when the child failed.
bool as_a_user(const std::function<void()>& fn) {
    if (::geteuid() != 0) {
        fn();
        return true;
    }
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        fn();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a folder of mode 0555 the agent edits a file of mode 0644 in place: the folder takes no
// new name, so the rewind writes the saved copy into the file itself. A file the user made
// read-only after the turn cannot be written either way: it is left as it is, and its copy
// is kept where the answer says.
TEST_F(CheckpointsTest, FilesInAFolderThatTakesNoNewNameArePutBackInPlace) {
    const fs::path folder = work_ / "readonly";
    const fs::path notes = folder / "notes.txt", locked = folder / "locked.txt";
    write_file(notes, "my notes");
    write_file(locked, "my list");
    if (::geteuid() == 0)
        for (const auto& p : {root_, base_, work_, folder, notes, locked})
            ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    fs::permissions(folder, fs::perms(0555));
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const bool ran = as_a_user([&] {
        {
            TurnCheckpoint cp(base_, "s1", 1);
            for (const auto& p : {notes, locked}) {
                checkpoint_file(cp, p);
                // The file itself, as an edit in a folder that takes no new name writes it.
                std::ofstream(p, std::ios::binary | std::ios::trunc) << "the agent's edit";
            }
        }
        fs::permissions(locked, fs::perms(0444));
        const auto report = restore_checkpoints(base_, "s1", 1);
        nlohmann::json j = {{"restored", report.restored}, {"skipped", report.skipped}};
        const std::string text = j.dump();
        (void)!::write(answer[1], text.data(), text.size());
    });
    ::close(answer[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(answer[0]);
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(ran);
    const auto j = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(j.is_object()) << text;
    EXPECT_EQ(j["restored"], nlohmann::json::array({notes.string()}));
    EXPECT_EQ(read_blob(notes), "my notes");
    EXPECT_EQ(read_blob(locked), "the agent's edit");
    ASSERT_EQ(j["skipped"].size(), 1u) << text;
    EXPECT_EQ(j["skipped"][0][0], locked.string());
    const std::string reason = j["skipped"][0][1];
    const auto at = reason.find("; its copy from before the agent's turn is kept at ");
    ASSERT_NE(at, std::string::npos) << reason;
    EXPECT_EQ(reason.substr(0, at), std::generic_category().message(EACCES));
    EXPECT_EQ(read_blob(reason.substr(reason.find(" is kept at ") + 12)), "my list");
}

// Names that are not UTF-8 keep their bytes: the deleted file comes back under its own name,
// the created one is removed, the moved one moves back.
TEST_F(CheckpointsTest, NamesThatAreNotUtf8KeepTheirBytes) {
    const fs::path deleted = work_ / "caf\xe9.txt", created = work_ / "n\xe9w.txt",
                   moved = work_ / "r\xe9sum\xe9.iso",
                   moved_to = work_ / "old" / "r\xe9sum\xe9.iso";
    write_file(deleted, "croissant");
    sized_file(moved, kCheckpointMaxFileBytes + 1);
    {
        TurnCheckpoint cp(base_, "s1", 1);
        checkpoint_file(cp, deleted);
        fs::remove(deleted);
        checkpoint_file(cp, created);
        write_file(created, "new");
        move_in_turn(cp, moved, moved_to);
    }
    const auto listed = list_checkpoints(base_, "s1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].files[0].path, deleted.string());
    EXPECT_EQ(listed[0].moves.at(0).to, moved_to.string());

    auto report = restore_checkpoints(base_, "s1", 1);
    EXPECT_EQ(report.skipped, std::vector<Skip>{});
    EXPECT_EQ(report.restored,
              sorted({deleted.string(), created.string(), moved.string(), moved_to.string()}));
    EXPECT_EQ(read_blob(deleted), "croissant");
    EXPECT_FALSE(fs::exists(created));
    EXPECT_EQ(fs::file_size(moved), kCheckpointMaxFileBytes + 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename());
    EXPECT_EQ(std::count(names.begin(), names.end(), "caf\xef\xbf\xbd.txt"), 0);
}

TEST_F(CheckpointsTest, TurnWithoutFilesLeavesNothing) {
    { TurnCheckpoint cp(base_, "s1", 1); }
    EXPECT_FALSE(fs::exists(base_ / "checkpoints"));
}

}  // namespace
}  // namespace vantrel::store
