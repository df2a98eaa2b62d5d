// What this computer can run: the coding CLIs, the stored model keys, the cloud sign-in, the
// providers' keys and local servers, and the CLI accounts. Every call checks afresh; nothing
// is cached and nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"
#include "model/cli_probe.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::run {

struct ProviderStatus {
    bool key = false;               // always false for a local provider
    std::optional<bool> reachable;  // none for a hosted provider
};

struct EnginesStatus {
    model::CliStatus claude;
    model::CliStatus codex;
    model::CliStatus opencode;
    bool anthropic_key = false;
    bool openai_key = false;
    bool signed_in = false;
    std::map<std::string, ProviderStatus> providers;  // by id, ascending
    std::vector<model::CliAccountStatus> accounts;    // in the order of cliAccounts
};

// Key presence and local-server probes of the nine providers, probed at the same time.
std::map<std::string, ProviderStatus> provider_statuses(
    const std::map<std::string, core::ProviderConfig>& configs);

// Body of engines_status: fails only when the settings cannot be read.
Result<EnginesStatus> engines_status(core::Core& core);

// The answer's JSON, members in their fixed order.
std::string write_engines_status(const EnginesStatus& status);

}  // namespace vantrel::run
