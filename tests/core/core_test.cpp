/*
 * Builds a core on an in-memory database and checks its workspace path, its set-once local_mcp
 * value, the poisoning of its database lock and the cancelling of runs. Locks report poisoning
 * through their result, so callers get an error value and no exception.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <future>
#include <stdexcept>

#include "core/core.hpp"
#include "rt/task.hpp"

using namespace vantrel;
using namespace vantrel::core;

namespace {
// The data directory doesn't have to exist, as the tests only compare the path made from it.
CoreRef memory_core() {
    CoreParts parts;
    parts.db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE);
    parts.data_dir = "/nonexistent/data";
    return make_core(std::move(parts));
}
}  // namespace

TEST(Core, AssemblesPathsAndStartsEmpty) {
    auto core = memory_core();
    EXPECT_EQ(core->workspace, std::filesystem::path("/nonexistent/data/workspace"));
    EXPECT_FALSE(core->local_mcp.get());
    EXPECT_TRUE(core->local_mcp.set({"tok", 4100}));
    EXPECT_FALSE(core->local_mcp.set({"other", 1}));
    EXPECT_EQ(core->local_mcp.get()->token, "tok");
}

TEST(Core, LockDbIsPoisonedForeverAfterATaskThrowsInside) {
    auto core = memory_core();
    ASSERT_TRUE(core->lock_db());
    std::promise<void> done;
    rt::spawn("poisoner", [&] {
        // Declared before the guard and so destroyed after it: when the throw unwinds, the guard
        // poisons the lock first and only then does the test's thread wake. The other way round,
        // the test could take the lock before it is poisoned.
        struct Done {
            std::promise<void>& p;
            ~Done() { p.set_value(); }
        } d{done};
        auto guard = core->lock_db();
        throw std::runtime_error("fatal inside");
    });
    done.get_future().wait();
    // Twice, because a failed attempt must not clear the poison.
    for (int i = 0; i < 2; ++i) {
        auto r = core->lock_db();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "INTERNAL");
        EXPECT_EQ(r.error().status, 500);
        EXPECT_EQ(r.error().message, "poisoned lock: another task failed inside");
        EXPECT_FALSE(r.error().details);
    }
}

TEST(Core, CancelRunCases) {
    auto core = memory_core();
    EXPECT_FALSE(cancel_run(*core, "absent"));

    rt::CancelToken token;
    std::atomic<int> stops{0};
    auto reg = token.on_cancel([&] { ++stops; });
    (*core->active_runs.lock())->emplace("s1", token);
    EXPECT_TRUE(cancel_run(*core, "s1"));
    // Still true, since the run is still listed, but the callback does not run again: stops stays
    // at 1.
    EXPECT_TRUE(cancel_run(*core, "s1"));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(token.cancelled());
    EXPECT_EQ((*core->active_runs.lock())->count("s1"), 1u);  // the run removes it itself
    EXPECT_FALSE(cancel_run(*core, "S1"));

    // The entry for s1 is still there, yet a map that can't be locked gives the same answer as an
    // absent run.
    core->active_runs.poison();
    EXPECT_FALSE(cancel_run(*core, "s1"));
}
