// Bringing the hosted copy's latest export back: merged into the local database and
// workspace, adding and updating, never deleting.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "cloud/bundle.hpp"
#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

struct PullBackSummary {
    std::uint64_t memories_added = 0;
    std::uint64_t skills_written = 0;
    std::uint64_t schedules = 0;
    std::uint64_t allowed_users = 0;
    std::uint64_t sessions = 0;
    std::uint64_t agents = 0;
};

// {"config":false,"memoriesAdded",...,"secrets":0,"sessions","agents"} in that order.
std::string write_pull_back_summary(const PullBackSummary& s);

// No '/', '\' or ':' and no leading '.'.
bool is_plain_name(std::string_view name);

// The merge of an opened export (its version already read).
Result<PullBackSummary> merge_bundle(const core::Core& core, const Bundle& bundle);
// Fetch, version check, merge.
Result<PullBackSummary> cloud_pull_back(const core::CoreRef& core);

}  // namespace vantrel::cloud
