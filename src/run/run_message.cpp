/*
 * Carries one user message through its run in two stages. begin() validates the request before it
 * writes anything, makes sure the session is claimed, fills the tool context and stores the
 * message; go() then publishes "started", lets the addressed agents answer one after another,
 * publishes "finished" and gives the claim back. Both stages share one MessageRun, and go() relies
 * on begin() having succeeded, since it uses the guard, the agent list and the prompt left there.
 * StartedRun carries that object from one stage to the other.
 */
#include "run/run_message.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "core/agent_tasks.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"
#include "model/tool_port.hpp"
#include "rt/task.hpp"
#include "run/engine_turn.hpp"
#include "run/reflection.hpp"
#include "run/run_registry.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::run {
namespace {

constexpr std::string_view kAlarmClock = "\u23F0";

// Being unattended outranks having an observer: a scheduled run that also has one still counts as
// Schedule.
core::OriginKind origin_of(const RunMessageRequest& r) {
    if (!r.attended) return core::OriginKind::Schedule;
    if (r.observer) return core::OriginKind::Gateway;
    return core::OriginKind::AppWindow;
}

// Only clocks standing directly one after another at the front are removed, since trimming comes
// after the loop: two adjacent clocks before "Daily" leave "Daily", but with a blank between them
// the second one stays in the title.
std::string task_title(const store::Session& session, std::string_view prompt) {
    if (session.origin != "cron") return title_from_prompt(prompt);
    std::string_view title = session.title;
    while (title.starts_with(kAlarmClock)) title.remove_prefix(kAlarmClock.size());
    return std::string(util::trim(title));
}

// Stands in for the prompt when the session's title is made from a message without text; files
// a.png and b.pdf give "a.png, b.pdf".
std::string attachment_names(const std::vector<store::Attachment>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += ", ";
        out += a.name;
    }
    return out;
}

bool has_agent(const std::vector<store::Agent>& list, std::string_view id) {
    for (const auto& a : list) {
        if (a.id == id) return true;
    }
    return false;
}

// Marks what one turn wrote with its agent, using the message id read just before the turn as the
// boundary: with since_id 40, rows 41 and up are taken. User messages and rows that already name
// an agent keep what they have, and conversation_agents later finds earlier speakers through this
// column.
Status attribute_replies(core::Core& core, std::string_view session_id, std::int64_t since_id,
                         std::string_view agent_id) {
    auto db = VTRY(core.lock_db());
    try {
        auto& st = (*db).prepared(
            "UPDATE messages SET agent_id = ?3 WHERE session_id = ?1 AND id > ?2 AND role != "
            "'user' AND agent_id IS NULL");
        st.bind(1, std::string(session_id));
        st.bind(2, static_cast<std::int64_t>(since_id));
        st.bind(3, std::string(agent_id));
        st.exec();
        st.reset();
        return {};
    } catch (const std::exception& e) {
        return fail(AppError::from_sqlite(e.what()));
    }
}

// Tasks of one run form a chain through after_task_id: with agents A, B and C, B's task names A's,
// C's names B's, and A's has none.
core::AgentTask new_task(const store::Agent& agent, const store::Session& session,
                         const std::string& title,
                         const std::optional<std::string>& previous_task_id) {
    core::AgentTask t;
    t.id = util::uuid_v4();
    t.agent_id = agent.id;
    t.session_id = session.id;
    t.title = title;
    t.origin = session.origin;
    t.status = "running";
    t.started_at = t.updated_at = util::now_ms();
    t.after_task_id = previous_task_id;
    return t;
}

// Write errors are ignored here, and the live entry is made regardless, so release_session can
// still find the task and write its final state. The assignment replaces an entry the session
// already has, which is why agent_loop releases the previous task first.
void start_task(core::Core& core, const core::AgentTask& task) {
    if (core.db) {
        (void)core::save_agent_task(*core.db, task);
        (void)core::insert_task_sample(*core.db, task, task.started_at);
    }
    if (auto tasks = core.live_tasks.lock()) {
        (**tasks)[task.session_id] = core::LiveTaskEntry{task, false};
    }
}

// One agent's turn; an exception escaping a lower layer becomes an INTERNAL error so the
// run still ends with its events.
Result<std::string> guarded_turn(const std::shared_ptr<core::Core>& core,
                                 const AgentTurnInput& input) {
    try {
        return run_agent_turn(core, input);
    } catch (const std::exception& e) {
        return fail(AppError::internal(e.what()));
    } catch (...) {
        // go() catches only std::exception, so anything else a turn throws has to become an error
        // here for the run to reach its "finished".
        return fail(AppError::internal("The turn failed"));
    }
}

// What the checks loaded, kept for the whole run. After a successful prepare, agents holds at
// least one entry, which the calls of agents.front() depend on; session is replaced by the stored
// row once the message is in.
struct Prepared {
    std::string trimmed;
    store::Session session;
    core::AppConfig settings;
    std::vector<store::Agent> agents;
};

// Steps that change nothing: the text, the session, the settings and the addressed agents.
Result<Prepared> prepare(core::Core& core, const RunMessageRequest& r) {
    Prepared p;
    p.trimmed = std::string(util::trim(r.prompt));
    // Blank text is accepted as long as something is attached.
    if (p.trimmed.empty() && r.attachments.empty())
        return fail(AppError::validation(kMessageEmpty));
    // The repaired copy serves only the length check; trimmed keeps the bytes as they came. The
    // copy stays empty for valid text, which the next condition reads as "count the original".
    const std::string valid =
        util::utf8_valid(p.trimmed) ? std::string() : util::utf8_lossy(p.trimmed);
    if (util::utf8_count(valid.empty() ? p.trimmed : valid) > kMaxPromptChars)
        return fail(AppError::validation(kMessageTooLong));
    auto session = VTRY(store::load_session(core, r.session_id));
    if (!session) return fail(AppError::not_found("Session not found"));
    p.session = std::move(*session);
    p.settings = VTRY(core::load_settings(core));
    auto db = VTRY(core.lock_db());
    // Unknown ids and repeats are dropped while the order is kept: a, x, a, b with no agent x
    // gives a, b. If nothing is left, the session's own agent answers, or the first agent there
    // is.
    for (const auto& id : r.agents) {
        auto agent = VTRY(store::load_agent(*db, id));
        if (!agent || has_agent(p.agents, agent->id)) continue;
        p.agents.push_back(std::move(*agent));
    }
    if (p.agents.empty()) p.agents.push_back(VTRY(resolve_agent(*db, p.session.agent_id)));
    return p;
}

}  // namespace

// Owns everything one run needs from its checks to its end. Call begin() once and go() only after
// it succeeded; destroying the object at an earlier stage releases a claim it holds, through
// guard_.
class MessageRun {
  public:
    MessageRun(std::shared_ptr<core::Core> core, RunMessageRequest request)
        : core_(std::move(core)), request_(std::move(request)) {}

    // Checks, the claim and the stored user message; nothing is published on success.
    Status begin() {
        // A claim handed in by the caller is guarded before the first check, so a failing check
        // releases it too.
        if (request_.claimed) guard_.emplace(core_, request_.session_id);
        auto prepared = prepare(*core_, request_);
        if (!prepared) return early_failure(prepared.error());
        p_ = std::move(*prepared);

        rt::CancelToken token;
        if (request_.claimed) {
            token = *request_.claimed;
        } else {
            // The guard is made only after the claim succeeded. On BUSY the claim belongs to
            // another run, and a guard made earlier would release that run's session when this
            // object is destroyed.
            auto claimed = claim_session(*core_, p_.session.id);
            if (!claimed) return early_failure(claimed.error());
            token = *claimed;
            guard_.emplace(core_, p_.session.id);
        }

        ctx_.session_id = p_.session.id;
        ctx_.cancel = token;
        ctx_.observer = request_.observer;
        ctx_.approvals_allowed = request_.attended;
        ctx_.permission_mode = p_.session.permission_mode;
        ctx_.origin = origin_of(request_);

        auto stored = store_user_message();
        if (!stored) return early_failure(stored.error());
        return {};
    }

    Result<std::string> go() {
        core::ev::Started started;
        // The first agent speaks for the run here: its first priority entry is shown, or an empty
        // engine when it has none.
        started.engine = p_.agents.front().priority.empty() ? "" : p_.agents.front().priority[0];
        publish(std::move(started));

        Result<std::string> result = std::string();
        try {
            auto conversation = conversation_agents();
            if (!conversation) {
                result = fail(conversation.error());
            } else {
                result = agent_loop(*conversation);
            }
        } catch (const std::exception& e) {
            // Once "started" went out the window waits for "finished", whatever happens.
            result = fail(AppError::internal(e.what()));
        }
        model::tool_port()->run_ended(p_.session.id);

        core::ev::Finished finished;
        if (result) {
            finished.status = "done";
            finished.text = *result;
        } else {
            // Being stopped is told apart from failing by the error code alone, so lower layers
            // must keep CANCELLED intact on the way up.
            finished.status = result.error().code == "CANCELLED" ? "cancelled" : "error";
        }
        // "finished" goes out while the claim is still held, so no other run can claim this
        // session and publish its "started" in between.
        publish(std::move(finished));
        guard_->release();
        return result;
    }

  private:
    void publish(core::AgentEvent event) {
        core::publish_agent_event(*core_, ctx_, std::move(event));
    }

    // Builds a fresh context from the request because ctx_ is not filled yet when prepare or the
    // claim fails.
    std::unexpected<AppError> early_failure(const AppError& e) {
        if (request_.report_early_failures) {
            core::RunContext ctx;
            ctx.session_id = request_.session_id;
            ctx.observer = request_.observer;
            const std::string code = e.code.empty() ? "ERROR" : e.code;
            core::publish_agent_event(*core_, ctx, core::ev::Notice{code, e.message});
            if (e.code != "BUSY")
                core::publish_agent_event(*core_, ctx, core::ev::Finished{"error", ""});
        }
        return fail(e);
    }

    // The session's title and agent when new, then the user's message; nothing is run yet.
    // Only the columns the run means to change are written, under one holding of the lock
    // with the message, and the run goes on with the row as it now stands.
    Status store_user_message() {
        // Worked out before the row is stamped and reloaded, so a scheduled run's tasks are named
        // after the title the session had when it was loaded.
        title_ = task_title(p_.session, p_.trimmed);
        // A scheduled run's conversation keeps the schedule's title: the schedule would only
        // set it again once the run has ended, after the window has read the list for the
        // run's end, and the list would show the prompt as its title until the next read.
        std::optional<std::string> first_title;
        if (p_.session.origin != "cron")
            first_title = title_from_prompt(
                p_.trimmed.empty() ? attachment_names(request_.attachments) : p_.trimmed);
        std::optional<store::JsonValue> payload;
        if (auto j = store::serialize_attachment(request_.attachments)) payload = std::move(*j);
        {
            // One commit: the session's new title and the message land together, and a turn
            // waits for the disk once for them.
            auto db = VTRY(core_->lock_db());
            // The transaction lives on the heap because SQLite::Transaction can be neither copied
            // nor moved out of the lambda. A failure before the commit returns early, and its
            // destructor then rolls back the stamped title together with the message.
            auto tx =
                VTRY(core::sql_call([&] { return std::make_unique<SQLite::Transaction>(**db); }));
            VTRY_VOID(store::stamp_session_for_message(*db, p_.session.id, first_title,
                                                       p_.agents.front().id, util::now_ms()));
            VTRY(store::insert_message(*db, p_.session.id, "user", p_.trimmed, std::move(payload)));
            VTRY_VOID(core::sql_call([&] { tx->commit(); }));
            // Read back under the same lock, so no other holder of it can change the row between
            // the commit and this read. If no row comes back, the copy loaded by prepare stays in
            // use.
            auto current = VTRY(store::load_session(*db, p_.session.id));
            if (current) p_.session = std::move(*current);
        }
        engine_prompt_ = store::attachments_prompt(p_.trimmed, request_.attachments);
        for (const auto& a : request_.attachments) {
            if (a.image) image_paths_.push_back(a.path);
        }
        return {};
    }

    // The addressed agents, then every agent that spoke earlier in the session.
    Result<std::vector<store::Agent>> conversation_agents() {
        std::vector<store::Agent> list = p_.agents;
        auto db = VTRY(core_->lock_db());
        auto messages = VTRY(store::load_session_messages(*db, p_.session.id));
        for (const auto& m : messages) {
            // Checked before loading, so an agent with many messages is loaded once. Agents that
            // can no longer be found are left out of the list.
            if (!m.agent_id || has_agent(list, *m.agent_id)) continue;
            auto agent = VTRY(store::load_agent(*db, *m.agent_id));
            if (agent) list.push_back(std::move(*agent));
        }
        return list;
    }

    // Runs the agents strictly in order and returns the outcome of the last one that ran. An
    // ordinary failure does not stop the rest: if A fails and B answers, A's error goes out as a
    // notice and the run still ends "done" with B's text. Cancellation, or an error reading or
    // attributing messages, ends the loop.
    Result<std::string> agent_loop(const std::vector<store::Agent>& conversation) {
        Result<std::string> result = std::string();
        std::optional<std::string> previous_task_id;
        for (const auto& agent : p_.agents) {
            // Catches a stop that arrives between two agents, before a task is recorded for the
            // next one.
            if (ctx_.cancel.cancelled()) {
                result = fail(AppError::cancelled());
                break;
            }
            auto task = new_task(agent, p_.session, title_, previous_task_id);
            (void)release_session(*core_, p_.session.id, "done");
            start_task(*core_, task);
            previous_task_id = task.id;

            publish(core::ev::Speaker{agent.id, agent.name});
            std::vector<store::Agent> others;
            std::size_t pos = 0;
            while (auto other = store::next_other_agent(conversation, pos, agent.id))
                others.push_back(std::move(*other));

            // Taken after the previous agent's replies are stored and before this turn writes
            // anything; both the reflection and attribute_replies treat later ids as this agent's
            // work.
            auto since_id = store::last_message_id(*core_, p_.session.id);
            if (!since_id) {
                // The task record started above ends with the run.
                (void)release_session(*core_, p_.session.id, "error");
                return fail(since_id.error());
            }

            AgentTurnInput input{agent, others,         p_.settings, p_.session,
                                 ctx_,  engine_prompt_, image_paths_};
            result = guarded_turn(core_, input);
            // A stopped run whose writes then failed (its session was deleted meanwhile)
            // ended because it was stopped, not because of those writes.
            if (!result && ctx_.cancel.cancelled()) result = fail(AppError::cancelled());

            if (!result && result.error().code != "CANCELLED")
                report_failure(agent, result.error());
            // A sign-in the service refused to renew ends here too, not only in the window.
            if (!result) core::sign_in_expired(*core_, result.error());
            if (result) {
                // The spawned work can outlast this MessageRun, so it captures its own copies and
                // a shared pointer to the core instead of this.
                std::shared_ptr<core::Core> core = core_;
                std::string session_id = p_.session.id;
                std::string engine = p_.session.engine;
                std::int64_t after = *since_id;
                rt::spawn("reflect", [core, session_id, engine, after] {
                    reflect_on_task(core, session_id, engine, after);
                });
            }
            const char* status =
                result ? "done" : (result.error().code == "CANCELLED" ? "cancelled" : "error");
            (void)release_session(*core_, p_.session.id, status);
            // Runs after failed and stopped turns as well, so that messages written before the
            // turn broke off still get their agent. The next agent starts from a higher id and
            // would not reach them.
            if (auto attributed = attribute_replies(*core_, p_.session.id, *since_id, agent.id);
                !attributed)
                return fail(attributed.error());
            if (!result && result.error().code == "CANCELLED") break;
        }
        return result;
    }

    // Called before attribute_replies, so the stored notice falls into the range of this agent's
    // turn.
    void report_failure(const store::Agent& agent, const AppError& e) {
        const std::string text = agent.name + ": " + e.message;
        const std::string code = e.code.empty() ? "ERROR" : e.code;
        (void)store::insert_message(*core_, p_.session.id, "notice", text,
                                    nlohmann::json{{"code", e.code}});
        publish(core::ev::Notice{code, text});
    }

    std::shared_ptr<core::Core> core_;
    RunMessageRequest request_;
    std::optional<RunGuard> guard_;  // set once the run holds the session's claim
    Prepared p_;
    core::ToolContext ctx_;
    std::string title_;
    // Built once in store_user_message, text and attachments together, and given unchanged to each
    // agent's turn.
    std::string engine_prompt_;
    std::vector<std::string> image_paths_;
};

// These members are defined here because the header only declares MessageRun, and unique_ptr needs
// the complete type to destroy it.
StartedRun::StartedRun(std::unique_ptr<MessageRun> run) : run_(std::move(run)) {}
StartedRun::StartedRun(StartedRun&&) noexcept = default;
StartedRun& StartedRun::operator=(StartedRun&&) noexcept = default;
StartedRun::~StartedRun() = default;

// Takes the run out of this object, so it is destroyed when the call returns and the StartedRun is
// left empty; go() must not be called on it again.
Result<std::string> StartedRun::go() && {
    auto run = std::move(run_);
    return run->go();
}

Result<StartedRun> start_run_message(const std::shared_ptr<core::Core>& core,
                                     RunMessageRequest request) {
    auto run = std::make_unique<MessageRun>(core, std::move(request));
    // On failure the early return destroys the run, and with it the guard if a claim was held.
    VTRY_VOID(run->begin());
    return StartedRun(std::move(run));
}

Result<std::string> run_agent_message(const std::shared_ptr<core::Core>& core,
                                      RunMessageRequest request) {
    auto started = VTRY(start_run_message(core, std::move(request)));
    return std::move(started).go();
}

// An id that is unknown or fails to load is not an error: the first listed agent takes its place.
Result<store::Agent> resolve_agent(core::Db& db, const std::optional<std::string>& agent_id) {
    if (agent_id) {
        auto found = store::load_agent(db, *agent_id);
        if (found && *found) return std::move(**found);
    }
    auto agents = VTRY(store::list_agents(db));
    if (agents.empty()) return fail(AppError::make("NO_AGENT", "Create an agent first", 409));
    return std::move(agents.front());
}

}  // namespace vantrel::run
