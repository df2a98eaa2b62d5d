// Bringing the hosted copy's latest export back: merged into the local database and
// workspace, adding and updating, never deleting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cloud/bundle.hpp"
#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

// Something of the export that this computer did not take as it came, and why: an agent, a
// schedule, a skill or an agent's document that its own rules refuse (left out), or a
// working folder that is not here (the item came without it).
struct LeftOut {
    std::string what;  // "agent", "schedule", "skill", "knowledge" or "workdir"
    // "workdir": "agent", "session" or "schedule"; "knowledge": "agent"
    std::optional<std::string> of;
    std::string id;  // a skill's name; a document's agent
    // the agent's or schedule's name, the session's title, the skill's or document's name
    std::string name;
    std::optional<std::string> folder;  // "workdir": the folder that was dropped
    std::string reason;
    bool operator==(const LeftOut&) const = default;
};

struct PullBackSummary {
    std::uint64_t memories_added = 0;
    std::uint64_t skills_written = 0;
    std::uint64_t schedules = 0;
    std::uint64_t allowed_users = 0;
    std::uint64_t sessions = 0;
    std::uint64_t agents = 0;
    std::vector<LeftOut> left_out;  // in the order met
};

// {"config":false,"memoriesAdded",...,"secrets":0,"sessions","agents","leftOut":[...]} in
// that order; each left-out entry {what, of, id, name, folder, reason}.
std::string write_pull_back_summary(const PullBackSummary& s);

// No '/', '\' or ':' and no leading '.'.
bool is_plain_name(std::string_view name);

// The merge of an opened export (its version already read).
Result<PullBackSummary> merge_bundle(const core::Core& core, const Bundle& bundle);
// Fetch, version check, merge.
Result<PullBackSummary> cloud_pull_back(const core::CoreRef& core);

}  // namespace vantrel::cloud
