/*
 * Wraps the steps shared by the computer tools around the back end: asking for approval, starting
 * to operate, reading grants and reporting a takeover. Back-end work that may block goes through
 * run_blocking, which turns failures into text. A stop handler is made for the current run and
 * handed to the back end; when called, it publishes and stores a notice, then cancels that run. A
 * mutex-guarded set remembers which conversations used the tools, so the run's clean-up ends
 * operating only for those.
 */
#include "computer/steps.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/approvals.hpp"
#include "core/core.hpp"
#include "core/events.hpp"
#include "store/messages.hpp"
#include "util/text.hpp"

namespace vantrel::computer {
namespace {

struct MarkedConversations {
    std::mutex mu;
    std::unordered_set<std::string> ids;  // guarded by mu
};

// Never deleted, so a clean-up that runs during process exit still finds a live mutex and set.
MarkedConversations& marked() {
    static auto* m = new MarkedConversations();  // used from run clean-ups on any thread
    return *m;
}

}  // namespace

std::optional<WindowInfo> capture_front_app() {
    auto slots = backend();
    auto front = run_blocking([slots] { return slots->front_window(); });
    // A failed read is dropped here; callers then go on without a window to restore.
    if (!front) return std::nullopt;
    return *front;
}

StepResult<void> ask_computer_approval(const std::optional<WindowInfo>& restore, core::Core& core,
                                       const core::ToolContext& run, std::string_view tool,
                                       std::string_view text) {
    auto slots = backend();
    const std::string id = run.session_id;
    // Answering the question needs the user's own mouse or keyboard, which the watcher would
    // otherwise take for a takeover.
    slots->set_watch_paused(id, true);
    const bool yes = core::request_approval(core, run, tool, text);
    slots->set_watch_paused(id, false);
    if (!yes) return std::unexpected(run.attended() ? kDeniedText : core::kUnattendedApprovalText);
    if (!restore) return {};
    return run_blocking([slots, window = *restore] { return slots->bring_app_to_front(window); });
}

StopHandler make_stop_handler(std::shared_ptr<core::Core> core, core::ToolContext run) {
    // The back end calls it once per operating period; the flag keeps a late second caller
    // (a stop racing a takeover) from stopping the run twice.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // Copies of the handler share one flag through the pointer, and the captured core stays alive
    // as long as the handler does.
    return std::make_shared<const std::function<void(bool)>>(
        [core = std::move(core), run = std::move(run), fired](bool by_shortcut) {
            if (fired->exchange(true)) return;
            emit_takeover_notice(run, *core, by_shortcut);
        });
}

StepResult<void> begin_operating_step(const std::shared_ptr<core::Core>& core,
                                      const core::ToolContext& run) {
    StopHandler handler = make_stop_handler(core, run);
    auto slots = backend();
    return run_blocking([slots, id = run.session_id, handler = std::move(handler)] {
        return slots->begin_operating(id, handler);
    });
}

std::vector<AppGrant> list_conversation_grants(const std::string& session_id) {
    std::vector<AppGrant> out = backend()->conversation_grants(session_id);
    std::ranges::stable_sort(out, [](const AppGrant& a, const AppGrant& b) {
        return util::ascii_lower(a.exe) < util::ascii_lower(b.exe);
    });
    return out;
}

void mark_computer_conversation(const std::string& session_id) {
    auto& m = marked();
    std::lock_guard lock(m.mu);
    m.ids.insert(session_id);
}

void release_computer_conversation(const std::string& session_id) {
    auto& m = marked();
    bool was_marked = false;
    {
        std::lock_guard lock(m.mu);
        was_marked = m.ids.erase(session_id) > 0;
    }
    // Called after the lock is released, so the back end never runs under the set's mutex. A
    // second release finds nothing to erase and does nothing.
    if (was_marked) backend()->end_operating(session_id);
}

std::vector<std::string> collect_app_names(const nlohmann::json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const auto& v : array) {
        if (!v.is_string()) continue;
        const std::string_view t = util::trim(v.get_ref<const std::string&>());
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

void emit_takeover_notice(const core::ToolContext& run, core::Core& core, bool by_shortcut) {
    const std::string text = by_shortcut ? kTakeoverByShortcut : kTakeoverByInput;
    core::publish_agent_event(core, run,
                              core::AgentEvent(core::ev::Notice{kInterruptedCode, text}));
    // A notice that cannot be stored is dropped: the stop itself matters more.
    try {
        (void)store::insert_message(core, run.session_id, "notice", text,
                                    store::JsonValue(nlohmann::json{{"code", kInterruptedCode}}));
    } catch (...) {
    }
    // When cancel_run reports that it cancelled nothing, the run's own token is cancelled
    // directly.
    if (!core::cancel_run(core, run.session_id)) run.cancel.cancel();
}

}  // namespace vantrel::computer
