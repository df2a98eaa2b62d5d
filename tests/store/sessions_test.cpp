/*
 * Checks that sessions are stored and read back field by field, found by origin key, listed newest
 * first and updated without touching their origin or creation time. The tests insert through the
 * store and read through it again, except for one row written in plain SQL to leave columns out.
 * The last test marks the database lock as poisoned and expects an error result.
 */
#include "store/sessions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/store_fixture.hpp"

using namespace vantrel::store;
using vantrel::store::testing::StoreTest;

namespace {

// origin and permission_mode are left at the defaults of Session, which the JSON check below
// relies on for "desktop" and "acceptEdits".
Session make(const std::string& id, std::int64_t updated) {
    Session s;
    s.id = id;
    s.title = "Title " + id;
    s.engine = "claude-code";
    s.created_at = 10;
    s.updated_at = updated;
    return s;
}

using Sessions = StoreTest;

}  // namespace

TEST_F(Sessions, RoundTripWithAndWithoutOptionalFields) {
    Session full = make("a", 5);
    full.model = "m";
    full.workdir = "/w";
    full.origin = "cron";
    full.origin_key = "k";
    full.external_id = "x";
    full.permission_mode = "ask";
    full.agent_id = "ag";
    Session bare = make("b", 6);
    ASSERT_TRUE(insert_session(c(), full));
    ASSERT_TRUE(insert_session(c(), bare));
    // The first star opens the result, the second the optional session inside it. A missing id is
    // therefore a success holding nothing, which the "missing" check reads with one star.
    EXPECT_EQ(**load_session(c(), "a"), full);
    EXPECT_EQ(**load_session(c(), "b"), bare);
    EXPECT_FALSE(*load_session(c(), "missing"));

    EXPECT_EQ(
        write_session(bare).dump(),
        R"({"id":"b","title":"Title b","engine":"claude-code","model":null,"workdir":null,)"
        R"("origin":"desktop","originKey":null,"externalId":null,"permissionMode":"acceptEdits",)"
        R"("createdAt":10,"updatedAt":6,"agentId":null})");

    // A second insert with the same id fails; it does not overwrite the stored row.
    auto dup = insert_session(c(), bare);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().code, "INTERNAL");
}

TEST_F(Sessions, OriginKeyFindsTheNewestAndListIsNewestFirstWithLimit) {
    // The sessions get updated times 1000 to 1300. With a limit of 300 the oldest, s0, drops out,
    // so the list runs from s300 down to s1.
    for (int i = 0; i < 301; ++i) {
        Session s = make("s" + std::to_string(i), 1000 + i);
        // s3 and s7 share a key. The lookup returns s7, updated at 1007 against 1003.
        if (i == 3 || i == 7) s.origin_key = "chat";
        ASSERT_TRUE(insert_session(c(), s));
    }
    EXPECT_EQ((*find_session_by_origin_key(c(), "chat"))->id, "s7");
    EXPECT_FALSE(*find_session_by_origin_key(c(), "none"));

    auto list = list_sessions(c(), 300);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 300u);
    EXPECT_EQ(list->front().id, "s300");
    EXPECT_EQ(list->back().id, "s1");
}

TEST_F(Sessions, UpdateKeepsOriginKeyAndCreation) {
    Session s = make("a", 5);
    s.origin_key = "k";
    ASSERT_TRUE(insert_session(c(), s));
    Session changed = s;
    // The copy changes both kinds of field: those an update writes, and origin, origin_key and
    // created_at, which must keep their stored values.
    changed.title = "New";
    changed.origin = "telegram";
    changed.origin_key = "other";
    changed.created_at = 999;
    changed.model = "m2";
    changed.updated_at = 77;
    changed.agent_id = "ag";
    ASSERT_TRUE(update_session(c(), changed));
    Session got = **load_session(c(), "a");
    EXPECT_EQ(got.title, "New");
    EXPECT_EQ(got.model, "m2");
    EXPECT_EQ(got.updated_at, 77);
    EXPECT_EQ(got.agent_id, "ag");
    EXPECT_EQ(got.origin, "desktop");
    EXPECT_EQ(got.origin_key, "k");
    EXPECT_EQ(got.created_at, 10);
    // Updating an unknown id succeeds but creates no row, so success alone does not show that the
    // session exists.
    EXPECT_TRUE(update_session(c(), make("ghost", 1)));
    EXPECT_FALSE(*load_session(c(), "ghost"));
}

TEST_F(Sessions, RowOfAnOlderDatabaseWithoutAgentReadsNull) {
    // Leaves out agent_id, origin and permission_mode, so the read has to cope with a null agent
    // and finds "desktop" and "acceptEdits" for the other two.
    exec(
        "INSERT INTO sessions(id, title, engine, created_at, updated_at) VALUES "
        "('old','t','codex',1,2)");
    auto s = **load_session(c(), "old");
    EXPECT_FALSE(s.agent_id);
    EXPECT_EQ(s.origin, "desktop");
    EXPECT_EQ(s.permission_mode, "acceptEdits");
    EXPECT_TRUE(write_session(s)["agentId"].is_null());
}

TEST_F(Sessions, PoisonedLockIsReported) {
    // After this the store call must return the failure as a result and not list any sessions.
    core_->db->poison();
    auto r = list_sessions(c(), 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "poisoned lock: another task failed inside");
}
