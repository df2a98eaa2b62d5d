/*
 * Turns the output of running commands into numbered updates of limited size and reports the
 * status of remote control. Text and events gather in one partial per command; a flush numbers the
 * partial and moves it to the queue that the sync reads. Cancel requests are flags on the command
 * records in the same state, which the runner checks. The status combines this state with settings
 * and account, and is kept after publishing so that the next one can be compared with it.
 */
#include "cloud/remote_runtime.hpp"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "util/utf8.hpp"

namespace vantrel::cloud {

using nlohmann::json;

std::size_t utf16_len(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) n += util::utf8_next(text, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::string truncate_chars(std::string_view text, std::size_t max_units) {
    std::size_t units = 0, i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        std::size_t u = util::utf8_next(text, i) >= 0x10000 ? 2 : 1;
        // The character that would pass the limit is left out whole: for a letter followed by an
        // emoji of 2 units and a limit of 2, 1 + 2 > 2, so just the letter is returned.
        if (units + u > max_units) return std::string(text.substr(0, at));
        units += u;
    }
    return std::string(text);
}

std::size_t escaped_char_size(char32_t c) {
    switch (c) {
        case '"': case '\\': case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: return 2;
        default: break;
    }
    if (c < 0x20) return 6;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

std::uint64_t json_size(const json& value) {
    try {
        std::string scratch;
        scratch.reserve(128);
        scratch = value.dump();
        return scratch.size();
    } catch (const json::exception&) {
        // dump throws on text that is not valid UTF-8. The huge size then exceeds the budgets it
        // is compared with, yet leaves enough headroom that adding an overhead to it does not
        // overflow 64 bits.
        return kUnwritableSize;
    }
}

json event_json(const core::RemoteEvent& e, bool with_seq) {
    json o = json::object();
    o["id"] = e.id;
    if (e.start) {
        o["type"] = "toolStart";
        o["name"] = e.name;
        o["summary"] = e.summary;
    } else {
        o["type"] = "toolEnd";
        o["isError"] = e.is_error;
    }
    if (with_seq) o["seq"] = e.seq;
    return o;
}

json update_json(const core::RemoteUpdate& u) {
    json o = json::object();
    o["commandId"] = u.command_id;
    o["seq"] = u.seq;
    o["status"] = u.status;
    o["textDelta"] = u.text_delta;
    json events = json::array();
    for (const auto& e : u.events) events.push_back(event_json(e));
    o["events"] = std::move(events);
    if (u.approval)
        o["approval"] = {{"approvalId", u.approval->approval_id},
                         {"summary", u.approval->summary},
                         {"tool", u.approval->tool}};
    if (u.error) o["error"] = *u.error;
    return o;
}

std::uint64_t update_json_size(const core::RemoteUpdate& u) { return json_size(update_json(u)); }

// ---- Outbox ----

core::PartialUpdate& partial_entry(core::RemoteOutbox& outbox, const std::string& id) {
    auto it = outbox.partials.find(id);
    if (it != outbox.partials.end()) return it->second;
    // dirty lists the ids that have a partial, in order of creation. flush_partial_update removes
    // the id and the partial together, so the returned reference is valid only until that flush.
    outbox.dirty.push_back(id);
    return outbox.partials[id];
}

void append_command_text(core::RemoteOutbox& outbox, const std::string& id,
                         std::string_view text) {
    if (outbox.closed.contains(id)) return;
    while (!text.empty()) {
        // Without a partial the whole room is free. Otherwise what it holds is subtracted, with 0
        // in place of an unsigned wrap when a large event has already passed the budget.
        std::uint64_t room_units = kUpdateTextUnits, room_bytes = kUpdateSizeBudget;
        if (auto it = outbox.partials.find(id); it != outbox.partials.end()) {
            room_units = it->second.units_used >= kUpdateTextUnits ? 0
                                                                   : kUpdateTextUnits - it->second.units_used;
            room_bytes = it->second.size_used >= kUpdateSizeBudget ? 0
                                                                   : kUpdateSizeBudget - it->second.size_used;
        }
        std::size_t i = 0, end = 0;
        std::uint64_t units = 0, bytes = 0;
        while (i < text.size()) {
            std::size_t next = i;
            char32_t c = util::utf8_next(text, next);
            std::uint64_t u = c >= 0x10000 ? 2 : 1, b = escaped_char_size(c);
            if (units + u > room_units || bytes + b > room_bytes) break;
            units += u;
            bytes += b;
            i = end = next;
        }
        // Nothing fits, so the partial is queued and the loop tries again with full room. 250,000
        // plain letters sent to an empty outbox thus become two updates of 100,000 units and a
        // partial of 50,000; three-byte characters reach the byte budget first, at 196,608 / 3 =
        // 65,536 characters.
        if (end == 0) {
            flush_partial_update(outbox, id);
            continue;
        }
        auto& p = partial_entry(outbox, id);
        p.text_delta.append(text.substr(0, end));
        p.units_used += units;
        p.size_used += bytes;
        p.changed = true;
        text.remove_prefix(end);
    }
}

void push_command_event(core::RemoteOutbox& outbox, const std::string& id,
                        core::RemoteEvent event) {
    if (outbox.closed.contains(id)) return;
    std::uint64_t cost = json_size(event_json(event, false)) + kEventSizeOverhead;
    if (auto it = outbox.partials.find(id); it != outbox.partials.end()) {
        const auto& p = it->second;
        // An event that does not fit first pushes out what is already there. One larger than the
        // whole budget is still accepted when the partial holds no text or events.
        if ((!p.events.empty() || !p.text_delta.empty()) && p.size_used + cost > kUpdateSizeBudget)
            flush_partial_update(outbox, id);
    }
    // The number is taken after that flush: a flush of text alone draws a number itself, say 5,
    // and the event must then follow it as 6.
    event.seq = next_command_seq(outbox, id);
    auto& p = partial_entry(outbox, id);
    p.events.push_back(std::move(event));
    p.size_used += cost;
    p.changed = true;
    if (p.events.size() >= kUpdateEventLimit) flush_partial_update(outbox, id);
}

void flush_partial_update(core::RemoteOutbox& outbox, const std::string& id) {
    auto it = outbox.partials.find(id);
    if (it == outbox.partials.end()) return;
    core::PartialUpdate p = std::move(it->second);
    outbox.partials.erase(it);
    std::erase(outbox.dirty, id);
    if (!p.changed) return;
    core::RemoteUpdate u;
    u.command_id = id;
    // With events the update takes the number of its last event, so events 3 and 4 give update 4;
    // text or a status alone draws a fresh number.
    u.seq = p.events.empty() ? next_command_seq(outbox, id) : p.events.back().seq;
    auto st = outbox.statuses.find(id);
    u.status = st == outbox.statuses.end() ? "running" : st->second;
    u.events = std::move(p.events);
    u.text_delta = std::move(p.text_delta);
    u.approval = std::move(p.approval);
    u.error = std::move(p.error);
    outbox.queue.push_back(std::move(u));
}

std::uint64_t next_command_seq(core::RemoteOutbox& outbox, const std::string& id) {
    return ++outbox.seqs[id];
}

void queue_final_update(core::RemoteOutbox& outbox, const std::string& id,
                        std::string_view status, const std::optional<std::string>& error) {
    for (const auto& u : outbox.queue)
        if (u.command_id == id && u.seq == kFinalUpdateSeq) return;
    core::RemoteUpdate u;
    u.command_id = id;
    u.seq = kFinalUpdateSeq;
    u.status = std::string(status);
    if (error) u.error = truncate_chars(*error, kFinalErrorUnits);
    outbox.queue.push_back(std::move(u));
}

// ---- Commands ----

std::optional<std::string> request_command_cancel(RemoteLock& state, const std::string& id) {
    auto g = lock_remote(state);
    auto it = g->commands.find(id);
    // An id without a record is answered with a final cancelled update, and nothing is marked.
    if (it == g->commands.end()) {
        queue_final_update(g->outbox, id, "cancelled", std::nullopt);
        return std::nullopt;
    }
    auto& rec = it->second;
    if (rec.finished) return std::nullopt;
    rec.cancel_requested = true;
    // The session id is returned only for a started command, so that the caller can stop the run.
    // Otherwise the mark is enough, because run_remote_command checks it before starting one.
    if (rec.started && rec.session_id) return rec.session_id;
    return std::nullopt;
}

bool is_cancel_requested(RemoteLock& state, const std::string& id) {
    auto g = lock_remote(state);
    auto it = g->commands.find(id);
    return it != g->commands.end() && it->second.cancel_requested;
}

void set_command_started(RemoteLock& state, const std::string& id, bool started) {
    auto g = lock_remote(state);
    if (auto it = g->commands.find(id); it != g->commands.end()) it->second.started = started;
}

// The ids are a snapshot; request_command_cancel looks at the record again, so a command that has
// finished meanwhile is left alone. Its guard is released before cancel_run is called.
void cancel_remote_runs(core::Core& core) {
    for (const auto& id : active_command_ids(core.remote))
        if (auto session = request_command_cancel(core.remote, id))
            core::cancel_run(core, *session);
}

// ---- Runtime ----

void set_remote_notice(RemoteLock& state, std::optional<std::string> notice) {
    lock_remote(state)->notice = std::move(notice);
}

std::optional<std::string> current_device_token(RemoteLock& state) {
    return lock_remote(state)->device_token;
}

std::vector<std::string> active_command_ids(RemoteLock& state) {
    auto g = lock_remote(state);
    std::vector<std::string> ids;
    for (const auto& [id, rec] : g->commands)
        if (!rec.finished) ids.push_back(id);
    return ids;
}

// Unsent updates and sequence counters go with the outbox. Commands, thread queues and the notice
// stay; stopping the runs is left to cancel_remote_runs.
void stop_poll_loop(RemoteLock& state) {
    auto g = lock_remote(state);
    if (g->loop_token) g->loop_token->cancel();
    g->loop_token.reset();
    g->device_token.reset();
    g->device_profile.reset();
    g->pending_profile.reset();
    g->error.reset();
    g->last_sync_at.reset();
    g->connected = false;
    g->outbox = core::RemoteOutbox{};
    g->approvals.clear();
    g->approval_answers.clear();
}

Status forget_device(core::Core& core) {
    // The token goes first: if loading or saving the settings fails, the function returns early
    // with this step already done. The pending-profile setting is cleared last, and a failure
    // there is ignored.
    core::delete_secret(kDeviceTokenSecret);
    auto settings = VTRY(core::load_settings(core));
    settings.remote_control = false;
    settings.remote_device_id.reset();
    VTRY_VOID(core::save_settings(core, settings));
    (void)core::upsert_setting(core, kProfilePendingKey, json(nullptr));
    return {};
}

// ---- Status ----

core::RemoteControlStatus remote_status(core::Core& core) {
    auto settings = core::settings_or_default(core::load_settings(core));
    core::RemoteControlStatus s;
    s.enabled = settings.remote_control;
    s.device_id = settings.remote_device_id;
    s.signed_in = core.account_api && core::current_user(*core.account_api).has_value();
    s.available = !(core.account_api && core.account_api->cloud_token);
    auto g = lock_remote(core.remote);
    s.last_sync_at = g->last_sync_at;
    s.notice = g->notice;
    s.profile_pending = g->pending_profile.has_value();
    for (const auto& [id, rec] : g->commands)
        if (!rec.finished) ++s.active;
    // With remote control off, connected, error and profile keep their defaults even if the state
    // still holds values for them.
    if (s.enabled) {
        s.connected = g->connected;
        s.error = g->error;
        s.profile = g->device_profile;
    }
    return s;
}

// Absent values are written as null, so the set of top-level keys stays the same, and ordered_json
// keeps them in the order assigned here.
nlohmann::ordered_json remote_status_value(const core::RemoteControlStatus& s) {
    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        if (!v) return nullptr;
        return *v;
    };
    nlohmann::ordered_json o;
    o["enabled"] = s.enabled;
    o["available"] = s.available;
    o["signedIn"] = s.signed_in;
    o["deviceId"] = opt(s.device_id);
    o["connected"] = s.connected;
    o["lastSyncAt"] = opt(s.last_sync_at);
    o["error"] = opt(s.error);
    o["notice"] = opt(s.notice);
    if (s.profile)
        o["profile"] = {{"name", s.profile->name},
                        {"note", s.profile->note},
                        {"profileUpdatedAt", s.profile->profile_updated_at}};
    else
        o["profile"] = nullptr;
    o["profilePending"] = s.profile_pending;
    o["active"] = s.active;
    return o;
}

void emit_remote_status(core::Core& core, const core::RemoteControlStatus& status) {
    if (core.app) core.app->emit(kRemoteControlEvent, remote_status_value(status).dump());
}

namespace {
// Publications go out in the order their statuses were computed: a status computed before a
// newer one must not reach the window after it.
std::mutex g_publish_mu;
}  // namespace

// The publish lock is taken before the state guard and held through the emit. Call this without
// the state guard, since remote_status takes it itself.
void publish_remote_status(core::Core& core) {
    std::lock_guard order(g_publish_mu);
    auto s = remote_status(core);
    {
        auto g = lock_remote(core.remote);
        // The stored copy has no sync time, so in publish_remote_status_if_changed a sync that
        // changes only the time compares equal and emits nothing.
        g->published = s;
        g->published->last_sync_at.reset();
    }
    emit_remote_status(core, s);
}

void publish_remote_status_if_changed(core::Core& core) {
    std::lock_guard order(g_publish_mu);
    auto s = remote_status(core);
    auto copy = s;
    copy.last_sync_at.reset();
    {
        auto g = lock_remote(core.remote);
        if (g->published && *g->published == copy) return;
        g->published = copy;
    }
    emit_remote_status(core, s);
}

}  // namespace vantrel::cloud
