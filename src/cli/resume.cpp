/*
 * Stores each CLI's own conversation id in the table agent_engine_state and builds the prompt that
 * catches a CLI up on what it missed. The load, save and delete functions share one statement
 * helper, and the row they touch is picked by session, agent and engine key, so the key must be
 * formed the same way each time. The prompt builder is separate from those rows: its caller says
 * whether the CLI is resuming, and that flag decides how much of the stored conversation is
 * repeated. Database exceptions in the statement functions come back as failed results.
 */
#include "cli/resume.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <vector>

#include "store/agents.hpp"
#include "store/messages.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

// Runs one prepared statement with text binds, mapping database exceptions.
template <typename F>
auto with_statement(core::Db& db, std::string_view sql,
                    std::initializer_list<std::string_view> binds, F&& fn)
    -> Result<decltype(fn(std::declval<SQLite::Statement&>()))> {
    try {
        // The statement is a reference owned by the database object, so it has to be reset before
        // it can serve another call.
        auto& st = db.prepared(sql);
        // SQLite numbers parameters from 1, so the order of `binds` must match ?1, ?2 and so on in
        // the text.
        int i = 1;
        for (auto b : binds) st.bind(i++, std::string(b));
        // `fn` must return values of its own: the reset below ends the row, and a pointer into a
        // column would not outlive it.
        auto out = fn(st);
        st.reset();
        return out;
    } catch (const std::exception& e) {
        return fail(AppError::from_sqlite(e.what()));
    }
}

}  // namespace

// The result goes into the engine column, so each account of a CLI keeps its own conversation id.
// The default account uses the bare engine name.
std::string engine_key(std::string_view engine, std::string_view account_id) {
    if (account_id == "default") return std::string(engine);
    return std::string(engine) + "@" + std::string(account_id);
}

Result<std::optional<std::string>> load_engine_external_id(core::Db& db,
                                                           std::string_view session_id,
                                                           std::string_view agent_id,
                                                           std::string_view engine) {
    return with_statement(
        db,
        "SELECT external_id FROM agent_engine_state WHERE session_id = ?1 AND agent_id = ?2 "
        "AND engine = ?3",
        {session_id, agent_id, engine}, [](SQLite::Statement& st) {
            std::optional<std::string> out;
            // No row is a normal outcome and gives an empty optional; only a database exception
            // gives a failure.
            if (st.executeStep()) out = st.getColumn(0).getString();
            return out;
        });
}

Status save_engine_external_id(core::Db& db, std::string_view session_id, std::string_view agent_id,
                               std::string_view engine, std::string_view external_id) {
    // One statement both inserts and replaces, so a second save for the same three keys overwrites
    // the id instead of failing on the duplicate.
    VTRY(with_statement(db,
                        "INSERT INTO agent_engine_state(session_id, agent_id, engine, "
                        "external_id) VALUES (?1, ?2, ?3, ?4)\n"
                        "ON CONFLICT(session_id, agent_id, engine) DO UPDATE SET external_id = "
                        "excluded.external_id",
                        {session_id, agent_id, engine, external_id},
                        [](SQLite::Statement& st) { return st.exec(); }));
    return {};
}

Status delete_engine_external_id(core::Db& db, std::string_view session_id,
                                 std::string_view agent_id, std::string_view engine) {
    // Deleting a row that does not exist also succeeds, since the number of changed rows is
    // dropped.
    VTRY(with_statement(
        db,
        "DELETE FROM agent_engine_state WHERE session_id = ?1 AND agent_id = ?2 AND engine = ?3",
        {session_id, agent_id, engine}, [](SQLite::Statement& st) { return st.exec(); }));
    return {};
}

// Gives a yes or no, not a number. The comparison is strict: with `since_id` 40, a user message 41
// alone gives false, and an assistant message 42 makes it true.
Result<bool> count_replies_since(core::Db& db, std::string_view session_id, std::int64_t since_id) {
    try {
        auto& st = db.prepared(
            "SELECT COUNT(*) FROM messages WHERE session_id = ?1 AND id > ?2 AND role NOT IN "
            "('notice', 'user')");
        // Bound by hand because the second parameter is an integer, while the helper above binds
        // text only.
        st.bind(1, std::string(session_id));
        st.bind(2, static_cast<std::int64_t>(since_id));
        const bool any = st.executeStep() && st.getColumn(0).getInt64() > 0;
        st.reset();
        return any;
    } catch (const std::exception& e) {
        return fail(AppError::from_sqlite(e.what()));
    }
}

Result<std::string> build_cli_context_prompt(const core::Core& core, std::string_view session_id,
                                             std::string_view agent_id, bool resuming,
                                             std::string_view prompt) {
    // Example: user "a", own reply "b", Planner's reply "c", user "d" as the current message.
    // Resuming gives "[Planner] c"; not resuming gives "[User] a", "[You] b" and "[Planner] c".
    const auto messages = VTRY(store::load_session_messages(core, session_id));
    std::optional<std::size_t> current;  // this turn's user message, left out
    for (std::size_t i = messages.size(); i-- > 0;)
        if (messages[i].role == "user") {
            current = i;
            break;
        }
    // When resuming, the transcript starts after this agent's last reply, as the CLI's session
    // already holds what led up to it. Without such a reply it starts at the first message.
    std::size_t start = 0;
    if (resuming)
        for (std::size_t i = messages.size(); i-- > 0;)
            if (messages[i].role == "assistant" && messages[i].agent_id == agent_id) {
                start = i + 1;
                break;
            }

    std::map<std::string, std::string> names;  // other agents' labels, looked up once
    auto other_name = [&](const std::string& id) -> std::string {
        if (auto it = names.find(id); it != names.end()) return it->second;
        auto agent = store::load_agent(core, id);
        // A failed load and a missing agent both fall back to the general label, so a deleted
        // agent does not fail the turn. The fallback is remembered too.
        std::string name = agent && *agent ? (*agent)->name : "Another agent";
        names.emplace(id, name);
        return name;
    };

    std::string transcript;
    for (std::size_t i = start; i < messages.size(); ++i) {
        // The prompt carries this message at the end, so it would appear twice if kept here.
        if (current && i == *current) continue;
        const auto& m = messages[i];
        std::string label;
        if (m.role == "user") {
            label = "User";
        } else if (m.role == "assistant") {
            const bool own = !m.agent_id || *m.agent_id == agent_id;
            // Only replies without an agent id can get here when resuming, because `start` lies
            // past the last one with this agent's id. They count as its own and are skipped.
            if (own && resuming) continue;
            label = own ? "You" : other_name(*m.agent_id);
        } else {
            continue;
        }
        if (!transcript.empty()) transcript += "\n\n";
        transcript += "[" + label + "] " + m.content;
    }
    if (transcript.empty()) return std::string(prompt);

    // Cut by scalar values from the end.
    if (!util::utf8_valid(transcript)) transcript = util::utf8_lossy(transcript);
    const std::size_t chars = util::utf8_count(transcript);
    if (chars > kTranscriptMaxChars) {
        // With 24,010 characters the first 10 go. `head` is a view into `transcript`, so its byte
        // length is what gets erased, and the view is dead afterwards. The cut may fall inside a
        // label or message.
        std::string_view head = util::utf8_cut_chars(transcript, chars - kTranscriptMaxChars);
        transcript.erase(0, head.size());
    }
    // The limit covers the transcript alone; the headings and the prompt are added in full.
    return "Conversation so far (for context):\n\n" + transcript +
           "\n\n---\nLatest message from the user:\n" + std::string(prompt);
}

}  // namespace vantrel::cli
