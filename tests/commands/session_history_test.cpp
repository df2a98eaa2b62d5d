// Delete, rewind, fork and search through the dispatcher, over a real database and
// checkpoints written by TurnCheckpoint as a turn writes them.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "commands/session_commands.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "run/run_registry.hpp"
#include "store/agents.hpp"
#include "store/checkpoints.hpp"
#include "store/messages.hpp"
#include "store/rewind_mark.hpp"
#include "store/sessions.hpp"
#include "util/random.hpp"

using namespace vantrel;
using namespace vantrel::commands;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using testing_support::Outcome;

// Creates missing parent folders and replaces old content. The stream is a temporary, so the file
// is flushed and closed when the statement ends and can be read or checkpointed on the next line.
void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}
// Returns the raw bytes. A file that cannot be opened reads as an empty string, so tests ask
// fs::exists where absence matters.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the commands over a database file and checkpoint folders that share one temporary data
// folder. The agent "ag1" is inserted up front because session() assigns its rows to it.
class SessionHistory : public testing::Test {
  protected:
    SessionHistory() {
        bind_session_commands();
        fs::create_directories(dir);
        core::CoreParts parts;
        parts.db = std::move(*core::open_database(dir / "agent.db"));
        parts.data_dir = dir;
        core = core::make_core(std::move(parts));
        store::Agent a;
        a.id = "ag1";
        a.name = "Ada";
        a.color = "teal";
        a.priority = {"anthropic"};
        a.permission_mode = "ask";
        a.created_at = a.updated_at = 1;
        EXPECT_TRUE(store::insert_agent(*core, a));
    }
    ~SessionHistory() override {
        // Lets go of the core, and with it the open database, before the folder holding the
        // database file is removed.
        core.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    Outcome call(std::string_view name, const json& args) {
        Outcome r = testing_support::call_command(core, name, args);
        if (!r.answered) ADD_FAILURE() << name << " never answered";
        return r;
    }
    json ok(std::string_view name, const json& args) {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << " " << args.dump() << " -> " << r.value.dump();
        return r.value;
    }
    // The counterpart of ok: the call must be refused, and the refusal's value is returned for
    // comparison.
    json refusal(std::string_view name, const json& args) {
        auto r = call(name, args);
        EXPECT_FALSE(r.ok) << name << " " << args.dump();
        return r.value;
    }
    static json error(const std::string& code, const std::string& message, int status) {
        return testing_support::app_error_json(code, message, status);
    }

    // Inserts a session with values that make later changes visible: an external id that can be
    // cleared, and timestamps fixed at 5 so that a real clock value is greater. The origin decides
    // whether the conversation may be rewound here.
    store::Session session(const std::string& id, const std::string& origin = "desktop",
                           const std::string& title = "Plan") {
        store::Session s;
        s.id = id;
        s.title = title;
        s.engine = "anthropic";
        s.model = "m1";
        s.workdir = dir.string();
        s.origin = origin;
        s.permission_mode = "auto";
        s.external_id = "ext-1";
        s.agent_id = "ag1";
        s.created_at = s.updated_at = 5;
        EXPECT_TRUE(store::insert_session(*core, s));
        return s;
    }
    // Returns the new row's id, which tests use as the point to rewind to or fork from; 0 follows
    // a recorded failure.
    std::int64_t message(const std::string& sid, const std::string& role, const std::string& text) {
        auto m = store::insert_message(*core, sid, role, text, std::nullopt);
        EXPECT_TRUE(m) << m.error().message;
        return m ? m->id : 0;
    }
    // The texts in the order the store loads them, so a whole conversation can be compared in one
    // check.
    std::vector<std::string> contents(const std::string& sid) {
        std::vector<std::string> out;
        // Held in a local: a range over *temporary would outlive the temporary.
        auto messages = store::load_session_messages(*core, sid);
        EXPECT_TRUE(messages) << messages.error().message;
        if (messages)
            for (const auto& m : *messages) out.push_back(m.content);
        return out;
    }
    // Reads the first column of the first row, so the query must yield one. The lock is held in a
    // local declared before the statement and thus outlives it.
    std::int64_t count(const std::string& sql) {
        auto db = core->lock_db();
        SQLite::Statement q(***db, sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }
    // The temporary lock lives until the end of the full expression, so it covers the whole exec
    // call.
    void exec(const std::string& sql) { (**core->lock_db())->exec(sql); }

    fs::path dir = fs::temp_directory_path() / ("vantrel-sesshist-" + util::uuid_v4());
    // Built from dir, so it has to be declared after it: members are initialised in declaration
    // order.
    fs::path work = dir / "work";
    core::CoreRef core;
};

// Rewinding to the second user message removes it and what follows, returns its text as the prompt
// and undoes that turn's files. F, G and H stand for the three outcomes: put back, left because it
// changed since, and left because nothing was saved.
TEST_F(SessionHistory, RewindCutsTheTurnAndRestoresOnlyUntouchedFiles) {
    session("s1");
    const auto u1 = message("s1", "user", "first");
    message("s1", "assistant", "a1");
    const auto u2 = message("s1", "user", "second ask");
    message("s1", "assistant", "a2");
    // State of two agents for one session, so the later count of 0 shows that the rewind clears by
    // session and not just for the session's own agent.
    exec(
        "INSERT INTO agent_engine_state VALUES ('s1', 'ag1', 'claude', 'x'), "
        "('s1', 'ag2', 'codex', 'y')");

    // An earlier turn's checkpoint stays; u2's turn created F, changed G and holds H as an
    // existing file without a saved copy.
    const fs::path F = work / "F.txt", G = work / "G.txt", H = work / "H.txt";
    // G and H exist before the turn and F does not; the checkpoint has to tell a changed file from
    // a created one.
    write_file(G, "g before");
    write_file(H, "h kept");
    {
        // Belongs to the first user message, which stays, so this checkpoint must still be there
        // after the rewind.
        store::TurnCheckpoint early(dir, "s1", u1);
        store::checkpoint_file(early, work / "early.txt");
    }
    {
        store::TurnCheckpoint cp(dir, "s1", u2);
        // The checkpoint is taken before the agent's write. Taken afterwards, it would save the
        // agent's version as the one to go back to.
        store::checkpoint_file(cp, F);
        store::checkpoint_file(cp, G);
        cp.manifest->files.push_back({H.string(), true, std::nullopt, std::nullopt});
        write_file(F, "made by the agent");
        write_file(G, "g by the agent");
    }
    // Written after the turn's block has ended, so G no longer holds what the turn left. Putting
    // "g before" back would destroy the user's edit.
    write_file(G, "g edited by the user");
    ASSERT_EQ(store::list_checkpoints(dir, "s1").size(), 2u);

    // Refusals first: none of them may change anything.
    const auto a2 = u2 + 1;
    // a2 is the assistant's reply, inserted right after u2. It exists in this session, but only a
    // user message can be rewound to.
    EXPECT_EQ(refusal("session_rewind", {{"id", "s1"}, {"messageId", a2}}),
              error("NOT_FOUND", "Message not found", 404));
    session("other");
    // A user message that exists, but in another session; the id alone must not be enough.
    const auto foreign = message("other", "user", "elsewhere");
    EXPECT_EQ(refusal("session_rewind", {{"id", "s1"}, {"messageId", foreign}}),
              error("NOT_FOUND", "Message not found", 404));
    EXPECT_EQ(refusal("session_rewind", {{"id", "nope"}, {"messageId", u2}}),
              error("NOT_FOUND", "Session not found", 404));
    // Claiming stands in for a run. The release below is needed, or the real rewind would be
    // refused as well.
    ASSERT_TRUE(run::claim_session(*core, "s1"));
    EXPECT_EQ(refusal("session_rewind", {{"id", "s1"}, {"messageId", u2}}),
              error("BUSY", "Stop the running task first", 409));
    run::release_running_session(*core, "s1");
    // Four messages and the agent's F still in place show that the refusals touched neither rows
    // nor files.
    EXPECT_EQ(contents("s1").size(), 4u);
    EXPECT_TRUE(fs::exists(F));

    json r = ok("session_rewind", {{"id", "s1"}, {"messageId", u2}});
    // "restored" lists plain paths, while "skipped" holds pairs of path and reason.
    EXPECT_EQ(r, json::parse(R"({"prompt": "second ask", "files": {"restored": [")" + F.string() +
                             R"("], "skipped": [[")" + G.string() +
                             R"(", "changed after the agent's turn"], [")" + H.string() +
                             R"(", "no saved copy"]]}})"));
    // F did not exist before the turn, so putting it back means deleting it, and it still counts
    // as restored.
    EXPECT_FALSE(fs::exists(F));
    EXPECT_EQ(read_file(G), "g edited by the user");
    EXPECT_EQ(read_file(H), "h kept");
    EXPECT_EQ(contents("s1"), (std::vector<std::string>{"first", "a1"}));
    auto s = *store::load_session(*core, "s1");
    // The external id goes together with the cut messages, and updated_at moves on from the fixed
    // 5.
    EXPECT_FALSE(s->external_id);
    EXPECT_GT(s->updated_at, 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_engine_state WHERE session_id = 's1'"), 0);
    const auto left = store::list_checkpoints(dir, "s1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].user_message_id, u1);
    // The rewind held the session only while it worked.
    EXPECT_TRUE(run::claim_session(*core, "s1"));
    run::release_running_session(*core, "s1");

    // Gateway conversations are changed only where they started.
    session("tg", "telegram");
    const auto tu = message("tg", "user", "hi");
    EXPECT_EQ(refusal("session_rewind", {{"id", "tg"}, {"messageId", tu}}),
              error("READ_ONLY", "This conversation can only be changed where it started", 409));
    EXPECT_EQ(contents("tg").size(), 1u);
    // A refused rewind must not keep the session claimed either.
    EXPECT_TRUE(run::claim_session(*core, "tg"));
}

// A rewind that a crash cut short left its mark: the start finishes it, ahead of the commands
// of the session that come after, cutting the conversation and putting the files back. A
// mark that later messages have passed (its removal never reached the disk) is dropped and
// changes nothing.
TEST_F(SessionHistory, ARewindCutShortIsFinishedAtStart) {
    // Both rounds prepare the same interrupted rewind. The stale one adds a message before the
    // start, and that alone must turn finishing the rewind into dropping it.
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale mark" : "cut short");
        // The rounds share one database and folder, so each needs its own session id and file
        // names.
        const std::string id = stale ? "later" : "cut";
        session(id);
        message(id, "user", "first");
        const auto u2 = message(id, "user", "second");
        // The newest message at the time of the mark. The message added in the stale round comes
        // after it, which shows that the conversation went on.
        const auto last = message(id, "assistant", "a2");
        const fs::path F = work / (id + "-made.txt"), G = work / (id + "-changed.txt");
        write_file(G, "g before");
        {
            store::TurnCheckpoint cp(dir, id, u2);
            store::checkpoint_file(cp, F);
            store::checkpoint_file(cp, G);
            write_file(F, "made by the agent");
            write_file(G, "g by the agent");
        }
        const auto undo = store::checkpoints_to_undo(dir, id, u2);
        ASSERT_EQ(undo.size(), 1u);
        // A newer checkpoint whose folder the cut left half removed: its manifest went first.
        const std::string half = "9999999999999-0123abcd";
        // Only a saved blob and no manifest, so list_checkpoints does not count this folder: the
        // stale round finds one checkpoint while the folder still exists.
        write_file(store::checkpoints_dir(dir, id) / half / "blobs" / "0", "saved");
        // The call returns an error when it fails, so false means the mark was written. It names
        // the half-removed checkpoint along with the intact one.
        ASSERT_FALSE(store::write_rewind_mark(dir, {id, u2, last, {half, undo[0].id}}));
        if (stale) message(id, "user", "after the rewind");

        finish_cut_rewinds(core);
        // Asked for right after the start, without waiting, so the answer itself must already show
        // the finished state.
        const json messages = ok("session_messages", {{"id", id}});
        // The mark is gone in both rounds, whether it was carried out or dropped; otherwise the
        // next start would meet it again.
        EXPECT_TRUE(store::pending_rewinds(dir).empty());
        EXPECT_TRUE(run::claim_session(*core, id));
        run::release_running_session(*core, id);
        if (stale) {
            // The three messages of the setup and the one added after the mark.
            EXPECT_EQ(messages.size(), 4u);
            EXPECT_EQ(read_file(G), "g by the agent");
            EXPECT_EQ(store::list_checkpoints(dir, id).size(), 1u);
            EXPECT_TRUE(fs::exists(store::checkpoints_dir(dir, id) / half));
        } else {
            EXPECT_EQ(contents(id), (std::vector<std::string>{"first"}));
            EXPECT_EQ(messages.size(), 1u);
            EXPECT_FALSE(fs::exists(F));
            EXPECT_EQ(read_file(G), "g before");
            EXPECT_TRUE(store::list_checkpoints(dir, id).empty());
            // The leftover folder is known only through the id in the mark, and finishing the
            // rewind removes it too.
            EXPECT_FALSE(fs::exists(store::checkpoints_dir(dir, id) / half));
            // The message was cut with the rest, so a repeated request finds nothing to rewind to.
            EXPECT_EQ(refusal("session_rewind", {{"id", id}, {"messageId", u2}}),
                      error("NOT_FOUND", "Message not found", 404));
        }
    }
}

// A fork copies the messages before the chosen one into a new desktop session and returns the
// chosen text as the prompt. It is allowed for a telegram conversation, which cannot be rewound
// here, because the source is only read.
TEST_F(SessionHistory, ForkCopiesTheConversationBeforeTheMessage) {
    session("tg", "telegram", "Plan");
    const auto u1 = message("tg", "user", "u1");
    message("tg", "assistant", "a1");
    const auto u2 = message("tg", "user", "u2");
    message("tg", "assistant", "a2");
    const std::string long_title(130, 'x');
    // A copy of the whole source row, compared at the end to show that forking did not change it.
    const auto source = *store::load_session(*core, "tg").value();

    struct Case {
        const char* what;
        std::int64_t at;
        std::string title;
        std::string want_title;
        std::vector<std::string> want_messages;
        std::string want_prompt;
    } cases[] = {
        {"blank title keeps the source's", u2, "  \t ", "Plan", {"u1", "a1"}, "u2"},
        {"long title is cut", u2, long_title, std::string(120, 'x'), {"u1", "a1"}, "u2"},
        {"at the first message", u1, "Plan (fork)", "Plan (fork)", {}, "u1"},
    };
    // At u2 the copy holds u1 and a1. At u1 nothing comes before, so the new session is empty and
    // the prompt is "u1".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json r = ok("session_fork", {{"id", "tg"}, {"messageId", c.at}, {"title", c.title}});
        EXPECT_EQ(r["prompt"], c.want_prompt);
        const json& s = r["session"];
        EXPECT_EQ(s["title"], c.want_title);
        EXPECT_EQ(s["origin"], "desktop");
        // The copy must not share the source's external id or origin key; engine, model, mode and
        // agent are carried over.
        EXPECT_EQ(s["externalId"], nullptr);
        EXPECT_EQ(s["originKey"], nullptr);
        EXPECT_EQ(s["engine"], "anthropic");
        EXPECT_EQ(s["model"], "m1");
        EXPECT_EQ(s["permissionMode"], "auto");
        EXPECT_EQ(s["agentId"], "ag1");
        // The length of a UUID in its text form with hyphens.
        EXPECT_EQ(s["id"].get<std::string>().size(), 36u);
        const std::string id = s["id"];
        EXPECT_EQ(contents(id), c.want_messages);
    }
    EXPECT_EQ(contents("tg").size(), 4u);
    EXPECT_EQ(*store::load_session(*core, "tg").value(), source);

    // u2 + 1 is the assistant's "a2"; a fork, like a rewind, starts only at a user message.
    EXPECT_EQ(refusal("session_fork", {{"id", "tg"}, {"messageId", u2 + 1}, {"title", ""}}),
              error("NOT_FOUND", "Message not found", 404));
    EXPECT_EQ(refusal("session_fork", {{"id", "nope"}, {"messageId", u2}, {"title", ""}}),
              error("NOT_FOUND", "Session not found", 404));

    // A copy that fails takes the new session with it.
    const auto sessions_before = count("SELECT COUNT(*) FROM sessions");
    // The trigger rejects "a1", which follows "u1" in the conversation, so the fork fails partway
    // through its copying and has something to take back.
    exec(
        "CREATE TRIGGER no_copy BEFORE INSERT ON messages WHEN NEW.content = 'a1' "
        "BEGIN SELECT RAISE(ABORT, 'copy refused'); END");
    auto failed = refusal("session_fork", {{"id", "tg"}, {"messageId", u2}, {"title", "x"}});
    EXPECT_EQ(failed["code"], "INTERNAL");
    // An unchanged count shows that the new session's row was rolled back too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), sessions_before);
}

// Quotes and extra blanks in the query are separators at most, so the odd input still finds the
// one message holding both words. Matches are put in brackets in the snippet.
TEST_F(SessionHistory, SearchQuotesTermsAndMarksMatches) {
    session("s1");
    message("s1", "user", "the garden beds need compost");
    message("s1", "assistant", "nothing here");
    json hits = ok("session_search", {{"query", "\"garden\"   beds"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["sessionId"], "s1");
    EXPECT_EQ(hits[0]["sessionTitle"], "Plan");
    EXPECT_NE(hits[0]["snippet"].get<std::string>().find("[garden]"), std::string::npos);
    // Queries of nothing but quotes and blanks leave no term, which gives an empty result and not
    // a syntax error from the search.
    for (const char* q : {"\"\" \"  \"", "   "})
        EXPECT_EQ(ok("session_search", {{"query", q}}), json::array()) << q;
}

// Deleting removes a session's rows, checkpoints and media folder, and runs the browser hook. The
// folder "other" is there to be spared, also by ids that look like paths.
TEST_F(SessionHistory, DeleteRemovesRowsAndFoldersOfThatSessionOnly) {
    session("s1");
    message("s1", "user", "hello");
    exec("INSERT INTO agent_engine_state VALUES ('s1', 'ag1', 'claude', 'x')");
    write_file(store::checkpoints_dir(dir, "s1") / "1-00000000" / "manifest.json", "{}");
    const fs::path media = dir / "workspace" / "media" / "computer";
    write_file(media / "s1" / "shot.png", "png");
    write_file(media / "other" / "shot.png", "png");

    std::vector<std::string> forgotten;
    auto& hooks = session_delete_hooks();
    // The hooks are shared beyond this test, and the lambda refers to a local vector. It has to be
    // cleared before the test returns, as the last line does.
    hooks.forget_browser_state = [&](const std::string& id) { forgotten.push_back(id); };

    EXPECT_EQ(ok("session_delete", {{"id", "s1"}}), nullptr);
    EXPECT_FALSE(store::load_session(*core, "s1").value());
    // "s1" is the only session in this database, so counting the whole table is enough.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_engine_state"), 0);
    EXPECT_FALSE(fs::exists(store::checkpoints_dir(dir, "s1")));
    EXPECT_FALSE(fs::exists(media / "s1"));

    // Ids whose characters all fall away name a folder of their own, never the shared one.
    for (const char* id : {"!!", "../", "nobody"})
        EXPECT_EQ(ok("session_delete", {{"id", id}}), nullptr) << id;
    EXPECT_EQ(read_file(media / "other" / "shot.png"), "png");
    // The hook runs once per delete call, in order and with the id as given, even when no such
    // session exists.
    EXPECT_EQ(forgotten, (std::vector<std::string>{"s1", "!!", "../", "nobody"}));
    hooks.forget_browser_state = nullptr;
}

// Unlike a rewind, a delete is not refused while a run holds the session. What the run still does
// afterwards must not bring back rows or the checkpoint folder.
TEST_F(SessionHistory, DeleteDuringARunWins) {
    session("s1");
    const auto u = message("s1", "user", "go");
    ASSERT_TRUE(run::claim_session(*core, "s1"));
    {
        // The run's turn is under way with a checkpoint when the session goes.
        store::TurnCheckpoint cp(dir, "s1", u);
        // old.txt exists and so has content to save, while new.txt is recorded as missing; the
        // checkpoint folder holds something when the delete comes.
        write_file(work / "old.txt", "kept before the turn");
        store::checkpoint_file(cp, work / "old.txt");
        store::checkpoint_file(cp, work / "new.txt");
        ASSERT_TRUE(fs::exists(store::checkpoints_dir(dir, "s1")));
        EXPECT_EQ(ok("session_delete", {{"id", "s1"}}), nullptr);
        // The run does not know of the delete and goes on taking checkpoints. This one must not
        // leave a folder behind.
        store::checkpoint_file(cp, work / "later.txt");
        // Its later writes fail instead of bringing rows back.
        EXPECT_FALSE(store::insert_message(*core, "s1", "assistant", "late", std::nullopt));
    }
    run::release_running_session(*core, "s1");
    // Looked at only after the checkpoint object is gone and the run is released, so nothing of
    // the turn is left that could write again.
    EXPECT_FALSE(fs::exists(store::checkpoints_dir(dir, "s1")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

}  // namespace
