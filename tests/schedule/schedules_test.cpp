// The schedules table: round trips, the upserts, damaged rows and the JSON form.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "schedule/schedule_fixture.hpp"
#include "schedule/schedules.hpp"

namespace vantrel::schedule {
namespace {

using nlohmann::json;
using testing::daily;

// Checks how schedules are written to their table and read back. Rows go in through the fixture's
// save or, when they have to be damaged, through plain SQL, and are compared as whole Schedule
// values where possible. The tests set the full upsert, which replaces nearly everything, against
// the narrower writes, which must leave the other columns alone.
class Schedules : public ::testing::Test {
  protected:
    testing::ScheduleCore c;
    void exec(const std::string& sql) {
        c.db([&](core::Db& db) {
            (*db).exec(sql);
            return 0;
        });
    }
    std::vector<Schedule> all() {
        return c.db([](core::Db& db) { return load_schedules(db); }).value();
    }
};

TEST_F(Schedules, RoundTripAndUpdateKeepsCreatedAt) {
    // Every optional field gets a value here, so the second save can show that each of them is
    // cleared again.
    Schedule full = daily("s1", "News");
    full.kind = "weekly";
    full.weekdays = 42;
    full.interval_min = 60;
    full.workdir = "/tmp";
    full.deliver = json{{"kind", "telegram"}, {"chatId", "42"}};
    full.enabled = false;
    full.last_run_at = 10;
    full.next_run_at = 20;
    full.last_status = "ok";
    full.created_at = 5;
    full.kit_id = "morning";
    full.kit_inputs = json{{"city", "Busan"}};
    c.save(full);
    EXPECT_EQ(c.get("s1"), full);

    Schedule bare = daily("s1", "Renamed");
    bare.created_at = 999;
    c.save(bare);
    Schedule expected = bare;
    // On a conflict the upsert keeps the first creation time, so 5 stays and 999 is dropped. The
    // list order depends on that time and must not change with an edit.
    expected.created_at = 5;
    EXPECT_EQ(c.get("s1"), expected);  // every other column replaced, NULLs included
    EXPECT_EQ(c.get("nope"), std::nullopt);
}

TEST_F(Schedules, LoadInCreationOrderAndDelete) {
    EXPECT_TRUE(all().empty());
    auto b = daily("b", "B");
    b.created_at = 2;
    auto a = daily("a", "A");
    a.created_at = 1;
    // Saved in reverse, so the expected order can come only from created_at and not from the order
    // of insertion.
    c.save(b);
    c.save(a);
    auto loaded = all();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, "a");
    EXPECT_EQ(loaded[1].id, "b");
    // The result tells whether a row was removed; deleting the same id again is no error, just
    // false.
    EXPECT_EQ(c.db([](core::Db& db) { return delete_schedule(db, "a"); }).value(), true);
    EXPECT_EQ(c.db([](core::Db& db) { return delete_schedule(db, "a"); }).value(), false);
}

TEST_F(Schedules, DamagedRowsStillLoad) {
    exec(
        "INSERT INTO schedules (id, name, prompt, kind, engine, deliver, enabled, created_at, "
        "kit_inputs) VALUES ('d', 'n', 'p', 'daily', 'ollama', 'not json', 2, 1, '{')");
    auto s = c.get("d").value();
    // Unreadable JSON does not fail the load: deliver becomes a JSON null that is still present,
    // while kit_inputs becomes nullopt. Any nonzero enabled, such as 2, reads as true.
    EXPECT_TRUE(s.deliver->is_null());
    EXPECT_EQ(s.kit_inputs, std::nullopt);
    EXPECT_TRUE(s.enabled);

    // SQLite keeps text that is not a number even in an INTEGER column. A value of the wrong type
    // fails the whole load, and the message names the column.
    exec("UPDATE schedules SET weekdays = 'mon' WHERE id = 'd'");
    auto bad = c.db([](core::Db& db) { return load_schedules(db); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "INTERNAL");
    EXPECT_NE(bad.error().message.find("weekdays"), std::string::npos) << bad.error().message;
}

TEST_F(Schedules, NarrowWritesTouchOneSchedule) {
    auto s = daily("s", "S");
    s.enabled = false;
    c.save(s);
    ASSERT_TRUE(c.db([](core::Db& db) { return record_schedule_run(db, "s", 77, "error"); }));
    ASSERT_TRUE(c.db([](core::Db& db) { return set_next_run(db, "s", 88); }));
    auto after = c.get("s").value();
    EXPECT_EQ(after.last_run_at, 77);
    EXPECT_EQ(after.last_status, "error");
    EXPECT_EQ(after.next_run_at, 88);
    EXPECT_FALSE(after.enabled);
    // A deleted schedule does not come back.
    ASSERT_TRUE(c.db([](core::Db& db) { return delete_schedule(db, "s"); }));
    // Recording a run for a missing id succeeds without inserting a row, so a run that ends after
    // its schedule was deleted cannot bring it back.
    ASSERT_TRUE(c.db([](core::Db& db) { return record_schedule_run(db, "s", 99, "ok"); }));
    EXPECT_EQ(c.get("s"), std::nullopt);

    // The edit form of the upsert leaves a stored outcome as it is.
    auto ran = daily("r", "R");
    ran.last_run_at = 5;
    ran.last_status = "ok";
    c.save(ran);
    // The edit carries no run outcome. The plain save would overwrite the stored one with NULLs.
    auto edit = daily("r", "Edited");
    ASSERT_TRUE(c.db([&](core::Db& db) { return save_schedule_keeping_runs(db, edit); }));
    auto kept = c.get("r").value();
    EXPECT_EQ(kept.name, "Edited");
    EXPECT_EQ(kept.last_run_at, 5);
    EXPECT_EQ(kept.last_status, "ok");
}

TEST_F(Schedules, JsonFormHasEveryKeyInOrder) {
    auto s = daily("s", "News");
    s.deliver = json{{"kind", "telegram"}, {"chatId", "1"}};
    // The outer keys keep their fixed order and unset fields are written as null, not left out.
    // Inside deliver the keys are sorted, as nlohmann::json does by default, so "chatId" comes
    // before "kind".
    EXPECT_EQ(write_schedule(s).dump(),
              R"({"id":"s","name":"News","prompt":"Check the news","kind":"daily",)"
              R"("intervalMin":null,"timeHhmm":"09:00","weekdays":null,"engine":"ollama",)"
              R"("workdir":null,"deliver":{"chatId":"1","kind":"telegram"},"enabled":true,)"
              R"("lastRunAt":null,"nextRunAt":null,"lastStatus":null,"createdAt":1,)"
              R"("agentId":"agent-1","kitId":null,"kitInputs":null})");
}

}  // namespace
}  // namespace vantrel::schedule
