/*
 * Saves agent tasks and their samples through the core's database, reads the rows back with raw
 * SQL and compares them as text. A sample row belongs to a task row, so a test saves the task
 * before it adds samples to it. Failures come back as error values, which the tests inspect for
 * code or message. The JSON form is checked on its own, with no database involved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/agent_tasks.hpp"
#include "run_fixture.hpp"

using namespace vantrel;
using namespace vantrel::core;

namespace {

// The fields left out here keep their defaults. The JSON test relies on that: its counts must
// print as 0 and its optional fields as null.
AgentTask sample_task() {
    AgentTask t;
    t.id = "task-1";
    t.agent_id = "agent-1";
    t.session_id = "s-1";
    t.title = "Tidy the inbox";
    t.origin = "desktop";
    t.status = "running";
    t.started_at = 1000;
    t.updated_at = 1000;
    return t;
}

}  // namespace

TEST(AgentTasks, SecondSaveKeepsIdentityColumnsAndTakesProgress) {
    test_support::RunFixture f;
    auto t = sample_task();
    // Set for the first save and cleared before the second, so the row shows whether an empty
    // value can wipe a stored link.
    t.after_task_id = "task-0";
    ASSERT_TRUE(save_agent_task(*f.core->db, t));

    // Origin, start, agent and predecessor change here, yet the row must still read desktop, 1000,
    // agent-1 and task-0. The title, status, end, counts, lists and note must take their new
    // values.
    t.origin = "schedule";
    t.started_at = 5;
    t.agent_id = "agent-2";
    t.after_task_id.reset();
    t.title = "Tidy the inbox, again";
    t.status = "done";
    t.ended_at = 2000;
    t.updated_at = 2000;
    t.tool_count = 3;
    t.error_count = 1;
    t.input_tokens = 40;
    t.output_tokens = 7;
    t.services = {"gmail", "files"};
    t.steps = {"read_file · a.txt"};
    t.note = "Done.";
    ASSERT_TRUE(save_agent_task(*f.core->db, t));

    auto row = f.query([](SQLite::Database& db) {
        SQLite::Statement q(db,
                            "SELECT agent_id, origin, started_at, after_task_id, title, status, "
                            "ended_at, tool_count, error_count, input_tokens, output_tokens, "
                            "services, steps, note, waiting FROM agent_tasks");
        EXPECT_TRUE(q.executeStep());
        std::vector<std::string> cols;
        // NULL is turned into a word so that an unset column can't pass for an empty string.
        for (int i = 0; i < q.getColumnCount(); ++i)
            cols.push_back(q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString());
        return cols;
    });
    // The two lists are stored as JSON array text in a single column each; waiting was not set in
    // either save and stays NULL.
    EXPECT_EQ(row, (std::vector<std::string>{"agent-1", "desktop", "1000", "task-0",
                                             "Tidy the inbox, again", "done", "2000", "3", "1",
                                             "40", "7", R"(["gmail","files"])",
                                             R"(["read_file · a.txt"])", "Done.", "NULL"}));
}

TEST(AgentTasks, SamplesCarryNewestStepAndReplaceWithinOneMillisecond) {
    test_support::RunFixture f;
    auto t = sample_task();
    ASSERT_TRUE(save_agent_task(*f.core->db, t));
    ASSERT_TRUE(insert_task_sample(*f.core->db, t, 10));
    t.steps = {"bash · ls", "read_file · b"};
    t.tool_count = 2;
    ASSERT_TRUE(insert_task_sample(*f.core->db, t, 20));
    // Same task and same time as the sample before, so this one replaces it: the row at 20 ends
    // with a count of 5, not 2, and two rows remain.
    t.tool_count = 5;
    t.status = "needs_you";
    ASSERT_TRUE(insert_task_sample(*f.core->db, t, 20));

    auto rows = f.query([](SQLite::Database& db) {
        SQLite::Statement q(db,
                            "SELECT at, status, tool_count, IFNULL(step, 'NULL') FROM "
                            "agent_task_samples ORDER BY at");
        std::vector<std::string> out;
        while (q.executeStep())
            out.push_back(q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " " +
                          q.getColumn(2).getString() + " " + q.getColumn(3).getString());
        return out;
    });
    EXPECT_EQ(rows,
              (std::vector<std::string>{"10 running 0 NULL", "20 needs_you 5 read_file · b"}));

    // Adding samples leaves the task's own row alone. It still holds the empty list of the one
    // save, although t has had two steps since.
    auto steps = f.query([](SQLite::Database& db) {
        return db.execAndGet("SELECT steps FROM agent_tasks").getString();
    });
    EXPECT_EQ(steps, "[]");
}

TEST(AgentTasks, SampleOfUnknownTaskIsADatabaseError) {
    test_support::RunFixture f;
    // The task was never saved, so the sample has no row to belong to and the insert fails.
    auto st = insert_task_sample(*f.core->db, sample_task(), 1);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, "INTERNAL");
}

TEST(AgentTasks, PoisonedDatabaseLockIsReported) {
    test_support::RunFixture f;
    f.core->db->poison();
    auto st = save_agent_task(*f.core->db, sample_task());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, kPoisonedLock);
}

TEST(AgentTasks, JsonFormUsesCamelCaseInFieldOrder) {
    auto t = sample_task();
    t.services = {"github"};
    // The ordered type keeps keys as they were inserted; the plain json type would sort them and
    // the text below would not match.
    nlohmann::ordered_json j = t;
    EXPECT_EQ(j.dump(),
              R"({"id":"task-1","agentId":"agent-1","sessionId":"s-1","title":"Tidy the inbox",)"
              R"("origin":"desktop","status":"running","startedAt":1000,"endedAt":null,)"
              R"("updatedAt":1000,"services":["github"],"steps":[],"note":null,"waiting":null,)"
              R"("toolCount":0,"errorCount":0,"inputTokens":0,"outputTokens":0,)"
              R"("afterTaskId":null})");
}
