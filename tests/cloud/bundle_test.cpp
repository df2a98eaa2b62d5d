/*
 * Checks the bundle document in both directions: a filled bundle is written as compact and as
 * indented JSON and read back, and hand-made texts are read to pin down defaults, short array
 * forms and exact error messages. One helper builds the filled bundle; two others turn a refused
 * text into its error message, whole or cut down to the bare cause, so that tables of cases can
 * compare it. The last test leaves JSON aside and gathers knowledge files from a temporary
 * directory. The tests share only constants and helpers, so they can run in any order.
 */
#include "cloud/bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

using namespace vantrel;
using namespace vantrel::cloud;

namespace {

// A text that is accepted gives "read", which matches no expected message. The table then reports
// a mismatch, and error() is not called on a success.
std::string damaged(std::string_view text) {
    auto r = read_bundle(text);
    if (r) return "read";
    EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(r.error().status, 400);
    return r.error().message;
}

// The reader's text without the position.
std::string reason(std::string_view text) {
    std::string m = damaged(text);
    const std::string prefix = "Bundle is damaged: ";
    // A message without the prefix is returned whole, so an unexpected error shows up in full in
    // the failed comparison.
    if (m.rfind(prefix, 0) != 0) return m;
    m = m.substr(prefix.size());
    return m.substr(0, m.rfind(" at line "));
}

// All eleven members of an agent, so a text built around it fails only for the part a case spoils.
constexpr const char* kAgent =
    R"({"id":"a1","name":"N","description":"","instructions":"","color":"blue","priority":[],)"
    R"("permissionMode":"ask","workdir":null,"sort":0,"createdAt":1,"updatedAt":2})";
// All twelve members of a session, including the nullable ones that may be left out.
constexpr const char* kSession =
    R"({"id":"s1","title":"T","engine":"claude","model":null,"workdir":null,"origin":"desktop",)"
    R"("originKey":null,"externalId":null,"permissionMode":"ask","createdAt":1,"updatedAt":2,"agentId":null})";

// Fills every part of a bundle, with values picked to show escaping and ordering in the written
// text.
Bundle full_bundle() {
    Bundle b;
    b.version = 1;
    b.created_at = 1700000000000;
    b.config = core::default_settings();
    // The tab has to be written as an escape, while the two UTF-8 bytes of the accented letter
    // must pass through unchanged.
    b.memories = std::vector<MemoryEntry>{{"user", "likes\ttea \xC3\xA9", 5}};
    b.skills = std::vector<SkillEntry>{{"notes", "# Notes", 6}};
    schedule::Schedule s;
    s.id = "sc";
    s.name = "n";
    s.prompt = "p";
    s.kind = "daily";
    s.engine = "claude";
    s.deliver = nlohmann::json{{"kind", "notify"}};
    s.created_at = 3;
    s.time_hhmm = "09:00";
    b.schedules = std::vector<schedule::Schedule>{s};
    b.bots = BotsEntry{{{"telegram", "u1", "Ann", 7}}, {{"telegram", "c1", "Chat", 8}}};
    // Given as z before a; the map sorts them, so a is written first. The payload of the second
    // message below has its keys reversed for the same purpose.
    b.secrets = std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}};
    SessionEntry se;
    se.session.id = "s1";
    se.session.title = "T";
    se.session.engine = "claude";
    se.messages = {{"user", "hi", std::nullopt, 9},
                   {"assistant", "yo", store::JsonValue(nlohmann::json{{"b", 1}, {"a", {1, 2}}}), 10}};
    b.sessions = std::vector<SessionEntry>{se};
    AgentEntry ae;
    ae.agent.id = "a1";
    ae.agent.name = "Agent";
    ae.agent.priority = {"claude", "codex"};
    ae.knowledge = {{"a.md", "text"}};
    b.agents = std::vector<AgentEntry>{ae};
    return b;
}

}  // namespace

TEST(BundleDocument, WritesAllTenMembersInOrderAndReadsBothLayoutsBack) {
    const Bundle b = full_bundle();
    const std::string compact = write_bundle(b, BundleLayout::compact).value();
    const std::string indented = write_bundle(b, BundleLayout::indented).value();
    // A reverse search limited to position 0 matches only at the start, so this tests how the text
    // begins.
    EXPECT_EQ(compact.rfind(R"({"version":1,"createdAt":1700000000000,"config":{)", 0), 0u);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(indented.rfind("{\n  \"version\": 1,\n  \"createdAt\": 1700000000000,", 0), 0u);
    EXPECT_NE(indented.back(), '\n');
    // The expected text is split because a raw string literal cannot contain the hex escapes.
    EXPECT_NE(compact.find(R"("memories":[{"target":"user","content":"likes\ttea )" "\xC3\xA9" R"(","updatedAt":5}])"),
              std::string::npos);
    EXPECT_NE(compact.find(R"("secrets":{"a":"2","z":"1"})"), std::string::npos);
    EXPECT_NE(compact.find(R"("payload":{"a":[1,2],"b":1})"), std::string::npos);
    EXPECT_NE(compact.find(R"("knowledge":[["a.md","text"]])"), std::string::npos);

    // The ordered type keeps the members as they stand in the text; the plain one would sort them
    // and hide a wrong order.
    auto order = nlohmann::ordered_json::parse(compact);
    std::vector<std::string> keys;
    for (auto& [k, v] : order.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "createdAt", "config", "memories", "skills",
                                              "schedules", "bots", "secrets", "sessions", "agents"}));
    // Adding or removing a written setting changes this count.
    EXPECT_EQ(order["config"].size(), 26u);

    for (const auto& text : {compact, indented}) {
        auto back = read_bundle(text);
        ASSERT_TRUE(back) << back.error().message;
        // Writing the value again must give the same bytes from either layout. This also covers
        // skills, bots and secrets, which the comparisons below do not look at one by one.
        EXPECT_EQ(write_bundle(*back, BundleLayout::compact).value(), compact);
        EXPECT_EQ(back->memories, b.memories);
        EXPECT_EQ(back->sessions, b.sessions);
        EXPECT_EQ(back->agents, b.agents);
        EXPECT_EQ(back->schedules, b.schedules);
        EXPECT_EQ(back->config, b.config);
    }
}

// Absent and null both read as no value, and the writer puts null for it. An empty list or object
// is a value of its own and stays empty when written back, so the two cases must not be merged.
TEST(BundleDocument, AbsentNullAndEmptyParts) {
    auto b = read_bundle("  {}  ").value();
    EXPECT_EQ(b.version, 0u);
    EXPECT_EQ(b.created_at, 0);
    EXPECT_FALSE(b.config || b.memories || b.skills || b.schedules || b.bots || b.secrets ||
                 b.sessions || b.agents);
    EXPECT_EQ(write_bundle(b, BundleLayout::compact).value(),
              R"({"version":0,"createdAt":0,"config":null,"memories":null,"skills":null,"schedules":null,)"
              R"("bots":null,"secrets":null,"sessions":null,"agents":null})");

    // The unknown member is skipped along with everything nested in it.
    b = read_bundle(R"({"memories":null,"secrets":{},"skills":[],"future":{"x":[1,{"y":2}]},)"
                    R"("bots":{"allowed":[],"chats":[]}})").value();
    EXPECT_FALSE(b.memories);
    ASSERT_TRUE(b.secrets && b.skills && b.bots);
    EXPECT_TRUE(b.secrets->empty());
    const std::string out = write_bundle(b, BundleLayout::indented).value();
    EXPECT_NE(out.find("\"memories\": null"), std::string::npos);
    EXPECT_NE(out.find("\"secrets\": {}"), std::string::npos);
    EXPECT_NE(out.find("\"skills\": []"), std::string::npos);

    // In a map of free keys the later duplicate wins, whereas a repeated member of a fixed
    // structure is refused, as "skills" is in the next test.
    b = read_bundle(R"({"secrets":{"k":"first","k":"second"}})").value();
    EXPECT_EQ(b.secrets->at("k"), "second");

    // The array form takes the members in order.
    b = read_bundle(R"([1, 5, null, [{"target":"memory","content":"c","updatedAt":1}]])").value();
    // The list stops after four values; the parts that would follow are simply absent.
    EXPECT_EQ(b.version, 1u);
    EXPECT_EQ(b.created_at, 5);
    EXPECT_EQ(b.memories->size(), 1u);
}

// Numbers are strict: 1.0 is refused although it is whole, and 4294967296 is one past the largest
// u32. A null version is an error, while a missing one reads as 0. The list of eleven values fails
// at its end because the ten members are already filled.
TEST(BundleDocument, RefusesDamagedDocuments) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "EOF while parsing a value"},
        {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":"1"})", "invalid type: string \"1\", expected u32"},
        {R"({"version":null})", "invalid type: null, expected u32"},
        {R"({"skills":[],"skills":[]})", "duplicate field `skills`"},
        {R"({"memories":[{"target":"user","content":"x"}]})", "missing field `updatedAt`"},
        {R"({} x)", "trailing characters"},
        {R"("text")", "invalid type: string \"text\", expected struct Bundle"},
        {R"([0,0,null,null,null,null,null,null,null,null,null])", "trailing characters"},
        {R"({"secrets":{"a":null}})", "invalid type: null, expected a string"},
        {R"({"bots":{"allowed":[]}})", "missing field `chats`"},
        {R"({"bots":{"allowed":[],"chats":[{"platform":"t","chatId":"c","title":"a","title":"b","lastSeen":1}]}})",
         "duplicate field `title`"},
        {R"({"bots":{"allowed":[],"chats":[{"platform":"t","chatId":"c","title":"a","lastSeen":1.5}]}})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"schedules":[{"id":"i","name":"n","prompt":"p","kind":"k","engine":"e","enabled":true,"createdAt":1}]})",
         "missing field `deliver`"},
        {R"({"config":"x"})", "invalid type: string \"x\", expected struct AppConfig"},
        {R"({"config":{"telegram":{"enabled":true,"enabled":false}}})", "duplicate field `enabled`"},
        {R"({"config":{"closeToTray":null}})", "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(c.text), c.reason) << c.text;
    // Lines count from 1, but an empty text ends at column 0. In the next check the stray comma is
    // the first character of the third line.
    EXPECT_EQ(damaged(""), "Bundle is damaged: EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(damaged("{\n}\n,"), "Bundle is damaged: trailing characters at line 3 column 1");
    // A NUL byte is a character like any other: it does not end the document.
    EXPECT_EQ(reason(std::string("{}\0garbage", 10)), "trailing characters");
    // The explicit length is essential: built from the literal alone, the string would end at the
    // NUL, be empty here and give the end-of-file message instead.
    EXPECT_EQ(reason(std::string("\0{}", 3)), "expected value");
}

// Members that are missing take their default values, so a partial config differs from the
// defaults only in what it names. Unknown keys are skipped, nested values included.
TEST(BundleDocument, ConfigItemTakesDefaultsAndLaterProvider) {
    auto b = read_bundle(R"({"config":{}})").value();
    EXPECT_EQ(*b.config, core::default_settings());
    b = read_bundle(R"({"config":{"soul":"calm","unknownKey":[{"deep":1}]}})").value();
    auto expected = core::default_settings();
    expected.soul = "calm";
    EXPECT_EQ(*b.config, expected);
}

// Reading stops at the first fault. A null inside priority is therefore reported although that
// agent also lacks its name: missing members are noticed only when the object closes. In list form
// too few values give "invalid length" and too many give "trailing characters".
TEST(BundleEntries, ReaderTextsOfAgentsAndSessions) {
    // Wraps the entries in a document that has no other part, so any error comes from them.
    auto agents = [](std::string entries) { return reason("{\"agents\":" + entries + "}"); };
    auto sessions = [](std::string entries) { return reason("{\"sessions\":" + entries + "}"); };
    const std::string agent = kAgent;
    const std::string session = kSession;
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {agents("{}"), "invalid type: map, expected a sequence"},
        {agents("[{\"agent\":" + agent + ",\"knowledge\":null}]"), "invalid type: null, expected a sequence"},
        {agents("[{\"agent\":" + agent + ",\"knowledge\":[[\"a\"]]}]"), "invalid length 1, expected a tuple of size 2"},
        {agents("[{\"agent\":" + agent + ",\"knowledge\":[[\"a\",\"b\",\"c\"]]}]"), "trailing characters"},
        {agents("[{\"agent\":" + agent + ",\"knowledge\":[[\"a\",5]]}]"), "invalid type: integer `5`, expected a string"},
        {agents("[{\"agent\":" + agent + ",\"knowledge\":[{}]}]"), "invalid type: map, expected a tuple of size 2"},
        {agents(R"([{"agent":{"id":"a","description":"","instructions":"","priority":[],"permissionMode":"ask","sort":0,"createdAt":1,"updatedAt":1}}])"),
         "missing field `name`"},
        {agents(R"([{"knowledge":[]}])"), "missing field `agent`"},
        {agents("[[]]"), "invalid length 0, expected struct AgentEntry with 2 elements"},
        {agents(R"([{"agent":["a","n","d","i","c",[],"ask",null]}])"), "invalid length 8, expected struct Agent with 11 elements"},
        {agents(R"([{"agent":{"priority":[null]}}])"), "invalid type: null, expected a string"},
        {sessions("[{\"session\":" + session + "}]"), "missing field `messages`"},
        {sessions("[{\"session\":" + session + ",\"messages\":null}]"), "invalid type: null, expected a sequence"},
        {sessions("[{\"session\":" + session + ",\"messages\":[{\"role\":\"user\",\"content\":\"\",\"createdAt\":true}]}]"),
         "invalid type: boolean `true`, expected i64"},
        {sessions(R"([{"session":{"id":"a","id":"b"}}])"), "duplicate field `id`"},
        {sessions(R"([{"session":["s","t","e",null,null,"o",null,null,"ask",1]}])"),
         "invalid length 10, expected struct Session with 12 elements"},
        {sessions(R"([{"session":["s","t","e",null,null,"o",null,null,"ask",1,2,null,3]}])"), "trailing characters"},
        {sessions(R"([{"session":{"id":"s","title":"t","engine":"e","permissionMode":"ask","createdAt":1,"updatedAt":1}}])"),
         "missing field `origin`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // Short forms that are allowed: a session of 11 values, an agent entry of one.
    auto b = read_bundle(std::string(R"({"sessions":[{"session":["s","t","e",null,null,"o",null,null,"ask",1,2],"messages":[]}],)") +
                         "\"agents\":[[" + agent + "]]}");
    ASSERT_TRUE(b) << b.error().message;
    // The eleven values stop before the agent id, the one session member that may be missing from
    // the list form.
    EXPECT_FALSE((*b->sessions)[0].session.agent_id);
    EXPECT_TRUE((*b->agents)[0].knowledge.empty());
    EXPECT_FALSE((*b->agents)[0].agent.workdir);
}

TEST(BundleEntries, PayloadsKeepTheirValueAndNestTo127Levels) {
    auto with_payload = [](const std::string& payload) {
        return std::string("{\"sessions\":[{\"session\":") + kSession +
               ",\"messages\":[{\"role\":\"tool\",\"content\":\"\",\"payload\":" + payload +
               ",\"createdAt\":-5}]}]}";
    };
    // Depth includes the document around the payload: the outer object, the sessions list, its
    // entry, the messages list and the message make 5 levels. So 122 more reach 127 and are read,
    // and 123 reach 128 and are refused.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto b = read_bundle(with_payload("\"text\""));
    ASSERT_TRUE(b);
    const auto& m = (*b->sessions)[0].messages[0];
    // The first star opens the optional, the second the stored JSON value.
    EXPECT_EQ(**m.payload, "text");
    EXPECT_EQ(m.created_at, -5);
    // A null payload is read as no payload, not as a JSON null.
    EXPECT_FALSE((*read_bundle(with_payload("null"))->sessions)[0].messages[0].payload);
    EXPECT_TRUE(read_bundle(with_payload(nested(122))));
    EXPECT_EQ(reason(with_payload(nested(123))), "recursion limit exceeded");
}

TEST(BundleEntries, CollectKnowledgeLeavesOutLargeAndNonTextFiles) {
    // The process number keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("bundle_knowledge_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto put = [&](const std::string& name, const std::string& text) {
        // Binary mode keeps the bytes as given, and the temporary stream has closed before the
        // collector reads the file.
        std::ofstream(dir / name, std::ios::binary) << text;
        return store::Doc{name, static_cast<std::uint64_t>(text.size()), 0};
    };
    // The size limit is inclusive: a file of exactly kMaxKnowledgeFile bytes stays and one byte
    // more drops out. The bytes of c.bin are not valid UTF-8, and gone.txt is listed but was never
    // written. Both are left out without an error, and the remaining files keep their order.
    std::vector<store::Doc> docs = {put("a.md", std::string(kMaxKnowledgeFile, 'a')),
                                    put("b.md", std::string(kMaxKnowledgeFile + 1, 'b')),
                                    put("c.bin", "\xff\xfe"), put("d.txt", "ok"),
                                    store::Doc{"gone.txt", 1, 0}};
    auto pairs = collect_knowledge(docs, dir);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "a.md");
    EXPECT_EQ(pairs[1], (KnowledgePair{"d.txt", "ok"}));
    std::filesystem::remove_all(dir);
}
