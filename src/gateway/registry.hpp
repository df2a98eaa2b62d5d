// The gateway registry of Core: starting, replacing and stopping a platform's run, the
// published statuses, pairing codes and the table of platform drivers that later layers
// fill (a platform without a loop answers "<Name> is not available in this build").
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
}  // namespace vantrel::core

namespace vantrel::gateway {

using core::GatewayStatus;
// Nothing, or a text for the user.
using TextResult = std::expected<void, std::string>;

inline constexpr const char* kUnknownPlatform = "Unknown platform";
inline constexpr const char* kAddBotToken = "Add the bot token first";
inline constexpr const char* kAddSlackTokens = "Add both Slack tokens first";
inline constexpr std::int64_t kPairingLifetimeMs = 600'000;
inline constexpr std::uint32_t kPairingTries = 5;

// VALIDATION_ERROR 400 "Unknown platform" for anything but the five names.
Status validate_platform(std::string_view platform);
// The secret "<platform>-bot-token"; none when absent, empty or unreadable.
std::optional<std::string> read_bot_token(std::string_view platform);
// The first `count` bytes as lower-case hex.
std::string hex_lower(std::string_view bytes, std::size_t count);

// What a platform's run needs beyond the registry, filled by the layer that builds it.
struct PlatformDriver {
    // The credential the loop gets, or the text of why the start cannot happen. Telegram,
    // Discord and Slack read their tokens here already; others set it.
    std::function<std::expected<std::string, std::string>(core::Core&)> credential;
    // Runs the platform's loop until `stop` fires or it gives up; blocks its task.
    std::function<void(const core::CoreRef&, std::string credential, std::uint64_t run_id,
                       rt::CancelToken stop)>
        loop;
    // Outbound delivery of one text (Signal, e-mail); nothing or an error text.
    std::function<TextResult(const core::CoreRef&, const std::string& chat_id,
                             const std::string& text)>
        send;
};
// Replaces the members given (empty members keep the current ones).
void set_platform_driver(std::string_view platform, PlatformDriver driver);
PlatformDriver platform_driver(std::string_view platform);
// Tests: back to the built-in drivers.
void reset_platform_drivers();

// Checks what the platform needs, registers a new run (replacing and stopping an older one)
// and starts the loop on a task of its own. Does not wait.
TextResult start_gateway(const core::CoreRef& core, std::string_view platform);
// Removes and stops the platform's run, then publishes {running false}.
void stop_gateway(core::Core& core, std::string_view platform);
// Stores the status and emits "gateway-status".
void set_gateway_status(core::Core& core, GatewayStatus status);
// set_gateway_status only while `run_id` still owns the platform's entry: a stopped or
// replaced run publishes nothing. True when published.
bool publish_run_status(core::Core& core, std::uint64_t run_id, GatewayStatus status);
// Removes the platform's entry when it still carries run_id.
void unregister_gateway(core::Core& core, std::string_view platform, std::uint64_t run_id);
// True while run_id owns the platform's entry.
bool is_current_run(core::Core& core, std::string_view platform, std::uint64_t run_id);
// The five statuses in platform order.
std::vector<GatewayStatus> bot_states(core::Core& core);
// {"platform","running","username","error"} in that order.
std::string gateway_status_json(const GatewayStatus& status);

// The ids of the sessions with a run in progress.
std::vector<std::string> running_session_ids(core::Core& core);

// Issues a new pairing code for the platform (replacing an older one).
core::PendingPairing issue_pairing_code(core::Core& core, std::string_view platform);
// True when the code matches and is not expired (consumed then); wrong tries count.
bool check_pairing_code(core::GatewayState& state, std::string_view platform, std::string_view code,
                        std::int64_t now_ms);
bool check_pairing_code(core::Core& core, std::string_view platform, std::string_view code);
// Removes and gives the chat's pending approval id.
std::optional<std::string> take_chat_approval(core::Core& core, const std::string& origin_key);

// Where a bot runs: nothing when not in the hosted copy (default), else its error.
using BotLocationCheck = std::function<Status(const core::CoreRef&, std::string_view platform)>;
void set_bot_location_check(BotLocationCheck check);
Status check_bot_location(const core::CoreRef& core, std::string_view platform);

// Start-up: each enabled platform not placed in the hosted copy is started; failures are
// dropped. Blocks while the location checks run.
void start_enabled_gateways(const core::CoreRef& core);

// Waits until start_enabled_gateways has gone through the platforms and every gateway run
// then registered has published its first status (running, or the error it gave up on) or
// ended: the moment a delivery can tell a bot that is up from one that is not. True then;
// false at the deadline or when `cancel` fires.
bool wait_for_gateway_start(core::Core& core, rt::Deadline deadline, const rt::CancelToken& cancel);

}  // namespace vantrel::gateway
