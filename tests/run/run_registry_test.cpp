// The running-session registry: one claim per session, release on every way out, the live
// task's end, and the title rule.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

#include "core/run_fixture.hpp"
#include "model/print.hpp"
#include "run/run_registry.hpp"
#include "store/sessions.hpp"

namespace vantrel::run {
namespace {

// Starts eight claims on one session at the same moment. One must win and the others must all see
// BUSY; any other error would leave the two counts short of eight.
TEST(RunRegistry, OfSimultaneousClaimsExactlyOneWins) {
    test_support::RunFixture f;
    constexpr int kThreads = 8;
    std::atomic<int> won{0}, busy{0};
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // Holds each thread until all eight have arrived, so that the claims really compete
            // and are not spread out by thread start-up.
            start.arrive_and_wait();
            auto token = claim_session(*f.core, "s1");
            if (token) {
                ++won;
            } else if (token.error() == AppError::make("BUSY", kSessionBusy, 409)) {
                ++busy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(busy.load(), kThreads - 1);
    // The winner's token went out of scope in its thread, yet the session is still listed.
    // Dropping a token therefore does not release the claim.
    EXPECT_EQ(running_session_ids(*f.core), std::vector<std::string>{"s1"});
    // Another session is not held up by it.
    EXPECT_TRUE(claim_session(*f.core, "s2").has_value());
}

TEST(RunRegistry, ReleaseAfterAThrowLeavesNothingBehind) {
    test_support::RunFixture f;
    // Hooks stay registered for the whole process: one, registered once however often the
    // test runs, records only this test's session.
    static std::vector<std::string> cleaned;
    // A static initializer runs once per process, so repeated runs of the test do not add a second
    // hook, which would record each id twice.
    [[maybe_unused]] static const bool registered = [] {
        register_session_cleanup([](const std::string& id) {
            if (id == "hooked") cleaned.push_back(id);
        });
        return true;
    }();
    // The list is static too and may still hold the id from an earlier repetition.
    cleaned.clear();
    try {
        auto token = claim_session(*f.core, "hooked");
        ASSERT_TRUE(token);
        // The guard does the releasing when the throw below unwinds the scope: it drops the claim
        // and the permission override and calls the cleanup hooks.
        RunGuard guard(f.core, "hooked");
        (**f.core->permission_overrides.lock())["hooked"] = "ask";
        EXPECT_TRUE(core::cancel_run(*f.core, "hooked"));
        // Cancelled but not yet wound down: still listed, still refused.
        EXPECT_EQ(running_session_ids(*f.core), std::vector<std::string>{"hooked"});
        EXPECT_FALSE(claim_session(*f.core, "hooked"));
        throw std::runtime_error("turn failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(running_session_ids(*f.core).empty());
    EXPECT_TRUE((*f.core->permission_overrides.lock())->empty());
    EXPECT_EQ(cleaned, std::vector<std::string>{"hooked"});
    EXPECT_TRUE(claim_session(*f.core, "hooked"));
}

TEST(RunRegistry, PoisonedMaps) {
    test_support::RunFixture f;
    // Marks the map of active runs as poisoned. Claiming then answers an internal error and does
    // not throw, and listing answers an empty list.
    f.core->active_runs.poison();
    auto token = claim_session(*f.core, "s1");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), AppError::internal("poisoned lock: another task failed inside"));
    EXPECT_TRUE(running_session_ids(*f.core).empty());
    (**f.core->permission_overrides.lock())["s1"] = "auto";
    release_running_session(*f.core, "s1");  // the poisoned step is skipped, the rest runs
    EXPECT_TRUE((*f.core->permission_overrides.lock())->empty());
}

TEST(RunRegistry, ReleaseSessionWritesTheTaskOnce) {
    test_support::RunFixture f;
    store::Session s;
    s.id = "s1";
    s.title = "t";
    s.engine = "anthropic";
    ASSERT_TRUE(store::insert_session(*f.core, s));
    // Without a live task there is nothing to end, so the answer is empty.
    EXPECT_FALSE(release_session(*f.core, "s1", "done"));

    core::AgentTask task;
    task.id = "task-1";
    task.agent_id = "a1";
    task.session_id = "s1";
    task.title = "Do it";
    task.origin = "desktop";
    task.status = "running";
    // A task can be ended while it waits for an approval; the release must clear this field along
    // with setting the status.
    task.waiting = "approval";
    task.started_at = task.updated_at = 1;
    (**f.core->live_tasks.lock())["s1"] = core::LiveTaskEntry{task, false};

    // Takes the live entry out, gives it the status passed in and one time for both ended_at and
    // updated_at, stores it and returns it.
    auto done = release_session(*f.core, "s1", "cancelled");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "cancelled");
    EXPECT_FALSE(done->waiting);
    ASSERT_TRUE(done->ended_at);
    EXPECT_EQ(done->updated_at, *done->ended_at);
    // The entry is gone, so a late second release finds nothing and cannot turn "cancelled" into
    // "done" in the table.
    EXPECT_FALSE(release_session(*f.core, "s1", "done"));

    auto [status, samples] = f.query([](SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT status FROM agent_tasks WHERE id = 'task-1'");
        q.executeStep();
        std::string st = q.getColumn(0).getString();
        return std::pair{st, db.execAndGet("SELECT COUNT(*) FROM agent_task_samples").getInt()};
    });
    EXPECT_EQ(status, "cancelled");
    EXPECT_EQ(samples, 1);
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    // Appends whole strings, so n counts characters even when each one takes several bytes.
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Runs of whitespace become one blank and the ends are trimmed, with the ideographic space U+3000
// counted as whitespace. Sixty characters stay as they are; with 61 the first sixty are kept and
// an ellipsis is added.
TEST(TitleFromPrompt, Cases) {
    const std::string sixty(60, 'x');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  fix   the\nbug  ", "fix the bug"},
        {"", "New session"},
        {" \t\n\u3000", "New session"},
        {sixty, sixty},
        {sixty + "y", sixty + "\u2026"},
        {std::string(70, 'a'), std::string(60, 'a') + "\u2026"},
        // Characters, not bytes.
        {repeat("\u00e9", 61), repeat("\u00e9", 60) + "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(title_from_prompt(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantrel::run
