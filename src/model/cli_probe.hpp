// The coding-CLI half of readiness, as a port: the run's readiness asks it, the CLI drivers
// install the real probe at start.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cli_accounts.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::model {

// Detection of one coding CLI.
struct CliStatus {
    bool installed = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    std::optional<bool> logged_in;  // none when the CLI cannot tell (always for opencode)
};

struct CliAccountStatus {
    std::string id;
    std::string cli;
    std::optional<bool> logged_in;
    std::optional<std::int64_t> limited_until;  // Unix ms, only while in the future
    std::optional<std::int64_t> skipped_until;  // Unix ms, only while in the future
    bool active = false;                        // first in its CLI's fallback order
};

// The coding-CLI half of readiness. The CLI drivers install the real probe at start; until
// then every CLI counts as not found and every account as unknown and not active.
class CliProbe {
  public:
    virtual ~CliProbe() = default;
    // cli: "claude", "codex" or "opencode"; configured_path as stored (none when unset).
    virtual CliStatus cli_version(std::string_view cli,
                                  const std::optional<std::string>& configured_path) = 0;
    // One entry of cliAccounts, given the whole list and the claude and codex detections.
    virtual CliAccountStatus account_status(core::Core& core,
                                            const std::vector<core::CliAccount>& all,
                                            const CliStatus& claude, const CliStatus& codex,
                                            const core::CliAccount& account) = 0;
};

std::shared_ptr<CliProbe> cli_probe();
// Installs the CLI drivers' probe; null restores the stand-in.
void install_cli_probe(std::shared_ptr<CliProbe> probe);

}  // namespace vantrel::model
