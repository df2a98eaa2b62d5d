/*
 * Keeps one browser task per session id in a map, and starts, counts and ends those tasks through
 * tool calls on the bridge connection. A start looks in the map, queues on a lock, looks again,
 * and then stores the id the browser returned with the connection's serial, so that an entry from
 * an earlier connection no longer matches. The paths that end tasks take entries out of the map
 * under its mutex, note their ids as finished, and only then call the browser, so no slow call
 * runs with the mutex held. Use counts, held by a scope object, keep a busy task from the reaper.
 */
#include "browser/bridge_tasks.hpp"

#include <nlohmann/json.hpp>

#include "browser/bridge_catalogue.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The calls run one after the other, each given 10 s, so three unanswered ones can hold the caller
// for about 30 s.
void finish_each(BridgeState& state, const std::vector<TaskEntry>& entries) {
    for (const auto& e : entries) bridge_task_finish(state, e);
}

}  // namespace

std::optional<std::string> lookup_bridge_task(BridgeState& state, const std::string& session_id,
                                              std::uint64_t serial) {
    std::lock_guard lock(state.tasks_mu);
    auto it = state.tasks.find(session_id);
    // An entry of an earlier connection counts as none here but stays in the map until it is
    // replaced or taken out.
    if (it == state.tasks.end() || it->second.serial != serial) return std::nullopt;
    return it->second.task_id;
}

void insert_bridge_task(BridgeState& state, const std::string& session_id, TaskEntry entry) {
    std::lock_guard lock(state.tasks_mu);
    // Replaces an entry left from an earlier connection; a plain insert would keep the old serial,
    // and every later lookup would miss and start another task.
    state.tasks.insert_or_assign(session_id, std::move(entry));
}

std::optional<TaskEntry> remove_bridge_task(BridgeState& state, const std::string& session_id) {
    std::lock_guard lock(state.tasks_mu);
    auto it = state.tasks.find(session_id);
    if (it == state.tasks.end()) return std::nullopt;
    TaskEntry e = std::move(it->second);
    state.tasks.erase(it);
    return e;
}

void note_finished_task(BridgeState& state, const std::string& task_id) {
    std::lock_guard lock(state.finished_mu);
    // Tested before the insert, so the set can hold 1001 ids; the next call then empties it and
    // keeps just its own, and `finished_here` answers false for the older ones.
    if (state.finished.size() > 1000) state.finished.clear();
    state.finished.insert(task_id);
}

bool finished_here(BridgeState& state, const std::string& task_id) {
    std::lock_guard lock(state.finished_mu);
    return state.finished.contains(task_id);
}

void mark_bridge_task_use(BridgeState& state, const std::string& session_id,
                          const std::string& task_id, int delta) {
    std::lock_guard lock(state.tasks_mu);
    auto it = state.tasks.find(session_id);
    // A scope that outlives its task ends up here: its late -1 must not lower the count of the
    // task that took its place.
    if (it == state.tasks.end() || it->second.task_id != task_id) return;
    auto& e = it->second;
    if (delta > 0)
        ++e.active_uses;
    else if (e.active_uses > 0)
        --e.active_uses;
    // Stamped at the end of a use as well, so idle time runs from when the work stopped, not from
    // when it began.
    e.last_use = rt::Clock::now();
}

void forget_bridge_task(BridgeState& state, const std::string& session_id,
                        const std::string& task_id) {
    std::lock_guard lock(state.tasks_mu);
    auto it = state.tasks.find(session_id);
    if (it != state.tasks.end() && it->second.task_id == task_id) state.tasks.erase(it);
}

std::string bridge_task_name(const std::string& title) {
    std::string name;
    std::string word;
    // An empty word adds nothing, so leading, trailing and repeated white space vanish: "  Fix
    // login " gives "Fix login".
    auto flush = [&] {
        if (word.empty()) return;
        if (!name.empty()) name += ' ';
        name += word;
        word.clear();
    };
    for (std::size_t i = 0; i < title.size();) {
        const std::size_t start = i;
        // Moves `i` past one whole character, so the bytes from `start` to `i` are copied without
        // splitting it.
        const char32_t cp = util::utf8_next(title, i);
        if (util::is_white_space(cp))
            flush();
        else
            word.append(title, start, i - start);
    }
    flush();
    if (name.empty()) name = "Agent task";
    return std::string(util::utf8_cut_chars(name, 80));
}

std::expected<std::string, std::string> bridge_task_start(BridgeState& state,
                                                          BridgeConnection& connection,
                                                          const std::string& session_id,
                                                          const std::string& title,
                                                          const rt::CancelToken* cancel) {
    if (auto id = lookup_bridge_task(state, session_id, connection.serial())) return *id;
    // Held through the browser call and the insert; let go sooner, a second call of the session
    // would still find no entry and start a second task.
    FifoGuard guard(state.task_start_lock);
    if (!guard.acquire(cancel ? *cancel : rt::CancelToken()))
        return std::unexpected(BridgeError::of(BridgeError::Kind::Stopped).display());
    // Another call of the session may have started it while this one waited.
    if (auto id = lookup_bridge_task(state, session_id, connection.serial())) return *id;
    // "client" makes the browser answer APPROVAL_REQUIRED, so that this application asks.
    const json args = {
        {"approvalBy", "client"}, {"name", bridge_task_name(title)}, {"source", "agent-app"}};
    auto result = bridge_tools_call(connection, "task_start", args, 120s, cancel);
    if (!result) return std::unexpected(result.error().display());
    auto out = convert_bridge_result(*result);
    if (out.is_error) return std::unexpected(out.text);
    auto parsed = util::parse_json(out.text);
    if (!parsed || !parsed->is_object() || !parsed->contains("taskId") ||
        !(*parsed)["taskId"].is_string())
        return std::unexpected("Quorvane Browser did not return a task id: " + out.text);
    const std::string task_id = (*parsed)["taskId"].get<std::string>();
    // The use count starts at 0, but the fresh time stamp gives the caller the full idle limit to
    // register its first use.
    insert_bridge_task(state, session_id,
                       TaskEntry{task_id, rt::Clock::now(), connection.serial(), 0});
    return task_id;
}

void bridge_task_finish(BridgeState& state, const TaskEntry& entry) {
    auto conn = bridge_connection(state);
    if (!conn || conn->serial() != entry.serial) return;  // the task ended with its connection
    (void)bridge_tools_call(*conn, "task_finish", {{"taskId", entry.task_id}}, 10s, nullptr);
}

std::vector<TaskEntry> take_idle_bridge_tasks(BridgeState& state, rt::Clock::time_point now) {
    std::vector<TaskEntry> idle;
    std::lock_guard lock(state.tasks_mu);
    for (auto it = state.tasks.begin(); it != state.tasks.end();) {
        const auto& e = it->second;
        // `now` was read before the mutex was taken, so a use may have been stamped after it; such
        // an entry has age zero, not a negative one.
        const auto age = e.last_use > now ? rt::Clock::duration::zero() : now - e.last_use;
        // Whole seconds are compared: 599.9 s becomes 599 and stays, 600 s goes.
        if (e.active_uses == 0 && std::chrono::floor<std::chrono::seconds>(age) >= kTaskIdleLimit) {
            idle.push_back(e);
            it = state.tasks.erase(it);
        } else {
            ++it;
        }
    }
    return idle;
}

void reap_idle_bridge_tasks(BridgeState& state) {
    auto idle = take_idle_bridge_tasks(state, rt::Clock::now());
    for (const auto& e : idle) note_finished_task(state, e.task_id);
    finish_each(state, idle);
}

void start_bridge_reaper() {
    auto& state = bridge_state();
    // `exchange` returns the earlier value, so of several callers at once just one sees false and
    // spawns the thread of control.
    if (state.reaper_started.exchange(true)) return;
    rt::spawn("bridge-reaper", [&state] {
        // The reaper runs until the process ends, so its token must outlive the exit handlers.
        static const auto* never_cancelled = new rt::CancelToken;
        while (true) {
            reap_idle_bridge_tasks(state);
            rt::sleep_for(kReaperTick, *never_cancelled);
        }
    });
}

void finish_session_bridge_task(BridgeState& state, const std::string& session_id) {
    auto entry = remove_bridge_task(state, session_id);
    if (!entry) return;
    note_finished_task(state, entry->task_id);
    rt::spawn("bridge-finish", [&state, e = std::move(*entry)] { bridge_task_finish(state, e); });
}

void finish_all_bridge_tasks(BridgeState& state, std::chrono::milliseconds limit) {
    std::vector<TaskEntry> entries;
    {
        std::lock_guard lock(state.tasks_mu);
        // The moved-from entries are cleared before the mutex is let go, so nobody finds a hollow
        // one.
        for (auto& [session, e] : state.tasks) entries.push_back(std::move(e));
        state.tasks.clear();
    }
    for (const auto& e : entries) note_finished_task(state, e.task_id);
    if (entries.empty()) return;
    auto done = rt::Oneshot<bool>::make();
    // The task owns the entries and its own handle to `done`, because this function may return at
    // the limit while the calls still run.
    rt::spawn("bridge-exit", [&state, entries = std::move(entries), done] {
        finish_each(state, entries);
        done->send(true);
    });
    // A browser that does not answer delays the exit by the limit at most.
    (void)done->wait(rt::CancelToken(), rt::after(limit));
}

BridgeTaskUse::BridgeTaskUse(BridgeState& state, std::string session_id, std::string task_id)
    : state_(state), session_id_(std::move(session_id)), task_id_(std::move(task_id)) {
    mark_bridge_task_use(state_, session_id_, task_id_, +1);
}

BridgeTaskUse::~BridgeTaskUse() {
    mark_bridge_task_use(state_, session_id_, task_id_, -1);
}

}  // namespace vantrel::browser
