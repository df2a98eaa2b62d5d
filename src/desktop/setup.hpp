// The setup step: database, Core, agent migration, background work, tray and overlay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/core.hpp"

namespace vantrel::desktop {

struct SetupOptions {
    // The data folder; resolved from the XDG folders when empty.
    std::filesystem::path data_dir;
};

// Runs on the main thread when the event loop is ready; an error ends the process.
Status setup(core::AppHandle& app, const SetupOptions& options = {});

inline constexpr const char* kAccountUrlVariable = "QUORVANE_API_URL";

// The variable's value when the endpoint rule accepts it (valid text, https or http to a
// loopback address; announced or refused on standard error), else `fallback`; trailing '/'
// removed either way.
std::string account_base_url(const char* env_value, std::string_view fallback);

Result<std::int64_t> count_sessions(const core::Core& core);

// Runs the agent migration; errors other than a failed settings load are returned.
Status migrate_agents(const core::Core& core);

// Moves agent folders an earlier version made at <data>/agents/<id> to
// <workspace>/agents/<id>. A folder whose new place is taken stays where it is (both are
// kept) and standard error says so; the old "agents" folder goes once it is empty.
void move_old_agent_folders(const std::filesystem::path& data_dir,
                            const std::filesystem::path& workspace);

}  // namespace vantrel::desktop
