// The tool calls of one reply: groups, the result cut, what the window is shown, sub-agent
// refusals, concurrency, stops, and the checkpoint taken before writing tools run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include "native/tool_round.hpp"
#include "store/checkpoints.hpp"
#include "turn_fixture.hpp"

namespace vantrel::native {
namespace {

using nlohmann::json;
using testing::TurnFixture;

// Ids count up by position, c0, c1 and so on, which lets the tests tell which call a result
// answers.
std::vector<model::ToolCall> calls_named(std::vector<std::string> names) {
    std::vector<model::ToolCall> calls;
    for (std::size_t i = 0; i < names.size(); ++i)
        calls.push_back({"c" + std::to_string(i), names[i], json::object()});
    return calls;
}

TEST(ToolGroups, ConsecutiveParallelSafeCallsGoTogether) {
    using G = std::vector<std::pair<std::size_t, std::size_t>>;
    // Groups are half-open index ranges that cover the calls in order: in the first case {0, 2}
    // holds both reads, {2, 3} the write alone and {3, 5} both greps. Two writing tools side by
    // side still get a group each, while delegate_task can share one.
    struct Case {
        std::vector<std::string> names;
        G groups;
    } cases[] = {
        {{"read_file", "read_file", "write_file", "grep", "grep"}, {{0, 2}, {2, 3}, {3, 5}}},
        {{"web_fetch"}, {{0, 1}}},
        {{"shell", "read_file", "shell"}, {{0, 1}, {1, 2}, {2, 3}}},
        {{"delegate_task", "delegate_task", "glob"}, {{0, 3}}},
        {{"write_file", "edit_file"}, {{0, 1}, {1, 2}}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_call_groups(calls_named(c.names)), c.groups);
}

TEST(ToolResultCut, KeepsHeadAndTailAtCharacterBoundaries) {
    EXPECT_EQ(shorten_tool_result(std::string(60'000, 'a')), std::string(60'000, 'a'));

    auto marker = [](std::size_t n) {
        return "\n… (" + std::to_string(n) +
               " bytes omitted; the result was too long. Ask for a narrower range or a filter "
               "if you need the middle) …\n";
    };
    // This is 60,001 bytes: the first 40,000 and the last 20,000 stay, so the marker reports the
    // one byte between them.
    std::string text = std::string(40'000, 'h') + "m" + std::string(20'000, 't');
    EXPECT_EQ(shorten_tool_result(text),
              std::string(40'000, 'h') + marker(1) + std::string(20'000, 't'));

    // "é" (2 bytes) across byte 40,000: the head stops before it.
    std::string wide = std::string(39'999, 'h') + "é" + std::string(30'000, 't');
    // The text has 70,001 bytes and the head only 39,999, so 10,002 bytes are reported as omitted,
    // with é counted as two.
    std::string cut = shorten_tool_result(wide);
    EXPECT_EQ(cut, std::string(39'999, 'h') + marker(wide.size() - 20'000 - 39'999) +
                       std::string(20'000, 't'));
    // "é" across the tail start: the tail starts after it.
    std::string tail_wide = std::string(45'000, 'h') + "é" + std::string(19'999, 't');
    // The tail would start at byte 45,001, the second byte of é, so it starts at 45,002, and
    // 45,002 - 40,000 gives 5,002 omitted.
    EXPECT_EQ(shorten_tool_result(tail_wide),
              std::string(40'000, 'h') + marker(5'002) + std::string(19'999, 't'));
}

TEST(ToolEndText, CutsByCharactersAndKeepsMediaLines) {
    std::string exact(4'000, 'x');
    EXPECT_EQ(tool_end_text(exact), exact);
    std::string wide;
    for (int i = 0; i < 4'000; ++i) wide += "ü";
    // These are 4,000 characters but 8,000 bytes, so a limit in bytes would cut them.
    EXPECT_EQ(tool_end_text(wide), wide);

    std::string media = std::string(3'980, 'x') + "\nMEDIA: /tmp/shot.png";
    // 3,980 + 1 + 20 makes 4,001 characters, so the cut takes the last letter of the path; the
    // whole line is then added again.
    EXPECT_EQ(tool_end_text(media), media.substr(0, 4'000) + "\nMEDIA: /tmp/shot.png");
    // A line already shown, a repeated line and a line with text before MEDIA:
    std::string mixed = "MEDIA: /a.png\n" + std::string(4'000, 'x') +
                        "\nMEDIA: /a.png\nMEDIA: /b.png\r\nMEDIA: /b.png\nsee MEDIA: /c.png";
    // The first line lies inside the 4,000 characters kept, so /a.png is not added again; the \r
    // is dropped from the /b.png line.
    EXPECT_EQ(tool_end_text(mixed), mixed.substr(0, 4'000) + "\nMEDIA: /b.png");
}

class ToolRound : public ::testing::Test {
  protected:
    // Must stay before turn: members are initialized in declaration order, and turn is built from
    // t.fx.dir.
    TurnFixture t;
    std::shared_ptr<TurnShared> turn =
        std::make_shared<TurnShared>(t.fx.dir, "s1", /*user_message_id=*/1);

    // std::get throws on a block of another kind, so each use also checks that the round answers
    // with tool results only.
    std::vector<store::ToolResult> run(const std::vector<model::ToolCall>& calls,
                                       bool sub = false) {
        std::vector<store::ToolResult> out;
        for (auto& b : run_tool_round(calls, t.fx.core, t.ctx, turn, sub))
            out.push_back(std::get<store::ToolResult>(b));
        return out;
    }
};

// A refused call gets an error result but does not reach the port and raises no toolStart, and it
// does not hold back the allowed read_file in the same round.
TEST_F(ToolRound, SubAgentRefusalsAnswerWithoutEvents) {
    t.port->on("read_file", [](auto&, auto&) { return model::tool_ok("contents"); });
    auto results = run(calls_named({"memory", "send_message", "delegate_task",
                                    "computer_screenshot", "skill_save", "read_file"}),
                       /*sub=*/true);
    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(results[i].is_error);
        EXPECT_EQ(results[i].content, std::string(i == 0   ? "memory"
                                                  : i == 1 ? "send_message"
                                                  : i == 2 ? "delegate_task"
                                                  : i == 3 ? "computer_screenshot"
                                                           : "skill_save") +
                                          " is not available to a sub-agent. Mention it in "
                                          "your report instead.");
    }
    EXPECT_EQ(results[5].content, "contents");
    EXPECT_EQ(t.port->executed(), std::vector<std::string>{"read_file"});
    auto starts = t.events_of("toolStart");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["name"], "read_file");

    // Outside a sub-agent the same names reach the tools layer.
    run(calls_named({"memory", "computer_screenshot"}));
    // The list carries over from the first round: one read_file plus these two calls.
    EXPECT_EQ(t.port->executed().size(), 3u);
}

TEST_F(ToolRound, ParallelGroupRunsTogetherAndAnswersInCallOrder) {
    // Both reads wait until the other has started: only concurrent calls get past it.
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    t.port->on("read_file", [&](auto&, const model::ToolCall& call) {
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        // The wait releases mu so the other call can enter. The time limit turns calls run one
        // after the other into a failed check instead of a hang.
        bool both = cv.wait_for(lock, std::chrono::seconds(20), [&] { return started >= 2; });
        return both ? model::tool_ok("read " + call.id) : model::tool_error("ran alone");
    });
    // An exception from a tool becomes an error result for that call alone, and its toolEnd is
    // still sent.
    t.port->on("grep", [](auto&, auto&) -> model::ToolOutput { throw std::runtime_error("boom"); });
    auto results = run(calls_named({"read_file", "read_file", "grep"}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].content, "read c0");
    EXPECT_EQ(results[1].content, "read c1");
    EXPECT_EQ(results[0].id, "c0");
    EXPECT_EQ(results[2].content, "Tool task failed: boom");
    EXPECT_TRUE(results[2].is_error);
    EXPECT_EQ(t.events_of("toolStart").size(), 3u);
    EXPECT_EQ(t.events_of("toolEnd").size(), 3u);
}

TEST_F(ToolRound, StopBeforeAGroupCancelsItAndLaterGroups) {
    t.port->on("shell", [&](auto&, auto&) {
        t.ctx.cancel.cancel();  // the user presses Stop while the first call runs
        return model::tool_ok("ran");
    });
    // The groups are shell, the two reads, then the write. The Stop falls inside the first, whose
    // result is kept; the other three calls are answered with "Cancelled", so each call still has
    // a result, but they do not reach the port.
    auto results = run(calls_named({"shell", "read_file", "read_file", "write_file"}));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].content, "ran");
    EXPECT_FALSE(results[0].is_error);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(results[i].content, "Cancelled");
        EXPECT_TRUE(results[i].is_error);
    }
    EXPECT_EQ(t.port->executed(), std::vector<std::string>{"shell"});
}

TEST_F(ToolRound, LongOutputsAreCutForTheModelAndTheWindow) {
    std::string big(70'000, 'z');
    t.port->on("shell", [&](auto&, auto&) { return model::tool_ok(big); });
    auto results = run(calls_named({"shell"}));
    // The same output is cut in two ways: to head and tail for the model, and to 4,000 characters
    // for the window.
    EXPECT_EQ(results[0].content, shorten_tool_result(big));
    auto ends = t.events_of("toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["output"], std::string(4'000, 'z'));
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of its statement, so the text can be read back once
// the function returns.
void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST_F(ToolRound, CheckpointKeepsWhatWritingToolsChange) {
    namespace fs = std::filesystem;
    const fs::path w = t.workdir;
    write_text(w / "notes.txt", "old notes");
    // A folder that delete_path removes: hidden files, ignored files and sub-folders are all
    // kept; a link is not followed and not recorded.
    write_text(w / "build/.hidden", "h");
    write_text(w / "build/.gitignore", "ignored.log\n");
    write_text(w / "build/ignored.log", "log");
    write_text(w / "build/sub/deep.txt", "deep");
    fs::create_symlink(w / "notes.txt", w / "build/link");
    write_text(w / "a.txt", "a");

    // Overwrites notes.txt, so finding "old notes" in the blob later proves that the copy was
    // taken before the tool ran.
    t.port->on("write_file", [&](auto&, auto&) {
        write_text(w / "notes.txt", "new notes");
        return model::tool_ok("written");
    });
    // Relative paths are recorded against the working folder. c4 adds only a.txt because its "to"
    // is no string, c5 adds nothing because its path is blank, and c6 adds nothing because it only
    // reads.
    std::vector<model::ToolCall> calls = {
        {"c1", "write_file", json{{"path", "notes.txt"}, {"content", "new notes"}}},
        {"c2", "write_file", json{{"path", "fresh.txt"}}},
        {"c3", "delete_path", json{{"path", (w / "build").string()}}},
        {"c4", "move_path", json{{"from", "a.txt"}, {"to", 7}}},
        {"c5", "edit_file", json{{"path", "   "}}},
        {"c6", "read_file", json{{"path", "other.txt"}}},
    };
    run(calls);
    turn.reset();  // the turn ends: its manifest is written

    auto cps = store::list_checkpoints(t.fx.dir, "s1");
    ASSERT_EQ(cps.size(), 1u);
    // The map sorts by path, so the comparison does not depend on the order of recording.
    std::map<std::string, store::FileSnap> files;
    for (auto& f : cps[0].files) files[f.path] = f;
    std::vector<std::string> paths;
    for (auto& [p, f] : files) paths.push_back(p);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         (w / "a.txt").string(), (w / "build/.gitignore").string(),
                         (w / "build/.hidden").string(), (w / "build/ignored.log").string(),
                         (w / "build/sub/deep.txt").string(), (w / "fresh.txt").string(),
                         (w / "notes.txt").string()}));
    EXPECT_EQ(cps[0].user_message_id, 1);
    const auto& notes = files[(w / "notes.txt").string()];
    ASSERT_TRUE(notes.existed);
    ASSERT_TRUE(notes.blob);
    auto dir = store::checkpoints_dir(t.fx.dir, "s1") / cps[0].id / "blobs" / *notes.blob;
    EXPECT_EQ(read_text(dir), "old notes");
    // fresh.txt is recorded although there was nothing to copy, with existed set to false.
    EXPECT_FALSE(files[(w / "fresh.txt").string()].existed);
}

TEST_F(ToolRound, CheckpointWalkPassesOverWhatItCannotReadAndSaysWhy) {
    namespace fs = std::filesystem;
    const fs::path w = t.workdir;
    // Files all around a folder chain whose path grows past what the system takes: that part
    // cannot be walked; everything else is still kept.
    std::vector<std::string> kept;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        write_text(w / "tree" / name, name);
        kept.push_back((w / "tree" / name).string());
    }
    int fd = ::open((w / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Each name is 200 bytes, within the usual limit of 255 for one name, but 25 levels with their
    // slashes add 5,025 bytes, past the 4,096 Linux takes for a path. That is why the folders are
    // made and opened relative to fd.
    const std::string level(200, 'd');
    fs::path deep = w / "tree";
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(fd = next, 0);
        deep /= level;
        // shallow.txt sits one level down, where the path is still short enough, so it must be
        // kept even though the walk fails deeper in the same chain.
        if (i == 0) {
            const int f = ::openat(fd, "shallow.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ::close(f);
            kept.push_back((deep / "shallow.txt").string());
        }
    }
    ::close(fd);
    std::sort(kept.begin(), kept.end());

    run({{"c1", "delete_path", json{{"path", (w / "tree").string()}}}});
    turn.reset();
    // The system's own tools can remove a tree this deep.
    const std::string rm = "rm -rf '" + (w / "tree").string() + "'";
    auto cps = store::list_checkpoints(t.fx.dir, "s1");
    // The tree is removed before the remaining checks, since a failed ASSERT ends the test and
    // would leave it behind.
    ASSERT_EQ(std::system(rm.c_str()), 0);
    ASSERT_EQ(cps.size(), 1u);
    std::vector<std::string> paths;
    for (const auto& f : cps[0].files) paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, kept);
    ASSERT_EQ(cps[0].skipped.size(), 1u);
    const std::string& skipped = cps[0].skipped[0];
    // Only the start is compared, because the level at which the path becomes too long depends on
    // the length of the working folder's own path.
    EXPECT_TRUE(skipped.starts_with((w / "tree" / level).string())) << skipped;
    EXPECT_EQ(store::skipped_reason(cps[0], skipped), "File name too long");
}

// What the Stop kept from being recorded could not be put back: the call does not run.
TEST_F(ToolRound, StopWhileTheFilesAreRecordedRunsNoTool) {
    namespace fs = std::filesystem;
    write_text(t.workdir / "build/a.txt", "a");
    t.port->on("delete_path", [](auto&, auto&) { return model::tool_ok("deleted"); });
    t.ctx.cancel.cancel();
    // Goes past run_tool_round on purpose: there a Stop set beforehand cancels the group before
    // its calls run, so the recording step would not be reached.
    auto out = execute_tool_call(t.fx.core, t.ctx, {"c1", "delete_path", json{{"path", "build"}}},
                                 turn, false);
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text, "Cancelled");
    EXPECT_TRUE(t.port->executed().empty());
    EXPECT_TRUE(t.events_of("toolStart").empty());
}

TEST_F(ToolRound, PoisonedCheckpointLockStillRunsTheTool) {
    turn->checkpoint.poison();
    t.port->on("write_file", [](auto&, auto&) { return model::tool_ok("written"); });
    // The state of the checkpoint must not become a tool error: the handler still runs and its own
    // answer comes back.
    auto results = run({{"c1", "write_file", json{{"path", "x.txt"}}}});
    EXPECT_EQ(results[0].content, "written");
}

}  // namespace
}  // namespace vantrel::native
