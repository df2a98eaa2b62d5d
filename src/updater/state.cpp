/*
 * Keeps two process-wide values behind one mutex: the shared updater state and the program to
 * start later. Setters replace the value and getters return a copy, so the lock covers the pointer
 * itself, not the state it points to.
 */
#include "updater/state.hpp"

namespace vantrel::updater {
namespace {

// Built on first use, so a call from another file's static initialization finds it ready.
std::mutex& mu() {
    static std::mutex m;
    return m;
}
std::shared_ptr<UpdaterState>& managed() {
    static std::shared_ptr<UpdaterState> s;  // guarded by mu()
    return s;
}
std::optional<std::filesystem::path>& restart() {
    static std::optional<std::filesystem::path> p;  // guarded by mu()
    return p;
}

}  // namespace

void manage_updater_state(std::shared_ptr<UpdaterState> state) {
    std::lock_guard lock(mu());
    managed() = std::move(state);
}

std::shared_ptr<UpdaterState> updater_state() {
    std::lock_guard lock(mu());
    return managed();
}

void request_restart(std::filesystem::path program) {
    std::lock_guard lock(mu());
    restart() = std::move(program);
}

std::optional<std::filesystem::path> restart_requested() {
    std::lock_guard lock(mu());
    return restart();
}

}  // namespace vantrel::updater
