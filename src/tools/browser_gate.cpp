/*
 * Keeps each session on one browser family. The first gated call stores a choice under the session
 * id in a map guarded by a mutex, later calls are routed or refused by it, and clearing the entry
 * lets the next call choose anew.
 */
#include "tools/browser_gate.hpp"

#include <map>
#include <mutex>

#include "tools/definitions.hpp"

namespace vantrel::tools {
namespace {

struct Modes {
    std::mutex mu;
    std::map<std::string, bool, std::less<>> bridged;  // session id -> companion; guarded by mu
};

Modes& modes() {
    static Modes m;
    return m;
}

}  // namespace

BrowserGate gate_browser_tool(const std::string& session_id, std::string_view name,
                              const std::function<bool()>& in_use) {
    const bool builtin = is_builtin_browser_tool(name);
    const bool bridged_name = bridge_tool_name(name).has_value();
    std::optional<bool> choice;
    {
        std::lock_guard lock(modes().mu);
        if (auto it = modes().bridged.find(session_id); it != modes().bridged.end())
            choice = it->second;
    }
    // A name in just one family decides by itself: browser_open picks the built-in browser,
    // browser_navigate the companion. browser_click is in both, so in_use() decides; a name in
    // neither also asks it.
    if (!choice) {
        // Asked outside the lock: it reads the companion browser's files.
        choice = builtin == bridged_name ? in_use() : bridged_name;
        std::lock_guard lock(modes().mu);
        modes().bridged[session_id] = *choice;
    }
    const std::string n(name);
    if (!*choice) {
        if (builtin) return {BrowserRoute::BuiltIn, {}};
        return {BrowserRoute::Refused,
                n + " is not available in this run: this run uses the built-in browser (Quorvane "
                    "Browser was not running when it started). Use browser_open and browser_read "
                    "instead."};
    }
    // Names shared by both families, such as browser_read, pass under either choice; only the
    // route differs.
    if (bridged_name) return {BrowserRoute::Bridge, {}};
    return {BrowserRoute::Refused,
            n + " is not available in this run: this run uses Quorvane "
                "Browser. Use browser_navigate and browser_snapshot instead."};
}

void clear_session_browser_mode(const std::string& session_id) {
    std::lock_guard lock(modes().mu);
    modes().bridged.erase(session_id);
}

}  // namespace vantrel::tools
