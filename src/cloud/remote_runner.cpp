/*
 * Works through the queued commands of one remote thread. run_thread_queue takes the front
 * command, run_remote_command finds or creates the thread's session and runs the agent in it, and
 * the run's observer hands events to relay_remote_turn, which writes them to the outbox. The
 * worker then records the final status and wakes the poll loop. Commands, approvals, queues and
 * outbox share one remote state, whose guard is held for short blocks and released before a run or
 * a wait.
 */
#include "cloud/remote_runner.hpp"

#include <atomic>
#include <chrono>

#include "core/events.hpp"
#include "rt/cancel.hpp"
#include "run/run_message.hpp"
#include "run/run_registry.hpp"
#include "store/sessions.hpp"
#include "util/hash.hpp"
#include "util/random.hpp"

namespace vantrel::cloud {

namespace {
constexpr auto kSessionBusyRetry = std::chrono::seconds(1);
constexpr std::size_t kThreadKeyUnits = 64;

// The token is local and is never cancelled, so the wait lasts its full second. A cancel that
// arrives meanwhile is noticed by the check at the top of the retry loop in run_remote_command.
void busy_wait() {
    rt::CancelToken never_cancelled;
    rt::sleep_for(kSessionBusyRetry, never_cancelled);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
}  // namespace

std::string remote_origin_key(std::string_view thread_id) {
    if (utf16_len(thread_id) <= kThreadKeyUnits) return "remote:" + std::string(thread_id);
    // 47 units, "#" and 16 hex digits come to at most 64 units, no longer than the longest id that
    // is kept whole.
    return "remote:" + truncate_chars(thread_id, 47) + "#" +
           util::sha256_hex(thread_id).substr(0, 16);
}

bool relay_remote_turn(RemoteLock& state, const std::string& id, const core::AgentEvent& event) {
    namespace ev = core::ev;
    auto g = lock_remote(state);
    auto& ob = g->outbox;
    if (ob.closed.contains(id)) return false;
    auto rec = g->commands.find(id);
    if (const auto* t = event.as<ev::Text>()) {
        if (t->text.empty()) return false;
        // A blank line separates this text from one sent earlier for the same command; the first
        // text gets none, so "A" and then "B" are appended as "A\n\nB".
        if (rec != g->commands.end() && rec->second.text_sent) append_command_text(ob, id, "\n\n");
        append_command_text(ob, id, t->text);
        if (rec != g->commands.end()) rec->second.text_sent = true;
    } else if (const auto* s = event.as<ev::ToolStart>()) {
        core::RemoteEvent e;
        e.start = true;
        e.id = truncate_chars(s->id, 128);
        e.name = truncate_chars(s->name, 120);
        e.summary = truncate_chars(s->summary, 2000);
        push_command_event(ob, id, std::move(e));
    } else if (const auto* e2 = event.as<ev::ToolEnd>()) {
        core::RemoteEvent e;
        e.start = false;
        e.id = truncate_chars(e2->id, 128);
        e.is_error = e2->is_error;
        push_command_event(ob, id, std::move(e));
    } else if (const auto* a = event.as<ev::Approval>()) {
        g->approvals[a->approval_id] = id;
        auto& p = partial_entry(ob, id);
        p.approval = core::RemoteApproval{a->approval_id, truncate_chars(a->tool, 120),
                                          truncate_chars(a->summary, 2000)};
        p.changed = true;
        // The status must be set before the flush, because flush_partial_update copies it from
        // statuses into the queued update.
        ob.statuses[id] = "awaiting_approval";
        flush_partial_update(ob, id);
        return true;
    } else if (const auto* r = event.as<ev::ApprovalResolved>()) {
        g->approvals.erase(r->approval_id);
        std::erase_if(g->approval_answers,
                      [&](const auto& x) { return x.approval_id == r->approval_id; });
        // Only a status still at awaiting_approval goes back to running. The partial is marked
        // changed but not flushed, so the new status leaves with the next flush.
        if (auto st = ob.statuses.find(id); st != ob.statuses.end() && st->second == "awaiting_approval") {
            st->second = "running";
            partial_entry(ob, id).changed = true;
        }
    }
    return false;
}

Status run_remote_command(const core::CoreRef& core, const core::RemoteCommand& cmd) {
    auto& state = core->remote;
    if (is_cancel_requested(state, cmd.id)) return fail(AppError::cancelled());
    store::Agent agent;
    {
        // The database guard lives in this block so that it is released before the session lookup
        // and the run.
        auto db = VTRY(core->lock_db());
        auto resolved = run::resolve_agent(*db, cmd.agent_id);
        if (!resolved) {
            if (resolved.error().code == "NO_AGENT")
                return fail(AppError::make("NO_AGENT", kNoAgentRemote, 409));
            return fail(resolved.error());
        }
        agent = std::move(*resolved);
    }
    // The origin key ties the thread to one session, so a later command of the thread continues in
    // the session an earlier one created.
    auto key = remote_origin_key(cmd.thread_id);
    auto found = VTRY(store::find_session_by_origin_key(*core, key));
    store::Session session;
    if (found) {
        session = std::move(*found);
    } else {
        session.id = util::uuid_v4();
        session.title = "Remote";
        session.engine = agent.priority.empty() ? "claude-code" : agent.priority.front();
        session.origin = "remote";
        session.origin_key = key;
        session.permission_mode = agent.permission_mode;
        session.created_at = session.updated_at = util::now_ms();
        session.agent_id = agent.id;
        VTRY_VOID(store::insert_session(*core, session));
    }
    {
        // Once session_id is set and the command is started, request_command_cancel can name the
        // session to stop; before that it only marks the request.
        auto g = lock_remote(state);
        if (auto it = g->commands.find(cmd.id); it != g->commands.end())
            it->second.session_id = session.id;
    }
    auto weak = std::weak_ptr<core::Core>(core);
    for (;;) {
        if (is_cancel_requested(state, cmd.id)) return fail(AppError::cancelled());
        if (contains(run::running_session_ids(*core), session.id)) {
            busy_wait();
            continue;
        }
        set_command_started(state, cmd.id, true);
        // The sink relays every event; on the first one (the run is registered by then) a
        // cancel that came in before the registration is carried out.
        auto first = std::make_shared<std::atomic<bool>>(true);
        auto id = cmd.id;
        auto sink = std::make_shared<const core::EventObserver>(
            [weak, id, first](const std::string& session_id, const core::AgentEvent& event) {
                auto c = weak.lock();
                if (!c) return;
                if (first->exchange(false) && is_cancel_requested(c->remote, id))
                    core::cancel_run(*c, session_id);
                if (relay_remote_turn(c->remote, id, event)) c->remote_wake.notify_one();
            });
        run::RunMessageRequest req;
        req.session_id = session.id;
        req.prompt = cmd.prompt;
        req.agents = {agent.id};
        req.observer = sink;
        req.attended = true;
        auto result = run::run_agent_message(core, std::move(req));
        // Another run can take the session between the check above and this call. started is then
        // taken back, so that a cancel during the wait is only marked and does not stop the other
        // run, which uses the same session.
        if (!result && result.error().code == "BUSY") {
            set_command_started(state, cmd.id, false);
            busy_wait();
            continue;
        }
        if (!result) return fail(result.error());
        return {};
    }
}

void run_thread_queue(core::CoreRef core, std::string thread_id) {
    auto& state = core->remote;
    std::optional<std::string> previous;
    for (;;) {
        core::RemoteCommand cmd;
        {
            auto g = lock_remote(state);
            auto it = g->thread_queues.find(thread_id);
            if (it == g->thread_queues.end()) return;
            auto& q = it->second;
            // The front command stays queued while it runs and is popped only on the next pass.
            // The id comparison keeps the pop from removing a command that has not run, and an
            // emptied queue is erased under the same guard.
            if (previous && !q.empty() && q.front().id == *previous) q.pop_front();
            if (q.empty()) {
                g->thread_queues.erase(it);
                return;
            }
            cmd = q.front();
        }
        auto result = run_remote_command(core, cmd);
        std::string status = "completed";
        std::optional<std::string> error;
        if (!result) {
            if (result.error().code == "CANCELLED") {
                status = "cancelled";
            } else {
                status = "failed";
                error = truncate_chars(result.error().message, 2000);
            }
        }
        {
            auto g = lock_remote(state);
            auto& ob = g->outbox;
            if (ob.closed.contains(cmd.id)) {
                ob.closed.erase(cmd.id);
                g->commands.erase(cmd.id);
            } else {
                ob.statuses[cmd.id] = status;
                // Text still waiting in the partial leaves in the same update as the final status
                // and error, since they share the one entry.
                auto& p = partial_entry(ob, cmd.id);
                p.error = error;
                p.changed = true;
                flush_partial_update(ob, cmd.id);
                if (auto it = g->commands.find(cmd.id); it != g->commands.end())
                    it->second.finished = true;
            }
            // Approvals the run left open go away with it, together with answers stored for them.
            std::erase_if(g->approvals, [&](const auto& kv) { return kv.second == cmd.id; });
            std::erase_if(g->approval_answers, [&](const auto& a) { return a.command_id == cmd.id; });
        }
        core->remote_wake.notify_one();
        previous = cmd.id;
    }
}

}  // namespace vantrel::cloud
