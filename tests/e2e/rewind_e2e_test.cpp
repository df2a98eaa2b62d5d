// Rolling a conversation back through the real `vantrel --headless`, the model played by the
// Messages stub: turns that move a 12 MiB file and a sparse 4 GiB one, write a file that the
// user then grows to 4 GiB, delete a folder of 100,000 files, and delete a file whose name is
// not UTF-8; then `session_rewind` onto the first of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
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

// One tool call per turn, in the order given; each turn ends with a short text.
struct Script {
    std::vector<std::pair<std::string, Json>> calls;
    std::size_t next = 0;
};

class Rewind : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work);
        // Moves and deletes without a question.
        seed_conversation(home, {.session_mode = "auto", .workdir = work.string()});
    }

    std::unique_ptr<HeadlessApp> start(Script& script) {
        stub.set_handler("POST /v1/messages", [&script](const StubRequest& req) {
            if (after_tool_result(req) || script.next >= script.calls.size())
                return text_reply("Done.");
            const auto& [tool, input] = script.calls[script.next++];
            return tool_reply("toolu_" + std::to_string(script.next), tool, input);
        });
        auto app = std::make_unique<HeadlessApp>(
            home, std::vector<std::pair<std::string, std::string>>{
                      {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}});
        auto started = app->start();
        EXPECT_TRUE(started) << started.error().message;
        auto set =
            app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-e2e"}});
        EXPECT_TRUE(set.ok) << set.value;
        return app;
    }

    // Sends the n-th prompt and waits for its turn to end; answers the time from the tool's
    // end to "finished" (the turn's end writes the checkpoint).
    static Clock::duration turn(HeadlessApp& app, std::size_t n, const std::string& prompt) {
        EXPECT_TRUE(vantrel::testing::eventually(
            [&] { return app.invoke("run_list").value == Json::array(); }, 10s));
        EXPECT_TRUE(app.invoke("run_send", {{"sessionId", "s1"}, {"prompt", prompt}}).ok);
        EXPECT_TRUE(app.wait_event("toolEnd", n, 300s)) << Json(app.agent_events()).dump();
        const auto tool_end = Clock::now();
        EXPECT_TRUE(app.wait_event("finished", n, 60s)) << "the turn never finished";
        return Clock::now() - tool_end;
    }

    std::int64_t first_user_message() const {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        return db
            .execAndGet("SELECT min(id) FROM messages WHERE session_id = 's1' AND role = 'user'")
            .getInt64();
    }

    std::vector<store::CheckpointManifest> checkpoints() const {
        return store::list_checkpoints(home.data_dir(), "s1");
    }

    StubModelServer stub;
    PrivateHome home;
    fs::path work = home.root / "work";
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

    Script script{{{"move_path", {{"from", "video.mp4"}, {"to", "clips/clip.mp4"}}},
                   {"move_path", {{"from", "disk.img"}, {"to", "images/disk.img"}}},
                   {"write_file", {{"path", "notes.txt"}, {"content", "agent notes"}}}}};
    auto app = start(script);
    turn(*app, 1, "put the video with the clips");
    const auto moved_big = turn(*app, 2, "file the disk image");
    turn(*app, 3, "write notes");
    std::cout << "turn end after moving a 4 GiB file: " << seconds(moved_big) << " s\n";
    ASSERT_TRUE(fs::exists(clip) && fs::exists(image) && fs::exists(notes));

    // The turn's end took the moved 4 GiB file's state from its metadata, not its bytes.
    const auto cps = checkpoints();
    ASSERT_EQ(cps.size(), 3u);
    ASSERT_EQ(cps[1].moves.size(), 1u);
    for (const auto& f : cps[1].files) {
        if (f.path == image.string()) {
            EXPECT_TRUE(f.after->starts_with("stat:")) << *f.after;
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

    Script script{{{"delete_path", {{"path", (work / "menu").string()}, {"recursive", true}}},
                   {"delete_path", {{"path", modules.string()}, {"recursive", true}}}}};
    auto app = start(script);
    turn(*app, 1, "clear the menu");
    const auto deleted = turn(*app, 2, "clean up");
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
    Script script{{{"delete_path", {{"path", "draft.txt"}}}}};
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

    script.next = script.calls.size();
    app = start(script);
    auto answer =
        app->invoke("session_rewind", {{"id", "s1"}, {"messageId", first_user_message()}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["files"]["restored"], Json::array({draft.string()}));
    EXPECT_EQ(read_file(draft), "my draft");
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e
