/*
 * Runs the poll loop that exchanges state with the service: each round sends queued updates,
 * approval answers and a pending profile, then applies what came back. sync_once does the exchange
 * and settles the outbox, poll_round acts on the outcome and picks the next delay, and
 * remote_poll_loop repeats this until its token is cancelled or the device is revoked. The remote
 * state is shared with command runs and the switch code, so it is locked in short stretches and
 * not held by this code while a request is under way or a run is cancelled. What was sent leaves
 * the state only once the service has accepted or rejected it.
 */
#include "cloud/remote_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "cloud/remote_runner.hpp"
#include "core/account.hpp"
#include "core/approvals.hpp"
#include "core/settings.hpp"
#include "rt/task.hpp"
#include "util/random.hpp"

namespace vantrel::cloud {

using nlohmann::json;

namespace {
bool is_final_status(const std::string& s) {
    return s == "failed" || s == "completed" || s == "cancelled";
}

// Tells a refused body from a passing failure. Only 400 and 413 count, and not with the two codes
// excluded below; everything else keeps the queue for another try, such as the 502 given to an
// unreadable answer.
bool is_rejection(const AppError& e) {
    if (!e.status || (*e.status != 400 && *e.status != 413)) return false;
    return e.code != "PATH_NOT_ALLOWED" && e.code != "REMOTE_NOT_IN_CLOUD";
}

// The rejected-sync bookkeeping, state locked by the caller.
void drop_rejected(core::RemoteState& s, const SyncBatch& batch, SyncOutcome& out) {
    // The batch is the front of the queue, because updates queued during the request go behind it.
    // The min guards against a queue that has become shorter since.
    auto& ob = s.outbox;
    std::size_t n = std::min(batch.update_count, ob.queue.size());
    std::vector<core::RemoteUpdate> rejected(ob.queue.begin(), ob.queue.begin() + n);
    ob.queue.erase(ob.queue.begin(), ob.queue.begin() + n);
    std::vector<std::string> ids;
    for (const auto& u : rejected)
        if (std::find(ids.begin(), ids.end(), u.command_id) == ids.end()) ids.push_back(u.command_id);
    std::vector<std::string> failed;
    for (const auto& c : ids) {
        // The whole command is cleared, not just what was sent: with updates 1 and 2 rejected and
        // 3 queued since, all three go, and the single "failed" update below takes their place.
        std::erase_if(ob.queue, [&](const core::RemoteUpdate& u) { return u.command_id == c; });
        ob.partials.erase(c);
        std::erase(ob.dirty, c);
        ob.seqs.erase(c);
        ob.statuses.erase(c);
        bool had_final = std::any_of(rejected.begin(), rejected.end(), [&](const auto& u) {
            return u.command_id == c && u.seq == kFinalUpdateSeq;
        });
        // When the final update was itself among the rejected, no new one is queued; otherwise a
        // refused ending could be followed by another without end.
        if (had_final) continue;
        // Must come after the clearing above, which would remove it again.
        queue_final_update(ob, c, "failed", std::string(kUpdateRejected));
        failed.push_back(c);
    }
    for (const auto& c : failed) {
        std::erase_if(s.approvals, [&](const auto& kv) { return kv.second == c; });
        std::erase_if(s.approval_answers, [&](const auto& a) { return a.command_id == c; });
        auto it = s.commands.find(c);
        if (it == s.commands.end() || it->second.finished) continue;
        it->second.cancel_requested = true;
        // The session is only noted here, as the state is locked; poll_round cancels the run after
        // the lock is released.
        if (it->second.session_id && it->second.started)
            out.cancel_sessions.push_back(*it->second.session_id);
        // A closed id that is delivered again is not marked as running by apply_sync_answer.
        ob.closed.insert(c);
    }
    // Answers are dropped only when the batch had neither updates nor a profile, so that they are
    // what was refused. Otherwise they stay for the next sync.
    if (!batch.profile && batch.update_count == 0)
        std::erase_if(s.approval_answers, [&](const auto& a) {
            return std::find(batch.answers.begin(), batch.answers.end(), a) != batch.answers.end();
        });
    // Compared with what was sent, so a profile the user set during the request stays pending.
    if (batch.profile && s.pending_profile == batch.profile) {
        s.pending_profile.reset();
        out.profile_dropped = true;
    }
}
}  // namespace

// Without an error code the status shows the general "ERROR", so a disconnected state has some
// text.
void set_remote_error(RemoteLock& state, std::optional<std::string> error) {
    auto g = lock_remote(state);
    g->connected = false;
    g->error = error ? std::move(*error) : std::string("ERROR");
}

SyncOutcome sync_once(RemoteLock& state, SyncHost& host,
                      const std::function<std::int64_t()>& now_ms) {
    SyncOutcome out;
    auto token = host.sync_token();
    // Without a token nothing is sent, and the state stays as it is.
    if (!token) return out;
    auto agents = host.sync_agents();
    LinkedDevice linked = std::optional<std::string>(host.linked_browser_device_id());
    // The batch keeps a record of what goes out. Since the state can change until the answer is
    // in, the steps after the request remove just what matches this record.
    auto batch = sync_body(state, agents, linked);
    auto answer = host.send_sync(*token, batch.body);
    const std::int64_t answered_at = now_ms();  // the time of the sync is when it answered
    std::optional<SyncResponse> response;
    if (answer) {
        auto read = read_sync_response(*answer);
        if (read) response = std::move(*read);
        else
            // A 2xx that does not read as an answer shows nothing was taken: keep everything.
            answer = fail(AppError::make(kSyncAnswerUnreadable, read.error(), 502));
    }
    if (!answer) {
        out.error = answer.error();
        if (is_rejection(out.error)) {
            // set_remote_error takes the state's lock itself, so it has to run before the lock
            // below is taken.
            set_remote_error(state, std::string(kUpdateRejected));
            auto g = lock_remote(state);
            drop_rejected(*g, batch, out);
            out.kind = SyncOutcome::Kind::Rejected;
            return out;
        }
        set_remote_error(state, out.error.code.empty() ? std::nullopt
                                                       : std::optional<std::string>(out.error.code));
        out.kind = SyncOutcome::Kind::Failed;
        return out;
    }
    auto g = lock_remote(state);
    auto& ob = g->outbox;
    // With 3 updates sent and 2 more queued meanwhile, 3 are removed and 2 wait for the next
    // round.
    std::size_t n = std::min(batch.update_count, ob.queue.size());
    std::vector<std::string> ended;
    for (std::size_t i = 0; i < n; ++i) {
        auto u = std::move(ob.queue.front());
        ob.queue.pop_front();
        // After a command's final update is delivered, its sequence number and status have no
        // further use.
        if (is_final_status(u.status)) {
            ob.seqs.erase(u.command_id);
            ob.statuses.erase(u.command_id);
            ended.push_back(u.command_id);
        }
    }
    // A command that has not yet marked itself finished keeps its entry even though its ending was
    // delivered.
    for (const auto& id : ended)
        if (auto it = g->commands.find(id); it != g->commands.end() && it->second.finished)
            g->commands.erase(it);
    // Answers are matched by their whole value, so one that was changed from yes to no during the
    // request stays queued.
    std::erase_if(g->approval_answers, [&](const auto& a) {
        return std::find(batch.answers.begin(), batch.answers.end(), a) != batch.answers.end();
    });
    if (batch.profile && g->pending_profile == batch.profile) {
        g->pending_profile.reset();
        out.profile_accepted = true;
    }
    // Comes after the reset above. While a newer local profile waits, the service's older one must
    // not replace it on screen.
    if (!g->pending_profile && response->device) g->device_profile = response->device;
    g->connected = true;
    g->error.reset();
    g->last_sync_at = answered_at;
    out.kind = SyncOutcome::Kind::Synced;
    out.response = std::move(*response);
    return out;
}

// The delay doubles with each failure in a row: 0 or 1 gives the default, 2 twice, 3 four times,
// and from 5 on sixteen times that, cut at kMaxBackoffMs. Status 429 has its own fixed delay,
// whatever the count.
std::uint64_t failure_delay(std::uint32_t failures, const AppError& error) {
    if (error.status && *error.status == 429) return kRateLimitedDelayMs;
    std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 4);
    return std::min<std::uint64_t>(kDefaultDelayMs << doublings, kMaxBackoffMs);
}

// Work still to send goes before the service's wish, which is held between 1 and 30 seconds: 200
// becomes 1000 and 45000 becomes 30000.
std::uint64_t success_delay(RemoteLock& state, std::optional<std::uint64_t> poll_after_ms) {
    auto g = lock_remote(state);
    bool pending = !g->outbox.queue.empty() || !g->approval_answers.empty() ||
                   g->pending_profile.has_value() ||
                   std::any_of(g->outbox.partials.begin(), g->outbox.partials.end(),
                               [](const auto& kv) { return kv.second.changed; });
    if (pending) return kWorkPendingDelayMs;
    if (poll_after_ms) return std::clamp<std::uint64_t>(*poll_after_ms, 1'000, 30'000);
    return kDefaultDelayMs;
}

void apply_sync_answer(const core::CoreRef& core, const SyncResponse& answer,
                       bool profile_accepted) {
    auto& state = core->remote;
    for (const auto& cmd : answer.commands) {
        bool was_empty = false;
        {
            auto g = lock_remote(state);
            // A command delivered a second time is passed over while its entry exists, so it isn't
            // queued or run twice.
            if (g->commands.contains(cmd.id)) continue;
            g->commands[cmd.id] = {};
            if (!g->outbox.closed.contains(cmd.id)) {
                g->outbox.statuses[cmd.id] = "running";
                partial_entry(g->outbox, cmd.id).changed = true;
            }
            auto& q = g->thread_queues[cmd.thread_id];
            // Read before the push: only the command that finds the queue empty starts a task for
            // the thread, which keeps one thread's commands from getting a task each.
            was_empty = q.empty();
            q.push_back(cmd);
        }
        if (was_empty) {
            auto thread = cmd.thread_id;
            rt::spawn("remote-thread", [core, thread] { run_thread_queue(core, thread); });
        }
    }
    for (const auto& id : answer.cancels)
        if (auto session = request_command_cancel(state, id)) core::cancel_run(*core, *session);
    for (const auto& a : answer.approvals) {
        bool ours = false;
        {
            auto g = lock_remote(state);
            auto it = g->approvals.find(a.approval_id);
            // The service's decision counts only when this computer holds the approval under the
            // same command; a mismatch is ignored.
            ours = it != g->approvals.end() && it->second == a.command_id;
        }
        if (ours) (void)core::answer_approval(*core, a.approval_id, a.approve);
    }
    {
        auto g = lock_remote(state);
        // Handles commands the service believes active but this process doesn't know, for example
        // after a restart. They are reported as failed, unless they came in this very answer or
        // still have a changed partial or a queued update to send.
        for (const auto& id : answer.active_command_ids) {
            if (g->commands.contains(id)) continue;
            if (std::any_of(answer.commands.begin(), answer.commands.end(),
                            [&](const auto& c) { return c.id == id; }))
                continue;
            if (auto p = g->outbox.partials.find(id); p != g->outbox.partials.end() && p->second.changed)
                continue;
            if (std::any_of(g->outbox.queue.begin(), g->outbox.queue.end(),
                            [&](const auto& u) { return u.command_id == id; }))
                continue;
            queue_final_update(g->outbox, id, "failed", std::string(kDeviceRestarted));
        }
    }
    // Clears the stored copy too, or the next start would send the accepted profile again.
    if (profile_accepted) (void)core::upsert_setting(*core, kProfilePendingKey, json(nullptr));
}

// Like a switch-off but without a last sync or an unregister request, since the service no longer
// accepts this device. It runs inside the poll loop, so it doesn't wait for that loop to end.
void handle_device_revoked(core::Core& core) {
    cancel_remote_runs(core);
    stop_poll_loop(core.remote);
    (void)forget_device(core);
    set_remote_notice(core.remote, std::string("revoked"));
    publish_remote_status(core);
}

namespace {
std::mutex g_clock_mu;
std::function<LoopClock(core::Core&)> g_clock_maker;  // guarded by g_clock_mu
}  // namespace

LoopClock default_loop_clock(core::Core& core) {
    {
        std::lock_guard lock(g_clock_mu);
        // The maker is called with the lock held, so it must not call back into this function or
        // the setter.
        if (g_clock_maker) return g_clock_maker(core);
    }
    // The clock points into core and must not outlive it; remote_poll_loop keeps its own reference
    // for as long as it runs.
    auto* wake = &core.remote_wake;
    return LoopClock{
        [] { return util::now_ms(); },
        [wake](const rt::CancelToken& token, std::uint64_t ms) {
            return wake->wait(token, rt::after(std::chrono::milliseconds(ms)));
        }};
}

void set_loop_clock_for_tests(std::function<LoopClock(core::Core&)> make) {
    std::lock_guard lock(g_clock_mu);
    g_clock_maker = std::move(make);
}

namespace {

// One round of the loop: the wait before the next one, or none when the loop ends.
std::optional<std::uint64_t> poll_round(const core::CoreRef& core, const rt::CancelToken& token,
                                        SyncHost& host, const LoopClock& clock,
                                        std::uint32_t& failures) {
    auto outcome = sync_once(core->remote, host, clock.now_ms);
    // An answer that arrives after cancellation is not applied, so a loop that was switched off
    // starts no more commands.
    if (token.cancelled()) return std::nullopt;
    std::uint64_t delay = kDefaultDelayMs;
    switch (outcome.kind) {
        case SyncOutcome::Kind::NotReady:
            // Not being ready is no failure: the count stays and the default delay applies.
            break;
        case SyncOutcome::Kind::Synced:
            failures = 0;
            apply_sync_answer(core, outcome.response, outcome.profile_accepted);
            publish_remote_status_if_changed(*core);
            delay = success_delay(core->remote, outcome.response.poll_after_ms);
            break;
        case SyncOutcome::Kind::Failed:
            if (outcome.error.code == "AGENT_DEVICE_REVOKED") {
                // Ends the loop for good, as further syncs with this token would be refused too.
                handle_device_revoked(*core);
                return std::nullopt;
            }
            core::sign_in_expired(*core, outcome.error);
            // Stops at the maximum instead of wrapping to 0, which would restart the back-off from
            // the shortest delay.
            if (failures < UINT32_MAX) ++failures;
            publish_remote_status_if_changed(*core);
            delay = failure_delay(failures, outcome.error);
            break;
        case SyncOutcome::Kind::Rejected:
            for (const auto& s : outcome.cancel_sessions) core::cancel_run(*core, s);
            if (outcome.profile_dropped)
                (void)core::upsert_setting(*core, kProfilePendingKey, json(nullptr));
            if (failures < UINT32_MAX) ++failures;
            publish_remote_status_if_changed(*core);
            delay = failure_delay(failures, outcome.error);
            break;
    }
    return delay;
}

}  // namespace

// Takes core and token by value, so both last as long as the task does. A host may be passed in;
// without one the loop talks to the service through CoreSyncHost.
void remote_poll_loop(core::CoreRef core, rt::CancelToken token, std::shared_ptr<SyncHost> host) {
    if (!host) host = std::make_shared<CoreSyncHost>(core);
    auto clock = default_loop_clock(*core);
    std::uint32_t failures = 0;
    // A fault inside one round counts as a failed sync: the status stops saying "connected",
    // and the loop tries again after the usual back-off.
    auto fault = [&](const char* what) {
        std::fprintf(stderr, "remote control: a sync round failed: %s\n", what);
        const AppError error = AppError::internal(what);
        set_remote_error(core->remote, error.code);
        if (failures < UINT32_MAX) ++failures;
        publish_remote_status_if_changed(*core);
        return failure_delay(failures, error);
    };
    while (!token.cancelled()) {
        std::optional<std::uint64_t> delay;
        try {
            delay = poll_round(core, token, *host, clock, failures);
            if (!delay) return;
        } catch (const std::exception& e) {
            // A fault after cancellation ends the loop quietly, so it can't write an error into a
            // status the switch-off has already settled.
            if (token.cancelled()) return;
            delay = fault(e.what());
        } catch (...) {
            if (token.cancelled()) return;
            delay = fault("unknown failure");
        }
        // Being woken early counts like the end of the delay and starts a round at once, even
        // during back-off; only cancellation ends the loop here.
        if (clock.wait(token, *delay) == rt::Notify::Woke::Cancelled) return;
    }
}

}  // namespace vantrel::cloud
