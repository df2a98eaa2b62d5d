// The device sync exchange: the request body (agents, approval answers, linked browser,
// pending profile, queued updates within a byte budget), the answer records, the alias
// check and SyncHost, the four operations through which the poll loop reaches the app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/remote_runtime.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

inline constexpr std::uint64_t kBodyCeiling = 921'600;
inline constexpr std::uint64_t kUpdatesCeiling = 700'000;
inline constexpr std::uint64_t kUpdateCeiling = 262'144;
inline constexpr std::size_t kUpdatesPerSync = 100;
inline constexpr std::size_t kAgentsPerSync = 100;
inline constexpr std::size_t kAliasUnits = 60;
inline constexpr std::size_t kMemoUnits = 2'000;
inline constexpr std::uint64_t kSyncTimeoutMs = 30'000;
inline constexpr const char* kSyncPath = "/api/agent/remote/device/sync";

struct SyncResponse {
    std::vector<core::RemoteCommand> commands;
    std::vector<std::string> cancels;
    std::vector<core::ApprovalAnswer> approvals;  // the service's answers
    std::optional<core::DeviceProfile> device;
    std::vector<std::string> active_command_ids;
    std::optional<std::uint64_t> poll_after_ms;
};

// The reading error text, or the record.
std::expected<SyncResponse, std::string> read_sync_response(const nlohmann::json& v);
std::expected<core::RemoteProfile, std::string> read_profile(const nlohmann::json& v);

struct SyncBatch {
    std::vector<core::ApprovalAnswer> answers;
    nlohmann::json body;
    std::size_t update_count = 0;
    std::optional<core::RemoteProfile> profile;
};

// "linkedBrowserDeviceId": nullopt leaves the key out; an empty inner optional sends null.
using LinkedDevice = std::optional<std::optional<std::string>>;

std::vector<nlohmann::json> sync_agents_json(core::Core& core);
SyncBatch sync_body(RemoteLock& state, const std::vector<nlohmann::json>& agents,
                    const LinkedDevice& linked);
// Shortens the update in place until its JSON size is at most target (or nothing is left
// to cut: ids, status, seq, approval id and tool stay whole).
void shrink_update(core::RemoteUpdate& update, std::uint64_t target);

Result<core::RemoteProfile> validate_alias(std::string_view name, std::string_view note);
nlohmann::json profile_json(const core::RemoteProfile& p);
bool is_unicode_space(char32_t c);
bool is_control_char(char32_t c);

class SyncHost {
public:
    virtual ~SyncHost() = default;
    virtual std::optional<std::string> sync_token() = 0;
    virtual std::vector<nlohmann::json> sync_agents() = 0;
    virtual std::optional<std::string> linked_browser_device_id() = 0;
    virtual Result<nlohmann::json> send_sync(const std::string& device_token,
                                             const nlohmann::json& body) = 0;
};

// The host over the application's Core.
class CoreSyncHost : public SyncHost {
public:
    explicit CoreSyncHost(core::CoreRef core) : core_(std::move(core)) {}
    std::optional<std::string> sync_token() override;
    std::vector<nlohmann::json> sync_agents() override;
    std::optional<std::string> linked_browser_device_id() override;
    Result<nlohmann::json> send_sync(const std::string& device_token,
                                     const nlohmann::json& body) override;

private:
    core::CoreRef core_;
};

Result<nlohmann::json> post_device_sync(core::Core& core, const std::string& device_token,
                                        const nlohmann::json& body);

}  // namespace vantrel::cloud
