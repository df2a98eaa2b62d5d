/*
 * Keeps the per-session bookkeeping of runs in maps owned by the core, each behind its own lock.
 * An entry in active_runs is the claim itself: claim_session adds it, and RunGuard makes sure it
 * is removed along with permission overrides and the state other layers keep. Live tasks are ended
 * separately by release_session, since one claim can span the tasks of several agents.
 */
#include "run/run_registry.hpp"

#include <mutex>

#include "core/agent_tasks.hpp"
#include "core/core.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::run {
namespace {

constexpr std::size_t kTitleChars = 60;

struct CleanupHooks {
    std::mutex mu;
    std::vector<SessionCleanup> hooks;  // guarded by mu
};

CleanupHooks& cleanup_hooks() {
    // Created on first use, so a hook can be registered during static initialization in whatever
    // order that happens.
    static CleanupHooks h;
    return h;
}

}  // namespace

Result<rt::CancelToken> claim_session(core::Core& core, std::string_view session_id) {
    auto runs = core.active_runs.lock();
    if (!runs) return fail(runs.error());
    // try_emplace leaves an existing entry untouched, so a refused claim does not disturb the
    // running session's token.
    auto [it, inserted] = (*runs)->try_emplace(std::string(session_id), rt::CancelToken());
    if (!inserted) return fail(AppError::make("BUSY", kSessionBusy, 409));
    return it->second;
}

void release_running_session(core::Core& core, std::string_view session_id) {
    const std::string id(session_id);
    if (auto runs = core.active_runs.lock()) (*runs)->erase(id);
    if (auto overrides = core.permission_overrides.lock()) (*overrides)->erase(id);
    std::vector<SessionCleanup> hooks;
    {
        auto& h = cleanup_hooks();
        std::lock_guard lock(h.mu);
        // The hooks run from a copy with the mutex free, so a hook may itself register another
        // without deadlocking; that one is first called at the next release.
        hooks = h.hooks;
    }
    for (const auto& hook : hooks) {
        try {
            hook(id);
        } catch (...) {
            // One layer's clean-up failing must not keep the others from running.
        }
    }
}

void release_claim(core::Core& core, std::string_view session_id) {
    if (auto runs = core.active_runs.lock()) (*runs)->erase(std::string(session_id));
}

std::vector<std::string> running_session_ids(core::Core& core) {
    std::vector<std::string> ids;
    auto runs = core.active_runs.lock();
    if (!runs) return ids;
    ids.reserve((*runs)->size());
    for (const auto& [id, token] : **runs) ids.push_back(id);
    return ids;
}

std::optional<core::AgentTask> release_session(core::Core& core, std::string_view session_id,
                                               std::string_view status) {
    std::optional<core::AgentTask> task;
    {
        auto tasks = core.live_tasks.lock();
        if (!tasks) return std::nullopt;
        auto it = (*tasks)->find(std::string(session_id));
        if (it == (*tasks)->end()) return std::nullopt;
        // Taking the entry out under the lock means a task is ended once: a second call finds
        // nothing and writes nothing. The database writes follow after the lock is freed.
        task = std::move(it->second.task);
        (*tasks)->erase(it);
    }
    const std::int64_t now = util::now_ms();
    task->status = std::string(status);
    task->waiting.reset();
    task->ended_at = now;
    task->updated_at = now;
    if (core.db) {
        (void)core::save_agent_task(*core.db, *task);
        (void)core::insert_task_sample(*core.db, *task, now);
    }
    return task;
}

// Invalid UTF-8 is repaired first, so cutting works on whole characters. Runs of white space, line
// breaks included, shrink to one blank; 61 characters become the first 60 plus the ellipsis, while
// exactly 60 stay as they are.
std::string title_from_prompt(std::string_view input) {
    const std::string lossy = util::utf8_valid(input) ? std::string() : util::utf8_lossy(input);
    const std::string_view text = lossy.empty() ? input : std::string_view(lossy);
    std::string joined;
    std::string word;
    std::size_t i = 0;
    auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    while (i < text.size()) {
        const std::size_t start = i;
        char32_t cp = util::utf8_next(text, i);
        if (util::is_white_space(cp)) {
            flush();
        } else {
            word.append(text.substr(start, i - start));
        }
    }
    flush();
    if (joined.empty()) return "New session";
    if (util::utf8_count(joined) <= kTitleChars) return joined;
    std::string out(util::utf8_cut_chars(joined, kTitleChars));
    out += "\u2026";
    return out;
}

void register_session_cleanup(SessionCleanup hook) {
    auto& h = cleanup_hooks();
    std::lock_guard lock(h.mu);
    h.hooks.push_back(std::move(hook));
}

RunGuard::RunGuard(std::shared_ptr<core::Core> core, std::string session_id)
    : core_(std::move(core)), session_id_(std::move(session_id)) {}

RunGuard::~RunGuard() {
    release();
}

// Safe to repeat: go() releases explicitly, and the destructor's later call then does nothing.
// keep() sets the same flag to skip the release altogether.
void RunGuard::release() {
    if (released_) return;
    released_ = true;
    if (core_) release_running_session(*core_, session_id_);
}

}  // namespace vantrel::run
