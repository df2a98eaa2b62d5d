// Rolling a conversation back through the real `vantrel --headless`, the model played by the
// Messages stub: turns that move a 12 MiB file and a sparse 4 GiB one, write a file that the
// user then grows to 4 GiB, move files on in a second turn, delete a folder of 100,000 files,
// and delete a file whose name is not UTF-8; then `session_rewind` onto the first of them, or
// onto each in turn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "core/database.hpp"
#include "e2e/conversation.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/checkpoints.hpp"
#include "store/sessions.hpp"
#include "tools/shell/proc_check.hpp"
#include "util/hash.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFourGiB = 4ull << 30;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The tool calls of each turn, one after another, in the order given; each turn ends with a
// short text.
struct Script {
    using Call = std::pair<std::string, Json>;
    std::vector<std::vector<Call>> turns;
    std::size_t turn = 0, call = 0, replies = 0;  // the stub's thread only, once started

    static Script one_call_per_turn(std::vector<Call> calls) {
        Script s;
        for (auto& c : calls) s.turns.push_back({std::move(c)});
        return s;
    }
    StubReply reply(const StubRequest& req) {
        if (!after_tool_result(req)) call = 0;  // a new prompt
        if (turn < turns.size() && call < turns[turn].size()) {
            const auto& [tool, input] = turns[turn][call++];
            return tool_reply("toolu_" + std::to_string(++replies), tool, input);
        }
        if (call > 0) ++turn;
        call = 0;
        return text_reply("Done.");
    }
};

class Rewind : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work);
        // Moves and deletes without a question.
        seed_conversation(home, {.session_mode = "auto", .workdir = work.string()});
    }

    // `launcher`: what starts the program in its place (another user's setpriv), with its
    // keys in memory (that user reaches no keyring of the test's).
    std::unique_ptr<HeadlessApp> start(Script& script, std::vector<std::string> launcher = {}) {
        stub.set_handler("POST /v1/messages",
                         [&script](const StubRequest& req) { return script.reply(req); });
        std::vector<std::pair<std::string, std::string>> env{
            {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}};
        if (!launcher.empty()) env.emplace_back("VANTREL_SECRET_STORE", "memory");
        auto app = std::make_unique<HeadlessApp>(home, std::move(env));
        if (!launcher.empty()) app->launch_through(std::move(launcher));
        auto started = app->start();
        EXPECT_TRUE(started) << started.error().message;
        auto set =
            app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-e2e"}});
        EXPECT_TRUE(set.ok) << set.value;
        return app;
    }

    // Sends a prompt and waits for its turn, of `calls` tool calls, to end; answers the time
    // from the last tool's end to "finished" (the turn's end writes the checkpoint). The run
    // lets the session go just after "finished", so the turn is over once the run list is
    // empty: a rewind sent sooner may find the session still taken.
    Clock::duration turn(HeadlessApp& app, const std::string& prompt, std::size_t calls = 1,
                         const std::string& session = "s1") {
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] { return app.invoke("run_list").value == Json::array(); }, 10s));
        EXPECT_TRUE(app.invoke("run_send", {{"sessionId", session}, {"prompt", prompt}}).ok);
        tool_ends_ += calls;
        EXPECT_TRUE(app.wait_event("toolEnd", tool_ends_, 300s)) << Json(app.agent_events()).dump();
        const auto tool_end = Clock::now();
        EXPECT_TRUE(app.wait_event("finished", ++turns_, 60s)) << "the turn never finished";
        const auto took = Clock::now() - tool_end;
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] { return app.invoke("run_list").value == Json::array(); }, 10s));
        return took;
    }

    // The ids of the conversation's user messages, oldest first.
    std::vector<std::int64_t> user_messages(const std::string& session = "s1") const {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT id FROM messages WHERE session_id = ? AND role = 'user' "
                            "ORDER BY id");
        q.bind(1, session);
        std::vector<std::int64_t> ids;
        while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
        return ids;
    }
    std::int64_t first_user_message() const {
        const auto ids = user_messages();
        return ids.empty() ? 0 : ids.front();
    }

    std::vector<store::CheckpointManifest> checkpoints() const {
        return store::list_checkpoints(home.data_dir(), "s1");
    }

    StubModelServer stub;
    PrivateHome home;
    fs::path work = home.root / "work";
    std::size_t turns_ = 0, tool_ends_ = 0;  // of the program started last
};

// A 12 MiB file and a sparse 4 GiB one, each moved in a turn, come back to their old paths
// by being moved back; a file the agent wrote and the user then grew to 4 GiB is left alone
// without being read. Nothing is reported restored that was not.
TEST_F(Rewind, MovedFilesOfAnySizeComeBackAndGrownFilesAreLeftAlone) {
    const fs::path video = work / "video.mp4", clip = work / "clips" / "clip.mp4";
    const fs::path disk = work / "disk.img", image = work / "images" / "disk.img";
    const fs::path notes = work / "notes.txt";
    {
        std::string bytes(12 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
        std::ofstream(video, std::ios::binary) << bytes;
        std::ofstream(disk, std::ios::binary) << "disk image header";
        fs::resize_file(disk, kFourGiB);
    }
    const std::string video_sum = util::sha256_hex(read_file(video));
    const auto video_inode = inode_of(video), disk_inode = inode_of(disk);

    auto script = Script::one_call_per_turn(
        {{"move_path", {{"from", "video.mp4"}, {"to", "clips/clip.mp4"}}},
         {"move_path", {{"from", "disk.img"}, {"to", "images/disk.img"}}},
         {"write_file", {{"path", "notes.txt"}, {"content", "agent notes"}}}});
    auto app = start(script);
    turn(*app, "put the video with the clips");
    const auto moved_big = turn(*app, "file the disk image");
    turn(*app, "write notes");
    std::cout << "turn end after moving a 4 GiB file: " << seconds(moved_big) << " s\n";
    ASSERT_TRUE(fs::exists(clip) && fs::exists(image) && fs::exists(notes));

    // The turn's end took the moved 4 GiB file's state from its metadata, not its bytes.
    const auto cps = checkpoints();
    ASSERT_EQ(cps.size(), 3u);
    ASSERT_EQ(cps[1].moves.size(), 1u);
    for (const auto& f : cps[1].files) {
        if (f.path == image.string()) {
            EXPECT_TRUE(f.after->starts_with("identity:")) << *f.after;
        }
    }

    // The user makes the agent's notes a 4 GiB file after the turn.
    fs::resize_file(notes, kFourGiB);

    const auto asked = Clock::now();
    auto rewind = std::async(std::launch::async, [&] {
        return app->invoke("session_rewind", {{"id", "s1"}, {"messageId", first_user_message()}});
    });
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(app->invoke("app_info").ok);
    auto answer = rewind.get();
    std::cout << "rewind answered in " << seconds(Clock::now() - asked) << " s\n";
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["prompt"], "put the video with the clips");
    std::vector<std::string> restored{clip.string(), disk.string(), image.string(), video.string()};
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(answer.value["files"]["restored"], Json(restored));
    EXPECT_EQ(answer.value["files"]["skipped"],
              Json::array({Json::array({notes.string(), "changed after the agent's turn"})}));

    EXPECT_EQ(inode_of(video), video_inode);
    EXPECT_EQ(util::sha256_hex(read_file(video)), video_sum);
    EXPECT_EQ(inode_of(disk), disk_inode);
    EXPECT_EQ(fs::file_size(disk), kFourGiB);
    std::ifstream head(disk, std::ios::binary);
    std::string first(17, '\0');
    head.read(first.data(), 17);
    EXPECT_EQ(first, "disk image header");
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(fs::file_size(notes), kFourGiB);
    EXPECT_TRUE(checkpoints().empty());
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// Files moved on in two turns: a sparse 12 MiB file past the copy limit and a small one, and
// a file the first turn writes and the second deletes. The user chmods the moved big file.
// One rewind to the first turn, or one to the second and then one to the first, brings each
// file back to its first path, the same file with its bytes, and names each path once. A
// file moved in one turn and deleted in the next is named once, for why it is gone.
TEST_F(Rewind, FilesMovedOnInTwoTurnsComeBackAfterOneRewindOrTwo) {
    const fs::path big = work / "big.bin", small = work / "small.txt", notes = work / "notes.txt";
    {
        std::ofstream(big, std::ios::binary) << "big header";
        fs::resize_file(big, 12 * 1024 * 1024);
        std::ofstream(small) << "small";
        std::ofstream(notes) << "my notes";
    }
    const auto big_inode = inode_of(big), small_inode = inode_of(small);
    const std::vector<Script::Call> first{
        {"move_path", {{"from", "big.bin"}, {"to", "a/big.bin"}}},
        {"move_path", {{"from", "small.txt"}, {"to", "a/small.txt"}}},
        {"write_file", {{"path", "notes.txt"}, {"content", "agent notes"}}}};
    const std::vector<Script::Call> second{
        {"move_path", {{"from", "a/big.bin"}, {"to", "b/big.bin"}}},
        {"move_path", {{"from", "a/small.txt"}, {"to", "b/small.txt"}}},
        {"delete_path", {{"path", "notes.txt"}}}};
    Script script{{first,
                   second,
                   first,
                   second,
                   {{"move_path", {{"from", "big.bin"}, {"to", "m.bin"}}}},
                   {{"delete_path", {{"path", "m.bin"}}}}}};
    auto app = start(script);
    auto paths = [&](std::vector<fs::path> list) {
        Json out = Json::array();
        std::vector<std::string> texts;
        for (const auto& p : list) texts.push_back(p.string());
        std::sort(texts.begin(), texts.end());
        for (auto& t : texts) out.push_back(t);
        return out;
    };
    auto rewind = [&](std::int64_t message_id) {
        auto answer = app->invoke("session_rewind", {{"id", "s1"}, {"messageId", message_id}});
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.value["files"];
    };
    auto all_back = [&] {
        EXPECT_EQ(inode_of(big), big_inode);
        EXPECT_EQ(fs::file_size(big), 12u * 1024 * 1024);
        EXPECT_EQ(read_file(big).substr(0, 10), "big header");
        EXPECT_EQ(inode_of(small), small_inode);
        EXPECT_EQ(read_file(small), "small");
        EXPECT_EQ(read_file(notes), "my notes");
        for (const char* gone : {"a/big.bin", "a/small.txt", "b/big.bin", "b/small.txt"})
            EXPECT_FALSE(fs::exists(work / gone)) << gone;
        EXPECT_TRUE(checkpoints().empty());
    };

    // One rewind over both turns.
    turn(*app, "file them under a", 3);
    turn(*app, "move them on to b", 3);
    fs::permissions(work / "b" / "big.bin", fs::perms(0600));
    auto files = rewind(first_user_message());
    EXPECT_EQ(files["skipped"], Json::array());
    EXPECT_EQ(files["restored"],
              paths({work / "a" / "big.bin", work / "a" / "small.txt", work / "b" / "big.bin",
                     work / "b" / "small.txt", big, notes, small}));
    all_back();

    // A rewind of the second turn, a chmod, then a rewind of the first.
    turn(*app, "file them under a", 3);
    turn(*app, "move them on to b", 3);
    const auto asked = user_messages();
    ASSERT_EQ(asked.size(), 2u);
    files = rewind(asked[1]);
    EXPECT_EQ(files["skipped"], Json::array());
    EXPECT_EQ(files["restored"], paths({work / "a" / "big.bin", work / "a" / "small.txt",
                                        work / "b" / "big.bin", work / "b" / "small.txt", notes}));
    EXPECT_EQ(read_file(notes), "agent notes");
    fs::permissions(work / "a" / "big.bin", fs::perms(0640));
    files = rewind(asked[0]);
    EXPECT_EQ(files["skipped"], Json::array());
    EXPECT_EQ(files["restored"],
              paths({work / "a" / "big.bin", work / "a" / "small.txt", big, notes, small}));
    all_back();

    // Moved, then deleted: no copy of the big file was kept, and the answer says so once.
    turn(*app, "rename the big file");
    turn(*app, "delete it");
    files = rewind(first_user_message());
    EXPECT_EQ(files["restored"], Json::array());
    EXPECT_EQ(files["skipped"],
              Json::array({Json::array({(work / "m.bin").string(), "too large to keep a copy"}),
                           Json::array({big.string(), "too large to keep a copy"})}));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// delete_path of a folder of 100,000 files: the checkpoint keeps 500 of them and counts the
// rest, its manifest stays far below 1 MB, and the rewind's answer is short: the 500 files it
// put back, the ten named that it could not, and the folder with the count of the others.
// A file of that folder whose name is not UTF-8 comes back under its own bytes.
TEST_F(Rewind, AHundredThousandFileDeleteKeepsASmallCheckpointAndAShortAnswer) {
    const fs::path modules = work / "node_modules";
    for (int d = 0; d < 1000; ++d) {
        const fs::path dir = modules / ("pkg" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f)
            std::ofstream(dir / ("index" + std::to_string(f) + ".js"))
                << "module.exports = " << d * 100 + f << ";\n";
    }
    const fs::path odd = work / "menu" / "caf\xe9.txt";
    fs::create_directories(odd.parent_path());
    std::ofstream(odd) << "croissant";

    auto script = Script::one_call_per_turn(
        {{"delete_path", {{"path", (work / "menu").string()}, {"recursive", true}}},
         {"delete_path", {{"path", modules.string()}, {"recursive", true}}}});
    auto app = start(script);
    turn(*app, "clear the menu");
    const auto deleted = turn(*app, "clean up");
    std::cout << "turn end after deleting 100,000 files: " << seconds(deleted) << " s\n";
    ASSERT_FALSE(fs::exists(modules));

    const auto cps = checkpoints();
    ASSERT_EQ(cps.size(), 2u);
    const auto manifest =
        store::checkpoints_dir(home.data_dir(), "s1") / cps[1].id / "manifest.json";
    std::cout << "manifest of the delete: " << fs::file_size(manifest) << " bytes\n";
    EXPECT_LT(fs::file_size(manifest), 1'000'000u);
    EXPECT_EQ(cps[1].files.size(), store::kCheckpointMaxFiles);

    auto answer =
        app->invoke("session_rewind", {{"id", "s1"}, {"messageId", first_user_message()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    std::cout << "rewind answer: " << answer.value.dump().size() << " bytes\n";
    const Json& files = answer.value["files"];
    EXPECT_EQ(files["restored"].size(), store::kCheckpointMaxFiles + 1);  // and the menu's file
    ASSERT_EQ(files["skipped"].size(), store::kNamedSkipsPerWalk + 1);
    EXPECT_EQ(files["skipped"].back(),
              Json::array({modules.string(), std::string(store::kOverTurnFileLimit) +
                                                 " (99490 more files in this folder)"}));
    for (const auto& p : files["restored"]) {
        const fs::path path(p.get<std::string>());
        if (path.parent_path() == odd.parent_path()) continue;
        ASSERT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_EQ(read_file(odd), "croissant");
    EXPECT_FALSE(fs::exists(work / "menu" / "caf\xef\xbf\xbd.txt"));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A quit while the turn waits on the model, after its tool deleted a file: the turn ends as a
// stopped turn does and keeps its checkpoint, so after the next start the rewind brings the
// file back.
TEST_F(Rewind, ATurnCutShortByAQuitCanStillBeUndone) {
    const fs::path draft = work / "draft.txt";
    std::ofstream(draft) << "my draft";
    auto script = Script::one_call_per_turn({{"delete_path", {{"path", "draft.txt"}}}});
    auto app = start(script);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    stub.set_handler("POST /v1/messages", [released](const StubRequest& req) {
        if (!after_tool_result(req))
            return tool_reply("toolu_1", "delete_path", {{"path", "draft.txt"}});
        released.wait_for(60s);  // the model never answers before the quit
        return text_reply("Done.");
    });
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "tidy up"}}).ok);
    ASSERT_TRUE(app->wait_event("toolEnd", 1, 60s)) << Json(app->agent_events()).dump();
    ASSERT_FALSE(fs::exists(draft));
    EXPECT_EQ(app->stop().value_or(-1), 0);
    release.set_value();
    ASSERT_EQ(checkpoints().size(), 1u);

    script.turn = script.turns.size();
    app = start(script);
    auto answer =
        app->invoke("session_rewind", {{"id", "s1"}, {"messageId", first_user_message()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["files"]["restored"], Json::array({draft.string()}));
    EXPECT_EQ(read_file(draft), "my draft");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// Through the agent's tools: a turn deletes a folder of drafts, the next writes through a
// link that leads nowhere. After the turns the user puts a link to a folder outside the
// working folder where the drafts were. The rewind writes nothing through that link (the
// draft is listed with why, its copy kept), and the link the agent wrote through is back as
// it was, without the file the write made at its end.
TEST_F(Rewind, NothingIsWrittenThroughALinkMadeAfterTheTurnAndADanglingLinkComesBack) {
    const fs::path drafts = work / "drafts", outside = home.root / "outside";
    const fs::path dang = work / "dang", nowhere = work / "nowhere.txt";
    fs::create_directories(drafts);
    std::ofstream(drafts / "plan.txt") << "my plan";
    fs::create_directories(outside);
    fs::create_symlink("nowhere.txt", dang);
    auto script = Script::one_call_per_turn(
        {{"delete_path", {{"path", "drafts"}, {"recursive", true}}},
         {"write_file", {{"path", "dang"}, {"content", "written through the link"}}}});
    auto app = start(script);
    turn(*app, "clear the drafts");
    turn(*app, "write dang");
    ASSERT_FALSE(fs::exists(drafts));
    ASSERT_EQ(read_file(nowhere), "written through the link");
    fs::create_directory_symlink(outside, drafts);

    auto answer =
        app->invoke("session_rewind", {{"id", "s1"}, {"messageId", first_user_message()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    std::vector<std::string> restored{dang.string(), nowhere.string()};
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(answer.value["files"]["restored"], Json(restored));
    const Json& skipped = answer.value["files"]["skipped"];
    ASSERT_EQ(skipped.size(), 1u) << skipped.dump();
    EXPECT_EQ(skipped[0][0], (drafts / "plan.txt").string());
    const std::string reason = skipped[0][1];
    EXPECT_TRUE(reason.starts_with(store::kLinkAfterTurn)) << reason;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(drafts));
    EXPECT_EQ(read_file(reason.substr(reason.find(" is kept at ") + 12)), "my plan");
    EXPECT_TRUE(fs::is_symlink(dang));
    EXPECT_EQ(fs::read_symlink(dang), "nowhere.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// The program runs as the user nobody (uid 65534; as itself when the test is not root): in a
// folder of mode 0555 the agent edits a file of mode 0644 of that user in place, and the rewind
// puts the file back in place too.
TEST_F(Rewind, AFileInAFolderThatTakesNoNewNameIsPutBack) {
    const fs::path folder = work / "readonly", notes = folder / "notes.txt";
    fs::create_directories(folder);
    std::ofstream(notes) << "my notes\n";
    std::vector<std::string> launcher;
    if (::geteuid() == 0) {
        launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        ASSERT_EQ(::chown(home.root.c_str(), 65534, 65534), 0);
        for (const auto& e : fs::recursive_directory_iterator(home.root))
            ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    }
    fs::permissions(folder, fs::perms(0555));
    struct Writable {
        fs::path folder;
        ~Writable() { fs::permissions(folder, fs::perms(0755)); }  // so the home can go
    } writable{folder};
    auto script = Script::one_call_per_turn({{"edit_file",
                                              {{"path", "readonly/notes.txt"},
                                               {"old_string", "my notes"},
                                               {"new_string", "the agent's notes"}}}});
    auto app = start(script, launcher);
    if (!launcher.empty()) {
        std::ifstream status("/proc/" + std::to_string(app->pid()) + "/status");
        std::string line;
        while (std::getline(status, line) && !line.starts_with("Uid:")) {
        }
        EXPECT_TRUE(line.starts_with("Uid:\t65534\t")) << line;
    }
    turn(*app, "edit the notes");
    ASSERT_EQ(read_file(notes), "the agent's notes\n");

    auto answer =
        app->invoke("session_rewind", {{"id", "s1"}, {"messageId", first_user_message()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["files"]["restored"], Json::array({notes.string()}));
    EXPECT_EQ(answer.value["files"]["skipped"], Json::array());
    EXPECT_EQ(read_file(notes), "my notes\n");
    EXPECT_TRUE(checkpoints().empty());
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// A rewind of 3,000 files (six turns that each deleted a folder of 500) is killed once a
// tenth of them, and once half, are back. Every file on disk is whole at that moment, and
// the next start finishes the rewind: every file back with its bytes, the conversation cut
// where the rewind cut it (so the same rewind now finds no message), nothing of its
// checkpoints or its copies left, and the session free once it is done. After the first
// kill the user makes a file where one is not back yet, edits one that is back and deletes
// another: the finish leaves the first two as the user left them and puts the third back.
TEST_F(Rewind, ARewindKilledMidwayIsFinishedByTheNextStart) {
    constexpr int kTurns = 6, kFiles = 500;
    constexpr std::size_t kBytes = 16 * 1024;
    auto folder = [&](int t) { return work / ("turn" + std::to_string(t)); };
    auto path = [&](int t, int f) { return folder(t) / ("file" + std::to_string(f) + ".bin"); };
    auto bytes = [](int t, int f) {
        std::string s(kBytes, char('a' + (t * 7 + f) % 26));
        const std::string head = std::to_string(t) + "/" + std::to_string(f) + "\n";
        return s.replace(0, head.size(), head);
    };
    for (int t = 0; t < kTurns; ++t) {
        fs::create_directories(folder(t));
        for (int f = 0; f < kFiles; ++f) std::ofstream(path(t, f), std::ios::binary) << bytes(t, f);
    }
    auto back = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (int t = 0; t < kTurns; ++t)
            for (fs::directory_iterator it(folder(t), ec), end; !ec && it != end; it.increment(ec))
                ++n;
        return n;
    };
    std::vector<Script::Call> calls;
    for (int t = 0; t < kTurns; ++t)
        calls.push_back({"delete_path", {{"path", folder(t).string()}, {"recursive", true}}});

    int round = 0;
    for (const double cut_at : {0.1, 0.5}) {
        SCOPED_TRACE(cut_at);
        auto script = Script::one_call_per_turn(calls);
        turns_ = tool_ends_ = 0;
        auto app = start(script);
        std::string session = "s1";
        if (round++ > 0) {
            auto created = app->invoke(
                "session_create", {{"input", {{"agentId", "scout"}, {"workdir", work.string()}}}});
            ASSERT_TRUE(created.ok) << created.value;
            session = created.value["id"];
            // Deletes without a question, as in the first conversation.
            ASSERT_TRUE(app->invoke("session_update",
                                    {{"id", session}, {"input", {{"permissionMode", "auto"}}}})
                            .ok);
        }
        for (int t = 0; t < kTurns; ++t) turn(*app, "clear " + std::to_string(t), 1, session);
        ASSERT_EQ(back(), 0u);
        const auto first = user_messages(session).front();

        auto rewind = std::async(std::launch::async, [&] {
            return app->invoke("session_rewind", {{"id", session}, {"messageId", first}});
        });
        const auto want = static_cast<std::size_t>(cut_at * kTurns * kFiles);
        const auto until = Clock::now() + 120s;
        while (back() < want && Clock::now() < until &&
               rewind.wait_for(0s) != std::future_status::ready) {
        }
        app->kill9();
        const auto at_kill = back();
        ASSERT_FALSE(rewind.get().ok) << "the rewind ended before the kill";
        std::cout << "killed with " << at_kill << " of " << kTurns * kFiles << " files back\n";
        EXPECT_GE(at_kill, want);
        for (int t = 0; t < kTurns; ++t)
            for (int f = 0; f < kFiles; ++f)
                if (fs::exists(path(t, f))) ASSERT_EQ(read_file(path(t, f)), bytes(t, f));
        // While the program is down the user makes a file where the agent had deleted one
        // that is not back yet, edits one that is back, and deletes another that is back.
        std::map<fs::path, std::string> users;
        fs::path deleted_again;
        if (cut_at < 0.2) {
            for (int t = 0; t < kTurns; ++t)
                for (int f = 0; f < kFiles; ++f) {
                    const bool there = fs::exists(path(t, f));
                    if (!there && users.empty()) {
                        fs::create_directories(folder(t));
                        users[path(t, f)] = "made by the user";
                    } else if (there && users.size() == 1) {
                        users[path(t, f)] = "edited by the user";
                    } else if (there && users.size() == 2 && deleted_again.empty()) {
                        deleted_again = path(t, f);
                    }
                }
            ASSERT_EQ(users.size(), 2u);
            ASSERT_FALSE(deleted_again.empty());
            for (const auto& [p, text] : users) std::ofstream(p, std::ios::binary) << text;
            fs::remove(deleted_again);
        }
        auto as_left = [&](int t, int f) {
            auto it = users.find(path(t, f));
            return it == users.end() ? bytes(t, f) : it->second;
        };

        app = start(script);
        // Commands of the session wait for the finishing, which holds the session meanwhile.
        const auto messages = app->invoke("session_messages", {{"id", session}});
        ASSERT_TRUE(messages.ok) << messages.value;
        EXPECT_EQ(messages.value, Json::array());
        EXPECT_EQ(app->invoke("run_list").value, Json::array());
        for (int t = 0; t < kTurns; ++t)
            for (int f = 0; f < kFiles; ++f) ASSERT_EQ(read_file(path(t, f)), as_left(t, f));
        EXPECT_EQ(back(), std::size_t(kTurns * kFiles));
        for (const auto& e : fs::recursive_directory_iterator(work))
            EXPECT_FALSE(e.path().filename().string().starts_with(".vantrel-restore-"));
        EXPECT_TRUE(store::list_checkpoints(home.data_dir(), session).empty());
        EXPECT_FALSE(fs::exists(store::checkpoints_dir(home.data_dir(), session) / "rewind.json"));
        auto again = app->invoke("session_rewind", {{"id", session}, {"messageId", first}});
        EXPECT_EQ(again.value["message"], "Message not found") << again.value;
        EXPECT_EQ(app->stop().value_or(-1), 0);
        // The next round starts from the same files.
        for (const auto& [p, text] : users) {
            const auto name = p.filename().string();
            const int f = std::stoi(name.substr(4));
            const int t = std::stoi(p.parent_path().filename().string().substr(4));
            std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes(t, f);
        }
    }
}

}  // namespace
}  // namespace vantrel::e2e
