// Turning remote control on and off: registration of this computer as a device, the start
// and resume of the poll loop, the whole switch-off (also used by sign-out), the device
// profile, and the name this computer registers under.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cloud/remote_runtime.hpp"

namespace vantrel::cloud {

inline constexpr const char* kAppVersion = "1.0.15";
inline constexpr const char* kDevicePlatform = "linux";
inline constexpr const char* kFallbackDeviceName = "My computer";
inline constexpr const char* kRegisterPath = "/api/agent/remote/device/register";
inline constexpr const char* kUnregisterPath = "/api/agent/remote/device/unregister";

std::string device_name();
Status start_remote_control(const core::CoreRef& core);
Result<core::RemoteControlStatus> unregister_device(const core::CoreRef& core);
Result<core::RemoteControlStatus> remote_control_set(const core::CoreRef& core, bool enabled);
Result<core::RemoteControlStatus> remote_control_profile_set(const core::CoreRef& core,
                                                             std::string_view name,
                                                             std::string_view note);
// The start-up step: with "remoteControl" on (not hosted) resume the loop when the device
// token is stored, else forget the device. Errors are dropped.
void resume_remote_control(const core::CoreRef& core);
// approval_answer's remote step: true when the approval belongs to a remote command and the
// answer was queued for the sync (the loop is woken).
bool queue_remote_approval_answer(core::Core& core, const std::string& approval_id,
                                  bool approved);

}  // namespace vantrel::cloud
