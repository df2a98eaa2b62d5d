/*
 * Maps each conversation id to one shared set of origins. The registry's mutex covers only
 * finding, making or dropping a set; reading and changing its contents goes through the set's own
 * mutex.
 */
#include "browser/approved_origins.hpp"

#include <map>

namespace vantrel::browser {
namespace {

struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<ApprovedOrigins>, std::less<>> sessions;  // guarded by mu
};

Registry& registry() {
    static auto* r = new Registry();  // reached from run threads that may outlive statics
    return *r;
}

}  // namespace

bool ApprovedOrigins::contains(const std::string& origin) const {
    std::lock_guard lock(mu_);
    return origins_.contains(origin);
}

void ApprovedOrigins::add(std::string origin) {
    std::lock_guard lock(mu_);
    origins_.insert(std::move(origin));
}

std::shared_ptr<ApprovedOrigins> session_origins(const std::string& session_id) {
    if (session_id.empty()) return std::make_shared<ApprovedOrigins>();
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto& slot = r.sessions[session_id];
    if (!slot) slot = std::make_shared<ApprovedOrigins>();
    return slot;
}

// Drops only the registry's reference: a run that still holds the set keeps using it, while the
// next session_origins call for this id starts an empty one.
void forget_session_origins(const std::string& session_id) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.sessions.erase(session_id);
}

}  // namespace vantrel::browser
