// Whether the companion browser runs for this user and may be driven: its control record
// (control.json), its access token (control.token), a live process, protocol 1, and a
// socket in this user's runtime folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "browser/bridge_state.hpp"

namespace vantrel::browser {

// control.json, validated.
struct ControlFile {
    std::uint32_t pid = 0;
    std::string version;
    std::uint32_t protocol = 0;
    std::string channel;     // the bridge socket's path
    std::string started_at;  // not interpreted
    std::optional<std::string> device_id;
};

// Why the companion browser is not used.
struct BridgeUnavailable {
    enum class Kind { NoDataDir, NotRunning, Invalid, Dead, ProtocolMismatch, BadChannel };
    Kind kind = Kind::NotRunning;
    std::string error;           // Invalid: the reader's text
    std::uint32_t protocol = 0;  // ProtocolMismatch: the number found

    // "NotRunning", "Invalid(\"...\")", "ProtocolMismatch(2)", ...
    std::string debug_text() const;
    // Invalid, ProtocolMismatch and BadChannel are worth a log line; the rest are ordinary.
    bool logged() const;
};

// $XDG_DATA_HOME/Quorvane/Browser, else ~/.local/share/Quorvane/Browser; none when neither
// base is an absolute path.
std::optional<std::filesystem::path> browser_data_dir();

// The only socket path the companion browser may announce: the runtime folder's
// "quorvane-browser-<uid>"; none without an absolute XDG_RUNTIME_DIR.
std::optional<std::string> expected_channel();

// The record in the object or the array form; a text naming the fault otherwise. Leading
// byte-order marks are skipped.
std::expected<ControlFile, std::string> parse_control_file(std::string_view text);

// Alive: the process exists (also when it belongs to someone else) and is not a zombie.
bool process_alive(std::uint32_t pid);

// Reads control.json afresh; logs a fallback reason once per change.
std::expected<ControlFile, BridgeUnavailable> read_control_file(BridgeState& state);

// control.token trimmed, or "no data folder" / "cannot read control.token: {error}".
std::expected<std::string, std::string> read_control_token(BridgeState& state);

// The companion browser's device id for the remote-control sync, when the control file is
// valid and the id is 1 to 64 UTF-16 units without controls or white space.
std::optional<std::string> linked_browser_device_id();

}  // namespace vantrel::browser
