// The Signal gateway over the signal-cli daemon: the receive loop, outbound delivery,
// linking this computer as a device of the user's account, and unlinking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gateway/inbound.hpp"
#include "gateway/loop_host.hpp"
#include "gateway/registry.hpp"
#include "rt/cancel.hpp"

namespace vantrel::gateway {

inline constexpr const char* kLinkSignalFirst = "Link your Signal account first";
inline constexpr const char* kSignalNotRunning = "The Signal bot is not running";
inline constexpr const char* kInvalidSignalRecipient = "Invalid Signal recipient";
inline constexpr const char* kInstallSignalFirst = "Install Signal support first";
inline constexpr const char* kSignalLinkFailedCode = "SIGNAL_LINK_FAILED";
inline constexpr const char* kStopSignalBotFirst = "Stop the Signal bot first";
inline constexpr const char* kInvalidLinkCode = "Invalid link code";
inline constexpr const char* kNoLinkCode = "Signal did not return a link code";
inline constexpr const char* kNoAccount = "Signal did not return the account";
inline constexpr const char* kSignalDeviceName = "Vantrel";
inline constexpr std::size_t kSignalChunk = 2000;

// The message a "receive" notification carries for the gateway, or none for anything it
// ignores (groups, other methods, the echo of an own send, a copy sent to somebody else).
std::optional<InboundChatMessage> read_signal_notification(const nlohmann::json& notification,
                                                           const std::vector<std::int64_t>& sent);

// The "send" params for a chat id and chunk, or none for an invalid recipient.
std::optional<nlohmann::json> signal_send_params(std::string_view chat_id, std::string_view chunk);

// Waits between failed starts and after a dead daemon; tests shorten them.
struct SignalLoopTiming {
    std::chrono::milliseconds retry_unit{5000};
    std::chrono::milliseconds restart_after{3000};
};
void set_signal_loop_timing(SignalLoopTiming timing);

// Keeps a daemon for the account running and hands its messages on, until `stop` fires
// or three starts in a row fail.
void signal_receive_loop(const core::CoreRef& core, const std::string& account,
                         std::uint64_t run_id, rt::CancelToken stop, LoopHost& host);

// Outbound delivery of one text to "self", a number or an account id.
TextResult signal_send(const core::CoreRef& core, std::string_view chat_id, std::string_view text);

// The device-link URI of a fresh account-less daemon.
Result<std::string> signal_link_start(const core::CoreRef& core);
// Waits for the phone, stores the account; the account.
Result<std::string> signal_link_finish(const core::CoreRef& core, std::string_view uri);
// Stops the bot and the daemon, deletes signal-cli's data, clears the account.
Status signal_unlink(const core::CoreRef& core);

// The "signal" platform's driver (credential, loop, send).
void install_signal_gateway();

}  // namespace vantrel::gateway
