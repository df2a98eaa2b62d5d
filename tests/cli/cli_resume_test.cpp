// The stored resume ids, the prompt that carries what a CLI's session has not seen, and
// the test whether an attempt already left replies.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "cli/resume.hpp"
#include "core/run_fixture.hpp"
#include "store/agents.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

class CliResume : public ::testing::Test {
  protected:
    test_support::RunFixture fx;

    void SetUp() override {
        store::Session s;
        s.id = "s1";
        s.engine = "claude-code";
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        store::Agent bob;
        bob.id = "agent-b";
        bob.name = "Bob";
        bob.priority = {"claude-code"};
        ASSERT_TRUE(store::insert_agent(*fx.core, bob));
    }
    std::int64_t add(const std::string& role, const std::string& content,
                     std::optional<std::string> agent = std::nullopt) {
        auto m = store::insert_message(*fx.core, "s1", role, content, std::nullopt);
        EXPECT_TRUE(m);
        if (agent)
            fx.query([&](SQLite::Database& db) {
                SQLite::Statement st(db, "UPDATE messages SET agent_id = ? WHERE id = ?");
                st.bind(1, *agent);
                st.bind(2, m->id);
                return st.exec();
            });
        return m->id;
    }
    std::string prompt(const std::string& agent, bool resuming, const std::string& text) {
        auto p = build_cli_context_prompt(*fx.core, "s1", agent, resuming, text);
        EXPECT_TRUE(p) << p.error().message;
        return p.value_or("");
    }
    template <typename F>
    auto db(F&& fn) {
        auto guard = fx.core->lock_db();
        EXPECT_TRUE(guard);
        return fn(**guard);
    }
};

std::string framed(const std::string& transcript, const std::string& prompt) {
    return "Conversation so far (for context):\n\n" + transcript +
           "\n\n---\nLatest message from the user:\n" + prompt;
}

TEST_F(CliResume, FirstTurnAndAResumedTurnWithNothingNewGetThePromptAlone) {
    add("user", "hello");
    EXPECT_EQ(prompt("agent-a", false, "hello"), "hello");
    add("assistant", "Done.", "agent-a");
    add("tool", "Bash: ls");
    add("user", "again");
    EXPECT_EQ(prompt("agent-a", true, "again"), "again");
}

TEST_F(CliResume, LinesPerAgentAndResumeState) {
    add("user", "hello");
    add("assistant", "Done.", "agent-a");
    add("notice", "switched accounts");
    add("tool", "Bash: ls");
    add("assistant", "I agree", "agent-b");
    add("assistant", "legacy answer");           // stored without an agent: counts as own
    add("assistant", "ghost", "agent-deleted");  // its agent is gone
    add("user", "third");                        // this turn's message

    EXPECT_EQ(prompt("agent-a", true, "third"),
              framed("[Bob] I agree\n\n[Another agent] ghost", "third"));
    EXPECT_EQ(prompt("agent-a", false, "third"),
              framed("[User] hello\n\n[You] Done.\n\n[Bob] I agree\n\n[You] legacy answer\n\n"
                     "[Another agent] ghost",
                     "third"));
    EXPECT_EQ(prompt("agent-b", true, "third"), framed("[Another agent] ghost", "third"));
}

TEST_F(CliResume, LongTranscriptKeepsItsLast24000Characters) {
    // A transcript of 30,000 characters, mostly two-byte letters in one earlier answer, then the
    // new message.
    std::string body;
    for (int i = 0; i < 29'984; ++i) util::utf8_append(body, i % 2 ? U'é' : U'ß');
    add("user", "q");
    add("assistant", body, "agent-a");
    add("user", "now");
    const std::string transcript = "[User] q\n\n[You] " + body;
    ASSERT_EQ(util::utf8_count(transcript), 30'000u);
    const std::string head = "Conversation so far (for context):\n\n";
    const std::string p = prompt("agent-a", false, "now");
    ASSERT_TRUE(p.starts_with(head));
    const std::string kept = p.substr(head.size(), p.find("\n\n---\n") - head.size());
    EXPECT_EQ(util::utf8_count(kept), 24'000u);
    EXPECT_TRUE(transcript.ends_with(kept));
}

TEST_F(CliResume, StoredIdsAndReplies) {
    EXPECT_EQ(db([](core::Db& d) { return *load_engine_external_id(d, "s1", "a", "claude-code"); }),
              std::nullopt);
    db([](core::Db& d) { return save_engine_external_id(d, "s1", "a", "claude-code", "x1"); });
    db([](core::Db& d) { return save_engine_external_id(d, "s1", "a", "claude-code", "x2"); });
    db([](core::Db& d) { return save_engine_external_id(d, "s1", "a", "claude-code@work", "w"); });
    EXPECT_EQ(db([](core::Db& d) { return *load_engine_external_id(d, "s1", "a", "claude-code"); }),
              "x2");
    db([](core::Db& d) { return delete_engine_external_id(d, "s1", "a", "claude-code"); });
    EXPECT_EQ(db([](core::Db& d) { return *load_engine_external_id(d, "s1", "a", "claude-code"); }),
              std::nullopt);
    EXPECT_EQ(
        db([](core::Db& d) { return *load_engine_external_id(d, "s1", "a", "claude-code@work"); }),
        "w");
    EXPECT_EQ(engine_key("claude-code", "default"), "claude-code");
    EXPECT_EQ(engine_key("claude-code", "work1"), "claude-code@work1");

    const auto start = add("user", "hi");
    add("notice", "account changed");
    add("user", "more");
    EXPECT_FALSE(db([&](core::Db& d) { return *count_replies_since(d, "s1", start); }));
    const auto tool = add("tool", "Bash: ls");
    EXPECT_TRUE(db([&](core::Db& d) { return *count_replies_since(d, "s1", start); }));
    EXPECT_FALSE(db([&](core::Db& d) { return *count_replies_since(d, "s1", tool); }));
}

}  // namespace
}  // namespace vantrel::cli
