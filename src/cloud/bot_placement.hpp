// Where each chat bot runs: its fingerprint, the placement record "cloudCache", the check
// before a gateway starts here, and placing a bot in the hosted copy or back here.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

struct CloudCache {
    bool known = false;
    std::map<std::string, std::string> leases;  // "<platform>:<fingerprint>" -> location
    bool operator==(const CloudCache&) const = default;
};

inline constexpr const char* kCloudCacheKey = "cloudCache";
inline constexpr const char* kBotRunsInCloud =
    "This bot runs in Vantrel Cloud. Move it back to this computer first.";

// SHA-256 of the token, first 16 bytes as 32 lower-case hex digits.
std::string fingerprint_of(std::string_view token);
// None when the platform has no stored token.
std::optional<std::string> bot_fingerprint(std::string_view platform);
std::string lease_key(std::string_view platform, std::string_view fingerprint);

// Never fails: a missing or unreadable row reads as the empty record.
CloudCache load_cloud_cache(const core::Core& core);
// A failed write is dropped.
void save_cloud_cache(const core::Core& core, const CloudCache& cache);
// Load, change and save under one process-wide lock, so overlapping writers do not drop
// each other's changes. Never call it around a request.
void update_cloud_cache(const core::Core& core, const std::function<void(CloudCache&)>& change);

// The placement-to-lease rule: an object with text "platform", "fingerprint", "location".
std::optional<std::pair<std::string, std::string>> lease_of(const nlohmann::json& item);

// Success when the gateway may start here; BOT_RUNS_IN_CLOUD (409) when the hosted copy
// runs the bot; a 4xx error of the service unchanged.
Status check_bot_location(const core::CoreRef& core, std::string_view platform);
// Makes gateway starts consult check_bot_location.
void install_bot_location_check();

// Clears the telegram or discord enabled flag; saves the settings in every case.
Status disable_local_bot(const core::Core& core, std::string_view platform);

// The command body: places the bot at "cloud" or "desktop"; the service's answer.
Result<nlohmann::json> cloud_set_bot(const core::CoreRef& core, std::string_view platform,
                                     std::string_view location);

}  // namespace vantrel::cloud
