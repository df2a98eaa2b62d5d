// The release manifest: its address, its signature, its strict reading, the version rule,
// and the check that tells the page whether a newer release exists.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "updater/state.hpp"
#include "util/app_error.hpp"

namespace vantrel::updater {

inline constexpr const char* kNotSigned = "The release manifest is not signed by Vantrel";
inline constexpr const char* kUpdatesOff =
    "Updates are off in this build: it was built without a release key, so it cannot check "
    "a release. New versions come from where this copy came from.";
inline constexpr const char* kManifestName = "latest-linux.json";

// A build without a release key never checks, downloads or installs anything.
bool updates_enabled(const UpdaterConfig& config);
// UPDATES_OFF (501): what every updater command answers, at once, in such a build.
AppError updates_off();

// https with a host, or http to 127.0.0.0/8, ::1 or localhost.
bool is_acceptable_update_url(std::string_view url);

// The built-in manifest address: release storage + "production/releases/agent/" + name.
std::string builtin_manifest_url();

// Major, minor, patch; never fails (unreadable pieces read as 0).
std::array<std::uint64_t, 3> parse_version_triplet(std::string_view version);
bool version_is_newer(std::string_view candidate, std::string_view base);

// The document's exact text as a manifest: one object, no key twice anywhere, the five
// keys with their types. The error is the reader's text.
Result<Manifest> parse_manifest(std::string_view text);
// A detached Ed25519 signature (standard base64 of 64 bytes, white space around it
// ignored) over exactly `message`.
bool signature_is_valid(std::string_view message, std::string_view signature_text,
                        std::span<const std::uint8_t> public_key);

// GET the manifest and its ".sig"; UPDATE_CHECK_FAILED (502) for every failure.
Result<Manifest> fetch_update_manifest(const UpdaterState& state);

// The verified archive of `version` when this process downloaded it and it still exists.
std::optional<std::filesystem::path> downloaded_installer_for(UpdaterState& state,
                                                              std::string_view version);

// update_check: {current, latest, available, automatic, ready}, keys in this order.
Result<nlohmann::ordered_json> check_update(UpdaterState& state);

}  // namespace vantrel::updater
