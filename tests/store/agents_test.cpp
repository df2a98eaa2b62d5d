/*
 * Tests how agents are stored, ordered and written as JSON, how sessions and schedules without a
 * living agent get one, and how an agent's document folders are listed. The helper agent() builds
 * records whose sort and creation time are the test's to choose. Agents and sessions are mostly
 * written through the store's functions; raw SQL fills in malformed columns and the schedules.
 */
#include "store/agents.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "store/sessions.hpp"
#include "store/store_fixture.hpp"

namespace fs = std::filesystem;
using namespace vantrel::store;
using vantrel::store::testing::StoreTest;

namespace {

Agent agent(const std::string& id, std::int64_t sort, std::int64_t created) {
    Agent a;
    a.id = id;
    a.name = "Agent " + id;
    a.color = "indigo";
    a.priority = {"claude-code", "anthropic"};
    a.sort = sort;
    a.created_at = created;
    a.updated_at = created;
    return a;
}

using Agents = StoreTest;

}  // namespace

TEST_F(Agents, ListOrderAndUpsertKeepsCreation) {
    // The rows go in against the expected order, so insertion order cannot pass: "z" leads with
    // sort 0, then "a" and "b" share sort 1 and go by creation time, 10 before 20.
    ASSERT_TRUE(insert_agent(c(), agent("b", 1, 20)));
    ASSERT_TRUE(insert_agent(c(), agent("a", 1, 10)));
    ASSERT_TRUE(insert_agent(c(), agent("z", 0, 30)));
    auto list = list_agents(c());
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].id, "z");
    EXPECT_EQ((*list)[1].id, "a");
    EXPECT_EQ((*list)[2].id, "b");

    // The id exists already, so this insert updates the row. Its creation time of 999 must be
    // ignored and 10 kept, while name, sort and update time take the new values.
    Agent edited = agent("a", 5, 999);
    edited.name = "Renamed";
    edited.workdir = "/w";
    edited.updated_at = 50;
    ASSERT_TRUE(insert_agent(c(), edited));
    // The first dereference opens the result, the second the optional. A missing id is a success
    // with an empty optional, as checked below.
    Agent got = **load_agent(c(), "a");
    EXPECT_EQ(got.name, "Renamed");
    EXPECT_EQ(got.created_at, 10);
    EXPECT_EQ(got.updated_at, 50);
    EXPECT_EQ(got.sort, 5);
    EXPECT_EQ(got.workdir, "/w");
    EXPECT_EQ(got.priority, edited.priority);
    EXPECT_FALSE(*load_agent(c(), "missing"));

    // Compares the text, so the order of the keys counts as well as their values.
    EXPECT_EQ(write_agent(got).dump(),
              R"({"id":"a","name":"Renamed","description":"","instructions":"","color":"indigo",)"
              R"("priority":["claude-code","anthropic"],"permissionMode":"acceptEdits",)"
              R"("workdir":"/w","sort":5,"createdAt":10,"updatedAt":50})");
}

TEST_F(Agents, PriorityColumnThatIsNotAStringArrayReadsEmpty) {
    // One wrong element empties the whole list: ["a",1] does not read as ["a"]. The listing itself
    // must still succeed, so a bad column costs the agent its priorities and not its place.
    const char* texts[] = {"[]", "not json", "[\"a\",]", "{\"a\":1}", "[\"a\"] x", "[\"a\",1]"};
    int n = 0;
    for (const char* t : texts) {
        SQLite::Statement ins(raw(),
                              "INSERT INTO agents(id, name, color, priority, created_at, "
                              "updated_at) VALUES (?, 'n', 'c', ?, 1, 1)");
        ins.bind(1, "x" + std::to_string(n++));
        ins.bind(2, t);
        ins.exec();
    }
    auto list = list_agents(c());
    ASSERT_TRUE(list);
    for (const auto& a : *list) EXPECT_TRUE(a.priority.empty()) << a.id;
}

TEST_F(Agents, AdoptOrphansFixesMissingAndDeletedAgentsOnly) {
    ASSERT_TRUE(insert_agent(c(), agent("keep", 0, 1)));
    ASSERT_TRUE(insert_agent(c(), agent("first", 0, 0)));
    auto add_session = [&](const std::string& id, std::optional<std::string> ag) {
        Session s;
        s.id = id;
        s.title = id;
        s.engine = "codex";
        s.agent_id = std::move(ag);
        ASSERT_TRUE(insert_session(c(), s));
    };
    // One session has no agent, one names an agent that has no row, and one has an existing agent
    // that must stay.
    add_session("none", std::nullopt);
    add_session("gone", "deleted-agent");
    add_session("mine", "keep");
    exec(
        "INSERT INTO schedules(id, name, prompt, kind, engine, deliver, created_at, agent_id) "
        "VALUES ('sc1','n','p','daily','codex','none',1,NULL), "
        "('sc2','n','p','daily','codex','none',1,'keep')");
    ASSERT_TRUE(adopt_orphans(c(), "first"));
    EXPECT_EQ((*load_session(c(), "none"))->agent_id, "first");
    EXPECT_EQ((*load_session(c(), "gone"))->agent_id, "first");
    EXPECT_EQ((*load_session(c(), "mine"))->agent_id, "keep");
    EXPECT_EQ(raw().execAndGet("SELECT agent_id FROM schedules WHERE id='sc1'").getString(),
              "first");
    EXPECT_EQ(raw().execAndGet("SELECT agent_id FROM schedules WHERE id='sc2'").getString(),
              "keep");
}

TEST_F(Agents, OtherAgentsSkipTheGivenId) {
    std::vector<Agent> all = {agent("a", 0, 0), agent("b", 0, 0), agent("c", 0, 0)};
    std::vector<std::string> ids;
    // next_other_agent moves `pos` past the agent it returns, which is why the loop advances and
    // ends.
    std::size_t pos = 0;
    while (auto a = next_other_agent(all, pos, "b")) ids.push_back(a->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
}

TEST_F(Agents, DocumentsAreCreatedListedAndSorted) {
    fs::path base = dir_ / "workspace";
    // Asking for the documents of an agent that has no folders yet creates both of them.
    AgentDocs empty = agent_documents(base, "ag");
    EXPECT_TRUE(empty.knowledge.empty());
    EXPECT_TRUE(empty.files.empty());
    EXPECT_TRUE(fs::is_directory(base / "agents/ag/knowledge"));
    EXPECT_TRUE(fs::is_directory(base / "agents/ag/files"));
    EXPECT_EQ(empty.files_dir, (base / "agents/ag/files").string());

    fs::path k = agent_knowledge_dir(base, "ag");
    for (const char* n : {"b.txt", "A.md", "a.txt"}) std::ofstream(k / n) << "12345";
    // Neither the subfolder nor the link below is listed, though the link points to a regular
    // file, hence three entries.
    fs::create_directory(k / "sub");
    fs::create_symlink(k / "b.txt", k / "link.txt");
    AgentDocs docs = agent_documents(base, "ag");
    ASSERT_EQ(docs.knowledge.size(), 3u);
    EXPECT_EQ(docs.knowledge[0].name, "A.md");
    EXPECT_EQ(docs.knowledge[1].name, "a.txt");
    EXPECT_EQ(docs.knowledge[2].name, "b.txt");
    EXPECT_EQ(docs.knowledge[0].size, 5u);
    // Modification times are in milliseconds; a value in seconds would be about a thousand times
    // smaller and fail here.
    EXPECT_GT(docs.knowledge[0].modified, 1'600'000'000'000);
    EXPECT_TRUE(list_agent_docs(dir_ / "nowhere").empty());
    auto j = write_agent_docs(docs);
    // The 25 characters end with the quote that opens the next key, which leaves out the
    // modification time, as it differs from run to run.
    EXPECT_EQ(j["knowledge"][0].dump().substr(0, 25), R"({"name":"A.md","size":5,")");
}
