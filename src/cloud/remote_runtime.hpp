// Remote control's in-memory runtime: the text measures every limit uses (UTF-16 units),
// the outbox that assembles each command's updates, and the status the front end shows.
// Outbox operations take the state already locked by the caller; the others lock it
// themselves for short in-memory steps only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core.hpp"
#include "core/services.hpp"

namespace vantrel::cloud {

using RemoteLock = core::Locked<core::RemoteState, core::OnThrow::carry_on>;

inline constexpr std::uint64_t kUpdateTextUnits = 100'000;
inline constexpr std::uint64_t kUpdateSizeBudget = 196'608;
inline constexpr std::size_t kUpdateEventLimit = 200;
inline constexpr std::uint64_t kEventSizeOverhead = 32;
inline constexpr std::uint64_t kFinalUpdateSeq = 1'000'000'000;
inline constexpr std::size_t kFinalErrorUnits = 2'000;
inline constexpr std::uint64_t kUnwritableSize = (std::uint64_t{1} << 62) - 1;
inline constexpr const char* kRemoteControlEvent = "remote-control";
inline constexpr const char* kDeviceTokenSecret = "remote-device-token";
inline constexpr const char* kProfilePendingKey = "remoteProfilePending";

// ---- Text measures ----
std::size_t utf16_len(std::string_view text);
// The longest prefix of whole characters whose UTF-16 length is at most max_units.
std::string truncate_chars(std::string_view text, std::size_t max_units);
// Bytes of the character inside a JSON string as the compact writer writes it (1 to 6).
std::size_t escaped_char_size(char32_t c);
// Length of the compact JSON text; kUnwritableSize when it cannot be written.
std::uint64_t json_size(const nlohmann::json& value);

// ---- Wire forms of the outbox records ----
nlohmann::json event_json(const core::RemoteEvent& event, bool with_seq = true);
nlohmann::json update_json(const core::RemoteUpdate& update);
std::uint64_t update_json_size(const core::RemoteUpdate& update);

// ---- Outbox (state locked by the caller) ----
core::PartialUpdate& partial_entry(core::RemoteOutbox& outbox, const std::string& id);
void append_command_text(core::RemoteOutbox& outbox, const std::string& id,
                         std::string_view text);
void push_command_event(core::RemoteOutbox& outbox, const std::string& id,
                        core::RemoteEvent event);
void flush_partial_update(core::RemoteOutbox& outbox, const std::string& id);
std::uint64_t next_command_seq(core::RemoteOutbox& outbox, const std::string& id);
void queue_final_update(core::RemoteOutbox& outbox, const std::string& id,
                        std::string_view status, const std::optional<std::string>& error);

// ---- Commands (lock taken here) ----
std::optional<std::string> request_command_cancel(RemoteLock& state, const std::string& id);
bool is_cancel_requested(RemoteLock& state, const std::string& id);
void set_command_started(RemoteLock& state, const std::string& id, bool started);
// Marks every active command for cancelling and stops the runs already started.
void cancel_remote_runs(core::Core& core);

// ---- Runtime ----
void set_remote_notice(RemoteLock& state, std::optional<std::string> notice);
std::optional<std::string> current_device_token(RemoteLock& state);
std::vector<std::string> active_command_ids(RemoteLock& state);
void stop_poll_loop(RemoteLock& state);
// Deletes the device token and switches the settings off; the runtime is left alone.
Status forget_device(core::Core& core);

// ---- Status ----
core::RemoteControlStatus remote_status(core::Core& core);
nlohmann::ordered_json remote_status_value(const core::RemoteControlStatus& status);
void emit_remote_status(core::Core& core, const core::RemoteControlStatus& status);
void publish_remote_status(core::Core& core);
// Emits only when the status (lastSyncAt aside) differs from the one published last.
void publish_remote_status_if_changed(core::Core& core);

// The state's guard, held for in-memory steps only. A step that throws leaves the lock and
// the state usable for everyone after it.
inline RemoteLock::Guard lock_remote(RemoteLock& state) {
    return state.lock_always();
}

}  // namespace vantrel::cloud
