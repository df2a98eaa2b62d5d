/*
 * Checks that messages are stored with their payload, read back in id order and written as JSON,
 * and that a failed insert leaves nothing behind. Each test starts with one session, "s1", since a
 * message needs an existing session. Where the store functions could not produce the wanted state,
 * such as broken payload text, a failing trigger or a mistyped column, the tests write SQL
 * directly and then read through the store again.
 */
#include "store/messages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/sessions.hpp"
#include "store/store_fixture.hpp"

using nlohmann::json;
using namespace vantrel::store;
using vantrel::store::testing::StoreTest;

namespace {

// The low default for updated makes the later touch by insert_message visible, as it replaces 1
// with the message's creation time.
Session session(const std::string& id, std::int64_t updated = 1) {
    Session s;
    s.id = id;
    s.title = "T " + id;
    s.engine = "anthropic";
    s.created_at = 1;
    s.updated_at = updated;
    return s;
}

class Messages : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The base SetUp has to come first because the insert already uses the connection from
        // c().
        ASSERT_TRUE(insert_session(c(), session("s1")));
    }
};

}  // namespace

TEST_F(Messages, InsertTouchesSessionAndLastIdFollows) {
    // A session without messages gives id 0, not an error.
    EXPECT_EQ(*last_message_id(c(), "s1"), 0);
    auto m = insert_message(c(), "s1", "user", "hello", std::nullopt);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(*last_message_id(c(), "s1"), m->id);
    EXPECT_EQ((*load_session(c(), "s1"))->updated_at, m->created_at);
    EXPECT_FALSE(m->agent_id);
}

TEST_F(Messages, PayloadNullNoneAndGarbageAllReadBack) {
    ASSERT_TRUE(insert_message(c(), "s1", "user", "a", std::nullopt));
    // A payload that is JSON null differs from no payload: this one is stored as the text null,
    // the one above as SQL NULL.
    ASSERT_TRUE(insert_message(c(), "s1", "assistant", "b", JsonValue(json(nullptr))));
    ASSERT_TRUE(insert_message(c(), "s1", "tool", "c", JsonValue(json{{"z", 1}, {"a", " x "}})));
    // These two rows bypass insert_message to hold text that does not parse: an array cut short,
    // and a complete object followed by a stray x.
    exec(
        "INSERT INTO messages(session_id, role, content, payload, created_at) "
        "VALUES ('s1', 'assistant', 'd', '{\"blocks\": [', 5), ('s1', 'notice', 'e', '{} x', 5)");

    EXPECT_EQ(
        raw().execAndGet("SELECT typeof(payload) FROM messages WHERE content='a'").getString(),
        "null");
    EXPECT_EQ(raw().execAndGet("SELECT payload FROM messages WHERE content='b'").getString(),
              "null");
    // The keys went in as z, a and are stored sorted, while the spaces inside the string value
    // stay.
    EXPECT_EQ(raw().execAndGet("SELECT payload FROM messages WHERE content='c'").getString(),
              R"({"a":" x ","z":1})");

    auto all = load_session_messages(c(), "s1");
    ASSERT_TRUE(all) << all.error().message;
    ASSERT_EQ(all->size(), 5u);
    EXPECT_FALSE((*all)[0].payload);
    ASSERT_TRUE((*all)[1].payload);
    // The optional is set and the value inside it is null, so the difference from a missing
    // payload survives the read.
    EXPECT_TRUE((*(*all)[1].payload)->is_null());
    EXPECT_EQ((*(*all)[2].payload)->at("z"), 1);
    // Unparseable text reads as no payload, so one bad row does not fail the load of the whole
    // session.
    EXPECT_FALSE((*all)[3].payload);
    EXPECT_FALSE((*all)[4].payload);
    for (const auto& m : *all) EXPECT_TRUE(write_message(m)["payload"].is_null() || m.payload);
    // In the JSON form the difference is gone: a null payload and a missing one are both written
    // as null.
    EXPECT_TRUE(write_message((*all)[1])["payload"].is_null());
    EXPECT_TRUE(write_message((*all)[0])["payload"].is_null());
}

TEST_F(Messages, OrderIsByIdAndJsonFormHasEveryKeyInOrder) {
    // Both rows share created_at 7, so the time cannot decide their order and the id must.
    exec(
        "INSERT INTO messages(session_id, role, content, created_at, agent_id) VALUES "
        "('s1', 'user', 'one', 7, NULL), ('s1', 'assistant', 'two', 7, 'ag')");
    auto all = *load_session_messages(c(), "s1");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_LT(all[0].id, all[1].id);
    EXPECT_EQ(all[0].content, "one");
    EXPECT_EQ(write_message(all[1]).dump(),
              R"({"id":)" + std::to_string(all[1].id) +
                  R"(,"sessionId":"s1","role":"assistant","content":"two","payload":null,)"
                  R"("createdAt":7,"agentId":"ag"})");
}

TEST_F(Messages, UnknownSessionFailsAndLeavesNothingBehind) {
    auto m = insert_message(c(), "nope", "user", "x", std::nullopt);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().code, "INTERNAL");
    EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM messages").getInt(), 0);
}

TEST_F(Messages, FailedSessionTouchRollsTheMessageBack) {
    // The touch of updated_at fails: the message must not stay stored (a retry would duplicate it).
    exec("CREATE TRIGGER no_touch BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'no'); END");
    auto m = insert_message(c(), "s1", "user", "x", std::nullopt);
    ASSERT_FALSE(m);
    EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM messages").getInt(), 0);
    // The full-text index is queried on its own, because an entry left there would still be found
    // by a search after the message row was rolled back.
    EXPECT_EQ(
        raw().execAndGet("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'x'").getInt(),
        0);
    // With the trigger gone the same insert works, which also shows that the failed one left no
    // transaction open on the connection.
    exec("DROP TRIGGER no_touch");
    EXPECT_TRUE(insert_message(c(), "s1", "user", "x", std::nullopt));
}

TEST_F(Messages, DeletingTheSessionRemovesRowsAndIndexEntries) {
    ASSERT_TRUE(insert_message(c(), "s1", "user", "zebra crossing", std::nullopt));
    ASSERT_TRUE(insert_session(c(), session("s2")));
    ASSERT_TRUE(insert_message(c(), "s2", "user", "zebra too", std::nullopt));
    // The delete is plain SQL on sessions, so the database itself has to clear the messages and
    // their index entries. The zebra row of s2 must survive, hence the count of 1 below.
    exec("DELETE FROM sessions WHERE id = 's1'");
    EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM messages WHERE session_id='s1'").getInt(), 0);
    EXPECT_EQ(raw()
                  .execAndGet("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'zebra'")
                  .getInt(),
              1);
}

TEST_F(Messages, ColumnOfWrongTypeFailsTheRead) {
    // SQLite keeps text that it cannot convert, even in a column meant for numbers, so this insert
    // succeeds and the problem shows only on reading.
    exec(
        "INSERT INTO messages(session_id, role, content, created_at) VALUES "
        "('s1','user','x','soon')");
    auto all = load_session_messages(c(), "s1");
    // The whole read fails; the bad row is neither skipped nor given a zero time.
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().code, "INTERNAL");
    EXPECT_EQ(all.error().status, 500);
}
